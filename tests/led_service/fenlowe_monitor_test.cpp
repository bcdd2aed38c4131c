// The monitoring pass end to end: Fenlowe under the service manager with a time scale, its inputs
// shaped with `appliance disk` and `appliance reg add`, a pass asked for with the parameter-change code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/maker_tree.h"
#include "platform/app.h"
#include "platform/eventlog.h"
#include "platform/services.h"
#include "fenlowe_fixture.h"
#include "registry_values.h"

namespace {

using fenlowe_testing::FenloweService;
using platform::DWORD;
using testing_support::eventually;
namespace fs = std::filesystem;
namespace svc = platform::services;

// The key that `appliance reg add` writes to, under the Wow6432Node branch where a 32-bit
// program's HKLM\SOFTWARE values land.
constexpr char kConfigKey[] = "HKLM\\SOFTWARE\\Wow6432Node\\ORVIKA\\VIZIDE\\Config";

class FenloweMonitor : public FenloweService {
 protected:
  void SetUp() override { platform::app::set_bitness(platform::app::Bitness::k32); }

  // The data goes as text, such as "1", and is stored as a REG_DWORD; callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that a failure inside Run ends the test.
  void SetConfig(const std::string& name, const std::string& data) {
    Run({"reg", "add", kConfigKey, name, "--type", "REG_DWORD", "--data", data});
  }
  // The control only asks for a pass and returns before the pass runs, so callers must poll the
  // registry or event log with eventually.
  void AskForAPass() {
    svc::ServiceStatus status;
    ASSERT_EQ(service->control(svc::kControlParamChange, 0, &status), platform::kErrorSuccess);
  }

  std::optional<DWORD> Config(std::wstring_view name) {
    return testing_support::get_dword(foundation::MakerTree::LcdConfigKey.View(), name);
  }
  // Only entries from the "Fenlowe" source in the Application log, in log order.
  std::vector<platform::eventlog::Entry> Entries() {
    return platform::eventlog::query(platform::eventlog::kApplicationLog, L"Fenlowe");
  }
  // Returns a copy of the first entry with this id, or nullopt when there is none.
  std::optional<platform::eventlog::Entry> EntryWithId(DWORD id) {
    for (auto& entry : Entries()) {
      if (entry.event_id == id) return entry;
    }
    return std::nullopt;
  }
  // Gives an empty string when the entry is missing or has no insertion strings, so a failed
  // comparison prints a value instead of dereferencing nothing.
  std::wstring TextOf(DWORD id) {
    const auto entry = EntryWithId(id);
    return entry && !entry->strings.empty() ? entry->strings.front() : std::wstring();
  }
};

TEST_F(FenloweMonitor, ADiskGrowingHotReachesTheRegistryAndTheEventLog) {
  ASSERT_NO_FATAL_FAILURE(SetUpDemo());
  ASSERT_NO_FATAL_FAILURE(AddDisk("1", "1", "45"));
  ASSERT_NO_FATAL_FAILURE(SetConfig("LedSnoozeType", "1"));
  ASSERT_NO_FATAL_FAILURE(StartService());

  // Everything normal: the snooze ends and nothing is logged.
  ASSERT_NO_FATAL_FAILURE(AskForAPass());
  // SystemStatus is polled because the pass runs after the control returns; the two temperatures
  // are then read once, with no wait.
  ASSERT_TRUE(eventually([&] { return Config(L"SystemStatus") == 100u; }));
  EXPECT_EQ(Config(L"HDDTemp_1"), 45u);
  EXPECT_EQ(Config(L"CpuTemp"), 45u);
  // The 1 written before the start is expected to be replaced by this pass.
  ASSERT_TRUE(eventually([&] { return Config(L"LedSnoozeType") == 0xFFFFFFFFu; }));

  // Raises disk 1's attribute 194 raw value from 45 to 61, which the next pass should copy into
  // HDDTemp_1.
  ASSERT_NO_FATAL_FAILURE(Run({"disk", "set-attr", "1", "194", "--raw", "61"}));
  ASSERT_NO_FATAL_FAILURE(AskForAPass());
  // Waits for the entry that comes second in the log order checked at the end, so both entries
  // should be there before they are read.
  ASSERT_TRUE(eventually([&] { return EntryWithId(0x800000C8).has_value(); }));
  EXPECT_EQ(Config(L"HDDTemp_1"), 61u);
  EXPECT_EQ(Config(L"SystemStatus"), 200u);
  EXPECT_EQ(TextOf(0x800052D0), L"HDD 温度ステータスを「警告」へ移行しました (HDD2温度 = 61℃)");
  EXPECT_EQ(TextOf(0x800000C8),
            L"システムステータスを「警告あり」へ移行しました(ハードウェア = 正常、運用 = 正常、HDD = 警告あり)。");
  EXPECT_EQ(EntryWithId(0x800052D0)->type, platform::eventlog::kWarningType);
  // Stopping first means no later pass can add entries before the full list is compared.
  ASSERT_NO_FATAL_FAILURE(StopService());
  std::vector<DWORD> ids;
  for (const auto& entry : Entries()) ids.push_back(entry.event_id);
  EXPECT_EQ(ids, (std::vector<DWORD>{0x800052D0, 0x800000C8}));
}

TEST_F(FenloweMonitor, TheFirstPassWithoutTheBoardLibraryLogsTheHardwareErrors) {
  ASSERT_NO_FATAL_FAILURE(SetUpDemo());
  // Deleted before the start, so the service's one load attempt fails.
  fs::remove(SystemFolder() / "IOCT.DLL");
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(AskForAPass());
  ASSERT_TRUE(eventually([&] { return EntryWithId(0xC000012C).has_value(); }));
  ASSERT_NO_FATAL_FAILURE(StopService());

  std::vector<std::pair<DWORD, std::wstring>> entries;
  for (const auto& entry : Entries()) entries.emplace_back(entry.event_id, entry.strings.at(0));
  const std::vector<std::pair<DWORD, std::wstring>> expected{
      {0xC0000BB8, L"LEDの初期化に失敗しました。"},
      {0xC0002C24, L"CPU 温度ステータスを「エラー」へ移行しました (ハードエラー)"},
      {0xC00033F4, L"システム 温度ステータスを「エラー」へ移行しました (ハードエラー)"},
      {0xC000012C, L"システムステータスを「エラーあり」へ移行しました(ハードウェア = エラーあり、運用 = 正常、HDD = 正常)。"},
  };
  // Exact equality: only these four entries, in this order.
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(Config(L"CpuTempStatus"), 11500u);
  EXPECT_EQ(Config(L"SystemFanBpStatus"), 16400u);
  EXPECT_EQ(Config(L"SystemStatus"), 300u);
}

}  // namespace
