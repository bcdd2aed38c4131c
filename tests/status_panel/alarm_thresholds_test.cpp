// The panel's alarm thresholds: defaults, the second maker's LED key on models with bit 0x40000,
// and the disk limits of the maker tree's TEMPCHK key.
#include "status_panel/alarm_thresholds.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>

#include "foundation/maker_tree.h"
#include "registry_values.h"
#include "temp_machine.h"

namespace {

namespace tree = foundation::MakerTree;
using platform::DWORD;
using status_panel::AlarmThresholds;
using status_panel::ReadAlarmThresholds;

// Flattens the eleven thresholds into one array so that a whole reading is checked by a single
// comparison. Every expected array in this file uses this order.
std::array<DWORD, 11> Fields(const AlarmThresholds& t) {
  return {t.CpuTempWarn,    t.CpuTempErr, t.CpuFanWarn, t.CpuFanErr, t.CPUFanFullSpeedTemp, t.SystemTempWarn,
          t.SystemTempErr, t.SysFanWarn, t.SysFanErr,  t.TEMPParam, t.TEMPParam2};
}

// One model's expected defaults. An empty modelInfo means no ModelInfo value is written at all.
struct DefaultsCase {
  const char* name;
  std::optional<DWORD> modelInfo;
  std::array<DWORD, 11> expected;
};

void PrintTo(const DefaultsCase& c, std::ostream* out) { *out << c.name; }

class AlarmThresholdsTest : public ::testing::Test {
 protected:
  // machine_ is built before this body runs, so the probe key goes into this test's own machine.
  // While the key exists the reader uses the orvika keys; tests that need the tamblor tree delete
  // it again.
  AlarmThresholdsTest() { testing_support::make_key(tree::MakerProbeKey.View()); }
  testing_support::TempMachine machine_;
};

class ThresholdDefaultsTest : public AlarmThresholdsTest, public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(ThresholdDefaultsTest, MissingValuesKeepTheDefaultsOfTheModel) {
  // ModelInfo goes into the orvika product key, because the probe key made above selects that
  // tree.
  if (GetParam().modelInfo) testing_support::put_dword(tree::ProductKey.orvika.View(), L"ModelInfo", *GetParam().modelInfo);
  AlarmThresholds t;
  ReadAlarmThresholds(&t);
  EXPECT_EQ(Fields(t), GetParam().expected);
}

// Both cases without bit 0x40000 get the same figures, whether ModelInfo is missing or holds other
// bits. With the bit, CpuTempWarn drops from 90 to 80, CpuTempErr from 100 to 85 and
// SystemTempWarn from 90 to 80, and the other eight stay.
INSTANTIATE_TEST_SUITE_P(
    Models, ThresholdDefaultsTest,
    ::testing::Values(
        DefaultsCase{"ModelInfoMissing", std::nullopt, {90, 100, 2000, 100, 0, 90, 85, 1000, 100, 60, 70}},
        DefaultsCase{"WithoutBit40000", 0x100008u, {90, 100, 2000, 100, 0, 90, 85, 1000, 100, 60, 70}},
        DefaultsCase{"WithBit40000", 0x40000u, {80, 85, 2000, 100, 0, 80, 85, 1000, 100, 60, 70}}),
    [](const ::testing::TestParamInfo<DefaultsCase>& info) { return std::string(info.param.name); });

TEST_F(AlarmThresholdsTest, StoredValuesAreTakenAsTheyAre) {
  const std::wstring config(tree::LcdConfigKey.View());
  testing_support::put_dword(config, L"SystemTempErr", 100);
  // A stored zero is kept as it is and not taken for a missing value.
  testing_support::put_dword(config, L"CpuFanErr", 0);
  testing_support::put_dword(config, L"CpuTempWarn", 120);  // above its error limit
  testing_support::put_dword(tree::TempChkKey.orvika.View(), L"TEMPParam2", 65);
  AlarmThresholds t;
  ReadAlarmThresholds(&t);
  // Only the four stored values, 120, 0, 100 and 65, differ from the defaults of a missing
  // ModelInfo. The expected array shows that neither the zero nor the warning above its error
  // limit is corrected.
  EXPECT_EQ(Fields(t), (std::array<DWORD, 11>{120, 100, 2000, 0, 0, 90, 100, 1000, 100, 60, 65}));
  // A null target is allowed; the test only requires the call to return.
  ReadAlarmThresholds(nullptr);
}

TEST_F(AlarmThresholdsTest, Bit40000ReadsTheLimitsFromTheSecondMakersLedKey) {
  testing_support::put_dword(tree::ProductKey.orvika.View(), L"ModelInfo", 0x40000);
  // With the bit set, this first-maker value must be ignored, so CpuTempWarn keeps the bit's
  // default of 80.
  testing_support::put_dword(tree::LcdConfigKey.View(), L"CpuTempWarn", 70);
  testing_support::put_dword(tree::TamblorLedConfigKey.View(), L"SysFanErr", 300);
  AlarmThresholds t;
  ReadAlarmThresholds(&t);
  EXPECT_EQ(t.CpuTempWarn, 80u) << "the first maker's key is not read";
  EXPECT_EQ(t.SysFanErr, 300u);
}

TEST_F(AlarmThresholdsTest, OnTheTamblorTreeDiskLimitsComeFromItsTempchkKey) {
  // Deleting the probe key from the 64-bit view switches the reader to the tamblor tree.
  platform::registry::delete_key_tree(platform::registry::Root::kLocalMachine, tree::MakerProbeKey.View(),
                                      platform::registry::kKeyWow64_64Key);
  testing_support::put_dword(tree::LcdConfigKey.View(), L"CpuTempErr", 95);
  // The LCD limit above is still read from LcdConfigKey. The orvika TEMPParam of 40 is passed over
  // in favour of the tamblor key's 50.
  testing_support::put_dword(tree::TempChkKey.orvika.View(), L"TEMPParam", 40);
  testing_support::put_dword(tree::TempChkKey.tamblor.View(), L"TEMPParam", 50);
  AlarmThresholds t;
  ReadAlarmThresholds(&t);
  EXPECT_EQ(t.CpuTempErr, 95u);
  EXPECT_EQ(t.TEMPParam, 50u);
}

}  // namespace
