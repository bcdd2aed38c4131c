// The monitoring pass's pure parts: slot mapping, the drive number of a device identifier, the
// threshold judgements, the category words and the event texts.
#include "led_service/status_evaluation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "led_service/disk_walk.h"
#include "led_service/status_codes.h"
#include "led_service/status_events.h"

namespace {

using platform::DWORD;
namespace sc = status_code;

// One row of the disk query: the port, unit and target read from it, the number of disks in the
// machine, and the expected slot, where nullopt means the row is skipped.
struct SlotCase {
  const char* name;
  int port, lun, target;
  DWORD diskCount;
  std::optional<DWORD> slot;
};
// gtest calls this to print a parameter in failure messages; only the case name is shown.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SlotMapping : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotMapping, PlacesTheDriveByPortAndTarget) {
  const SlotCase& c = GetParam();
  EXPECT_EQ(DiskSlotForRow(c.port, c.lun, c.target, c.diskCount), c.slot);
}

// With 4 disks only port 1 counts and the slot is the target (0 to 3) whatever the unit. With 5
// disks port 0, unit 0, target 0 is slot 0, and port 1 targets shift up by one: target 2 gives
// slot 3.
const SlotCase kSlotCases[] = {
    {"FourDisksSkipPortZero", 0, 0, 0, 4, std::nullopt},
    {"FourDisksPortOneTargetZero", 1, 0, 0, 4, 0},
    {"FourDisksPortOneTargetThree", 1, 0, 3, 4, 3},
    {"FourDisksIgnoreTheLogicalUnit", 1, 7, 2, 4, 2},
    {"FourDisksTargetFourIsNoSlot", 1, 0, 4, 4, std::nullopt},
    {"NegativeTargetIsNoSlot", 1, 0, -1, 4, std::nullopt},
    {"FiveDisksPortZeroIsSlotZero", 0, 0, 0, 5, 0},
    {"FiveDisksPortZeroOtherUnitSkipped", 0, 1, 0, 5, std::nullopt},
    {"FiveDisksPortZeroOtherTargetSkipped", 0, 0, 1, 5, std::nullopt},
    {"FiveDisksPortOneTargetTwoIsSlotThree", 1, 0, 2, 5, 3},
    {"FiveDisksPortOneTargetThreeIsSlotFour", 1, 0, 3, 5, 4},
    {"OtherPortSkipped", 2, 0, 0, 5, std::nullopt},
};
// The name generator turns each case name into the test name, so the names must be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SlotMapping, ::testing::ValuesIn(kSlotCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DriveCase {
  const char* name;
  const wchar_t* deviceId;
  std::optional<int> drive;
};
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class DriveNumber : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveNumber, IsTheWholeNumberAtTheEnd) {
  EXPECT_EQ(DriveNumberFromDeviceId(GetParam().deviceId), GetParam().drive);
}

// Only digits that end the identifier are read. With no trailing digits, as in an empty string or
// "DISK5X", the result is 0 rather than nullopt, and a value too large for an int gives nullopt.
const DriveCase kDriveCases[] = {
    {"OneDigit", L"\\\\.\\PHYSICALDRIVE3", 3},
    {"TwoDigits", L"\\\\.\\PHYSICALDRIVE12", 12},
    {"Zero", L"\\\\.\\PHYSICALDRIVE0", 0},
    {"LeadingZero", L"\\\\.\\PHYSICALDRIVE07", 7},
    {"NoDigits", L"\\\\.\\PHYSICALDRIVE", 0},
    {"Empty", L"", 0},
    {"DigitsOnlyAtTheEndCount", L"DISK5X", 0},
    {"TooLargeForAnInt", L"\\\\.\\PHYSICALDRIVE99999999999", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(DeviceIds, DriveNumber, ::testing::ValuesIn(kDriveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The incoming code, the reading and both thresholds, all unsigned, and the code expected back.
struct TempCase {
  const char* name;
  DWORD code, celsius, warn, err, expected;
};
void PrintTo(const TempCase& c, std::ostream* os) { *os << c.name; }

class TemperatureJudgement : public ::testing::TestWithParam<TempCase> {};

TEST_P(TemperatureJudgement, RaisesOnlyAReadCode) {
  const TempCase& c = GetParam();
  // The second argument is the code for a normal reading; the judgement starts from it only when
  // the incoming code is that normal code.
  EXPECT_EQ(EvaluateTemperature(c.code, sc::kCpuTempNormal, c.celsius, c.warn, c.err), c.expected);
}

// The error threshold is checked first, so 70 against warning 80 and error 60 is an error.
// Comparisons are unsigned: 255 stays below 0x80000000. A reading equal to a threshold already
// reaches it.
const TempCase kTempCases[] = {
    {"BelowWarning", 11100, 89, 90, 100, 11100},
    {"EqualToWarning", 11100, 90, 90, 100, 11200},
    {"EqualToError", 11100, 100, 90, 100, 11300},
    {"ErrorBelowWarning", 11100, 70, 80, 60, 11300},
    {"BetweenErrorAndWarningWhenErrorIsLower", 11100, 65, 80, 60, 11300},
    {"UnsignedThresholdAboveEverything", 11100, 255, 0x80000000, 0x80000000, 11100},
    {"NotReadStays", 11500, 0xFFFFFFFF, 90, 100, 11500},
};
INSTANTIATE_TEST_SUITE_P(Cpu, TemperatureJudgement, ::testing::ValuesIn(kTempCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A present disk whose every value is inside the normal range, so each test changes just the value
// it judges.
HddSmartInfo PresentDisk() {
  HddSmartInfo record;
  record.Present = 1;
  record.Temperature = 40;
  record.ReallocatedCount = 0;
  record.Smart05Current = 100;
  record.Smart05Threshold = 10;
  record.PendingCount = 0;
  record.UncorrectableCount = 0;
  record.SmartStatus = sc::kSmartNormal;
  record.TempStatus = sc::kDiskTempNormal;
  return record;
}

// An error needs the current value at or below its threshold: 10 against 10 is an error.
TEST(DiskJudgement, SmartErrorNeedsTheCurrentValueAtOrBelowAKnownThreshold) {
  const TempThresholds thresholds;
  HddSmartInfo atThreshold = PresentDisk();
  atThreshold.Smart05Current = 10;
  EvaluateDisk(atThreshold, thresholds);
  EXPECT_EQ(atThreshold.SmartStatus, sc::kSmartError);

  // A missing threshold never gives an error, even with the current value at 10.
  HddSmartInfo thresholdMissing = PresentDisk();
  thresholdMissing.Smart05Current = 10;
  thresholdMissing.Smart05Threshold = sc::kMissing;
  EvaluateDisk(thresholdMissing, thresholds);
  EXPECT_EQ(thresholdMissing.SmartStatus, sc::kSmartNormal);

  // Current value 1 is below threshold 10, but a missing pending count still keeps the status
  // normal.
  HddSmartInfo pendingMissing = PresentDisk();
  pendingMissing.Smart05Current = 1;
  pendingMissing.PendingCount = sc::kMissing;
  EvaluateDisk(pendingMissing, thresholds);
  EXPECT_EQ(pendingMissing.SmartStatus, sc::kSmartNormal);
}

// A temperature equal to TEMPParam is a warning and one equal to TEMPParam2 is an error.
TEST(DiskJudgement, TemperatureAgainstBothDiskThresholdsAndNeverForAMissingOne) {
  TempThresholds thresholds;
  HddSmartInfo warm = PresentDisk();
  warm.Temperature = thresholds.TEMPParam;
  EvaluateDisk(warm, thresholds);
  EXPECT_EQ(warm.TempStatus, sc::kDiskTempWarning);

  HddSmartInfo hot = PresentDisk();
  hot.Temperature = thresholds.TEMPParam2;
  EvaluateDisk(hot, thresholds);
  EXPECT_EQ(hot.TempStatus, sc::kDiskTempError);

  // With both thresholds 0 any reading would reach them, so the normal result shows that a missing
  // temperature is never judged.
  thresholds.TEMPParam = 0;
  thresholds.TEMPParam2 = 0;
  HddSmartInfo noSensor = PresentDisk();
  noSensor.Temperature = sc::kMissing;
  EvaluateDisk(noSensor, thresholds);
  EXPECT_EQ(noSensor.TempStatus, sc::kDiskTempNormal);

  // A default-constructed record is not present: both statuses become kMissing whatever the
  // temperature holds.
  HddSmartInfo absent;
  absent.Temperature = 99;
  EvaluateDisk(absent, thresholds);
  EXPECT_EQ(absent.TempStatus, sc::kMissing);
  EXPECT_EQ(absent.SmartStatus, sc::kMissing);
}

// The hardware warning and error flags are both raised by the two codes below.
TEST(SystemJudgement, ErrorWinsTheLevelButTheWarningWinsTheWord) {
  CategoryFlags flags;
  RaiseCategoryFlag(sc::kCpuTempWarning, flags);
  RaiseCategoryFlag(sc::kBackPanelFanError, flags);
  EXPECT_EQ(SystemStatusLevel(flags, false), sc::kError);
  // With both flags set the category word is the warning word, though the level above is an error.
  EXPECT_EQ(CategoryWord(flags.HardwareWarning, flags.HardwareError), L"警告あり");
  EXPECT_EQ(CategoryWord(false, true), L"エラーあり");
  EXPECT_EQ(CategoryWord(false, false), L"正常");

  // Not-read codes, kMissing and a normal SMART code raise no flag.
  CategoryFlags none;
  for (DWORD code : {sc::kBackPanelFanNotRead, sc::kBackPanelTempNotRead, sc::kMissing, sc::kSmartNormal}) {
    RaiseCategoryFlag(code, none);
  }
  EXPECT_EQ(SystemStatusLevel(none, false), sc::kNormal);
  // The second argument raises the level to an error even when no flag is set.
  EXPECT_EQ(SystemStatusLevel(none, true), sc::kError);
  RaiseCategoryFlag(sc::kDiskCapaWarning, none);
  EXPECT_EQ(SystemStatusLevel(none, false), sc::kWarning);
}

TEST(EventTable, TextsTakeSignedNumbersAndWordsInOrder) {
  const StatusEvent* hot = FindStatusEvent(sc::kDiskTempWarning);
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(hot->EventId, 0x800052D0u);
  // Numbers fill the placeholders in order, and -1 is printed signed rather than as a large
  // unsigned value.
  EXPECT_EQ(FormatEventText(hot->Text, {2, -1}), L"HDD 温度ステータスを「警告」へ移行しました (HDD2温度 = -1℃)");

  const StatusEvent* error = FindStatusEvent(sc::kError);
  ASSERT_NE(error, nullptr);
  // The three words fill the hardware, operation and HDD places in that order.
  EXPECT_EQ(FormatEventText(error->Text, {std::wstring_view(L"警告あり"), std::wstring_view(L"正常"),
                                          std::wstring_view(L"エラーあり")}),
            L"システムステータスを「エラーあり」へ移行しました(ハードウェア = 警告あり、運用 = 正常、HDD = エラーあり)。");
}

// Each listed code must have a row.
TEST(EventTable, IdsAreTheCodeWithTheSeverityBitsButForTheHardwareErrors) {
  for (DWORD code : {11100u, 11200u, 11300u, 13100u, 13200u, 13300u, 15100u, 15300u, 16100u, 16300u, 21100u,
                     21200u, 21300u, 22100u, 22300u, 31100u, 31300u, 32100u, 32200u, 100u, 200u, 300u}) {
    const StatusEvent* row = FindStatusEvent(code);
    ASSERT_NE(row, nullptr) << code;
    // Row Type selects the top two bits of the id: type 4 adds 0x40000000, type 2 adds 0x80000000,
    // and any other type adds 0xC0000000.
    const DWORD severity = row->Type == 4 ? 0x40000000u : row->Type == 2 ? 0x80000000u : 0xC0000000u;
    EXPECT_EQ(row->EventId, code | severity) << code;
  }
  // These two codes have fixed ids that are checked here and not built by the rule in the loop.
  EXPECT_EQ(FindStatusEvent(11500)->EventId, 0xC0002C24u);
  EXPECT_EQ(FindStatusEvent(13500)->EventId, 0xC00033F4u);
  // Codes with no row, including 0xFFFFFFFF, give nullptr.
  for (DWORD code : {15400u, 16400u, 0xFFFFFFFFu, 22400u, 22500u}) EXPECT_EQ(FindStatusEvent(code), nullptr) << code;
}

}  // namespace
