// MonitorStatus in-process on a temporary machine: the simulated board library, simulated disks,
// the registry inputs of the sibling services, the event log and the system-error alarm's run flag.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_state/board_state.h"
#include "fake_clock_ticker.h"
#include "foundation/maker_tree.h"
#include "led_service/led_ctrl_svs.h"
#include "led_service/led_state.h"
#include "led_service/qm7_led_ctrl.h"
#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/disks.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "registry_values.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
namespace disks = platform::disks;
namespace tree = foundation::MakerTree;
using platform::DWORD;

// All bits set, which is -1 as a DWORD. The pass writes it for a value it could not read, such as
// CpuTemp without the board library or a disk without attribute 194. PrevDiskInfo holds it for a
// slot that has no disk.
constexpr DWORD kMissing = 0xFFFFFFFF;
// ModelInfo for four disk slots. The FourDisks layout shows which ports and targets fill them.
// SetUp gives every test this model.
constexpr DWORD kFourDiskModel = 0x200008;
// ModelInfo for five disk slots. The FiveDisks layout shows how its slots map to ports differently
// from the four-slot model.
constexpr DWORD kFiveDiskModel = 0x200010;
// Names of the per-disk values under the LED configuration key. DiskValue appends the zero-based
// slot, so "HDDTemp_" with slot 1 reads HDDTemp_1. A vanished disk must lose every one of them.
const wchar_t* const kDiskPrefixes[] = {L"HDDTemp_", L"HDD05_", L"HDD05CU_", L"HDD05TH_", L"HDDC5_", L"HDDC6_"};

using testing_support::make_key;
using testing_support::put_dword;

// A disk with the attributes the pass reads: 5 (current, threshold, raw), 194, 197 and 198.
struct DiskSpec {
  // The whole physical drive number. TheWholeDriveNumberPicksTheDisk shows that drive 12 is not
  // taken for drive 2.
  unsigned drive = 0;
  // SCSI address. Together with the model's layout, port and target choose the slot. In the
  // four-slot model, port 1 target 0 is slot 0 and port 1 target 2 is slot 2.
  int port = 1, lun = 0, target = 0;
  // Nullopt leaves attribute 194 out, and the pass then writes kMissing for the disk's
  // temperature.
  std::optional<std::uint64_t> temperature = 40;
  // Current value and threshold of attribute 5, written as HDD05CU_ and HDD05TH_. In the SMART
  // test, current 10 against threshold 10 is an error and 11 is normal.
  platform::BYTE current05 = 100, threshold05 = 10;
  // Raw counts of attributes 5, 197 and 198, written as HDD05_, HDDC5_ and HDDC6_ and quoted in
  // the SMART log message.
  std::uint64_t reallocated = 0, pending = 0, uncorrectable = 0;
  // Makes the simulated SMART read fail, and the pass then treats the disk as absent.
  bool smartFails = false;
};

// Stores one simulated disk that the pass will find. Attribute 5 carries the spec's current value,
// raw count and threshold, while 194, 197 and 198 carry 100 with the spec's raw numbers.
void SaveDisk(const DiskSpec& spec) {
  disks::SimulatedDisk disk;
  disk.drive = spec.drive;
  disk.scsi_port = spec.port;
  disk.scsi_logical_unit = spec.lun;
  disk.scsi_target_id = spec.target;
  disk.model = L"WDC WD40EFRX";
  disk.smart_fails = spec.smartFails;
  disk.attributes.push_back({5, 0x33, spec.current05, spec.current05, spec.reallocated, spec.threshold05});
  if (spec.temperature) disk.attributes.push_back({194, 0x22, 100, 100, *spec.temperature, 0});
  disk.attributes.push_back({197, 0x32, 100, 100, spec.pending, 0});
  disk.attributes.push_back({198, 0x30, 100, 100, spec.uncorrectable, 0});
  // ASSERT_EQ returns only from SaveDisk, so a failed save marks the test failed but the calling
  // test goes on.
  ASSERT_EQ(disks::save_simulated_disk(disk), platform::kErrorSuccess);
}

// One event log entry as the tests compare it: the event id and the first insertion string, or
// empty text when there is none.
struct Entry {
  DWORD id;
  std::wstring text;
  // The defaulted equality lets EXPECT_EQ compare whole vectors of entries in order.
  bool operator==(const Entry&) const = default;
};
// Google Test prints failing values through this overload, with the id in hex and the text
// converted to UTF-8.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << std::hex << "0x" << e.id << " \"" << platform::codepage::wide_to_utf8(e.text) << '"';
}

// Fixture for one MonitorStatus pass over a temporary machine. Process-wide flags and PrevDiskInfo
// outlive the object, so TearDown resets the flags that tests set by hand.
class MonitorPass : public ::testing::Test {
 protected:
  // APPLIANCE_ROOT points at the temporary machine for the whole test, and TearDown unsets it
  // again.
  void SetUp() override {
    ::setenv("APPLIANCE_ROOT", machine.root().c_str(), 1);
    platform::app::set_bitness(platform::app::Bitness::k32);
    platform::files::ensure_drive_c();
    // The product folder. WithoutTheProductFolderNothingAtAllChanges removes it to show that the
    // pass then changes nothing.
    fs::create_directories(SysWow64() / "Vorlane");
    make_key(tree::MakerProbeKey.View());
    make_key(tree::LcdConfigKey.View());
    make_key(tree::OskabelKey.orvika.View());
    make_key(tree::DiskCapaKey.orvika.View());
    make_key(tree::TempChkKey.orvika.View());
    // Sets ModelInfo before the first service object exists, because the constructor takes its
    // disk slots from it.
    Model(kFourDiskModel);
  }
  // The order matters here. The alarm thread is stopped while the service still owns its handle.
  // LedCtrlInstance is cleared before board.reset() so that the global never points at a destroyed
  // object.
  void TearDown() override {
    if (service) StopPatternThread(SysErrBeepRunning, service->SysErrBeepHandle);
    RaidBeepRunning = 0;
    AllLedBlinkRunning = 0;
    MonitorSnoozeType = kSnoozeOff;
    LedCtrlInstance = nullptr;
    board.reset();
    ::unsetenv("APPLIANCE_ROOT");
  }

  // The SysWOW64 folder as it is mapped under the temporary machine's drive_c.
  fs::path SysWow64() const { return machine.root() / "drive_c" / "Windows" / "SysWOW64"; }

  // The product key's ModelInfo and a fresh service object, which takes its disk slots from it.
  void Model(DWORD modelInfo) {
    // ModelInfo has to be written before the new CLedCtrlSvs is built, because the constructor
    // reads it.
    put_dword(tree::ProductKey.orvika.View(), L"ModelInfo", modelInfo);
    // Stops the old object's system-error alarm so its thread handle is not destroyed while the
    // thread runs.
    if (service) StopPatternThread(SysErrBeepRunning, service->SysErrBeepHandle);
    service = std::make_unique<CLedCtrlSvs>();
  }

  // The simulated board library, bound as Run binds it, with its sensors at `cpu` and `system`.
  void BindBoard(platform::BYTE cpu = 45, platform::BYTE system = 35) {
    // Puts the simulated library where Initialize looks for it. Tests that skip BindBoard run
    // without a board library and get the hardware error statuses.
    fs::copy_file(IOCT_DLL_PATH, SysWow64() / "ioct.dll", fs::copy_options::overwrite_existing);
    // The sensor levels go into the board state before Initialize binds the library.
    Board().set_cpu_temperature(cpu);
    Board().set_system_temperature(system);
    board = std::make_unique<QM7LEDCtrl>();
    // Initialize returns 1 on success. Only then does the pass see this board through
    // LedCtrlInstance.
    ASSERT_EQ(board->Initialize(), 1);
    LedCtrlInstance = board.get();
  }
  // Opens the simulated board's state afresh on each call, so every set_pin or set_* call below is
  // its own open.
  board_state::Board Board() {
    std::string error;
    auto state = board_state::Board::open(machine.root(), error);
    EXPECT_TRUE(state) << error;
    return std::move(state).value();
  }

  // One monitoring pass. Tests repeat it to check that a status change is logged only once.
  void Pass() { service->MonitorStatus(); }

  // A value under the LED configuration key; nothing when it does not exist.
  std::optional<DWORD> Config(std::wstring_view name) {
    // The value as stored, so a stored kMissing comes back as kMissing rather than as nothing.
    return testing_support::get_dword(tree::LcdConfigKey.View(), name);
  }
  void SetConfig(std::wstring_view name, DWORD value) { put_dword(tree::LcdConfigKey.View(), name, value); }
  std::optional<DWORD> DiskValue(const wchar_t* prefix, int slot) {
    return Config(std::wstring(prefix) + std::to_wstring(slot));
  }

  // Entries of the service's source so far; each call returns only the new ones.
  std::vector<Entry> NewEntries() {
    // Collects only the entries not returned before, so each assertion sees what the latest pass
    // logged.
    std::vector<Entry> out;
    for (const auto& e : platform::eventlog::query(platform::eventlog::kApplicationLog, L"Fenlowe")) {
      // Skips any record at or below the last number seen. seen_ is then raised to each new
      // record's number.
      if (e.record_number <= seen_) continue;
      seen_ = e.record_number;
      // An entry with no insertion strings compares as empty text.
      out.push_back({e.event_id, e.strings.empty() ? std::wstring() : e.strings.front()});
    }
    return out;
  }

  testing_support::TempMachine machine;
  std::unique_ptr<CLedCtrlSvs> service;
  std::unique_ptr<QM7LEDCtrl> board;

 private:
  // Starts at 0, so the first call returns every entry of the source.
  DWORD seen_ = 0;
};

// Tail of the system status message when the hardware, operation and HDD categories are all
// normal.
const std::wstring kAllNormal = L"(ハードウェア = 正常、運用 = 正常、HDD = 正常)。";

TEST_F(MonitorPass, FirstPassWithEverythingNormalWritesEveryValueAndLogsNothing) {
  BindBoard(45, 35);
  // The raw counts 1, 2 and 3 come back as HDD05_0, HDDC5_0 and HDDC6_0, and temperature 38 comes
  // back as HDDTemp_0.
  SaveDisk({.drive = 0, .target = 0, .temperature = 38, .reallocated = 1, .pending = 2, .uncorrectable = 3});
  Pass();
  const std::map<std::wstring, DWORD> expected{
      {L"CpuTemp", 45},         {L"SystemTemp", 35},         {L"SystemTempBpStatus", 15100},
      {L"SystemFanBpStatus", 16100}, {L"SystemStatus", 100},  {L"CpuTempStatus", 11100},
      {L"SystemTempStatus", 13100},  {L"BackupStatus", 31100}, {L"DiskCapaStatus", 32100},
      {L"HDDTemp_0", 38},       {L"HDD05_0", 1},             {L"HDD05CU_0", 100},
      {L"HDD05TH_0", 10},       {L"HDDC5_0", 2},             {L"HDDC6_0", 3},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Config(name), value) << platform::codepage::wide_to_utf8(name);
  // An all-normal pass does not create the snooze value.
  EXPECT_FALSE(Config(L"LedSnoozeType"));
  EXPECT_EQ(DiskValue(L"HDDTemp_", 1), std::nullopt);
  EXPECT_TRUE(NewEntries().empty());
  EXPECT_EQ(SysErrBeepRunning, 0u);
  EXPECT_EQ(PrevDiskInfo[0].TempStatus, 21100u);
  // Slot 1 had no disk, so its status is kMissing.
  EXPECT_EQ(PrevDiskInfo[1].TempStatus, kMissing);
}

TEST_F(MonitorPass, ADiskGrowingHotIsWrittenLoggedAndRaisesTheSystemToWarning) {
  BindBoard();
  // Drive 1 at port 1, target 1 lands in slot 1, which the log text numbers as HDD2.
  SaveDisk({.drive = 1, .target = 1, .temperature = 45});
  Pass();
  EXPECT_TRUE(NewEntries().empty());

  // At 61 degrees the disk temperature status becomes 21200. That change is logged, followed by
  // the system status change.
  SaveDisk({.drive = 1, .target = 1, .temperature = 61});
  Pass();
  EXPECT_EQ(DiskValue(L"HDDTemp_", 1), 61u);
  EXPECT_EQ(PrevDiskInfo[1].TempStatus, 21200u);
  EXPECT_EQ(Config(L"SystemStatus"), 200u);
  const std::vector<Entry> expected{
      {0x800052D0, L"HDD 温度ステータスを「警告」へ移行しました (HDD2温度 = 61℃)"},
      {0x800000C8, L"システムステータスを「警告あり」へ移行しました(ハードウェア = 正常、運用 = 正常、HDD = 警告あり)。"},
  };
  EXPECT_EQ(NewEntries(), expected);
  EXPECT_EQ(SysErrBeepRunning, 0u) << "a warning does not sound the alarm";

  // Nothing changed since the last pass, so nothing is logged.
  Pass();
  EXPECT_TRUE(NewEntries().empty()) << "a change is reported once";
}

TEST_F(MonitorPass, WithoutTheBoardLibraryTheHardwareErrorsAreLoggedAndTheAlarmStarts) {
  // No BindBoard call, so LedCtrlInstance is null and both sensors read as kMissing.
  Pass();
  EXPECT_EQ(Config(L"CpuTemp"), kMissing);
  EXPECT_EQ(Config(L"SystemTemp"), kMissing);
  EXPECT_EQ(Config(L"CpuTempStatus"), 11500u);
  EXPECT_EQ(Config(L"SystemTempStatus"), 13500u);
  EXPECT_EQ(Config(L"SystemTempBpStatus"), 15400u);
  EXPECT_EQ(Config(L"SystemFanBpStatus"), 16400u);
  EXPECT_EQ(Config(L"SystemStatus"), 300u);
  const std::vector<Entry> expected{
      {0xC0002C24, L"CPU 温度ステータスを「エラー」へ移行しました (ハードエラー)"},
      {0xC00033F4, L"システム 温度ステータスを「エラー」へ移行しました (ハードエラー)"},
      {0xC000012C, L"システムステータスを「エラーあり」へ移行しました(ハードウェア = エラーあり、運用 = 正常、HDD = 正常)。"},
  };
  EXPECT_EQ(NewEntries(), expected);
  EXPECT_EQ(SysErrBeepRunning, 1u);
  EXPECT_TRUE(service->SysErrBeepHandle);
  // SystemErrorPresent is set for an error in a category. BackPanelFault stays 0 even though the
  // back panel statuses are 400 codes.
  EXPECT_EQ(SystemErrorPresent, 1u);
  EXPECT_EQ(BackPanelFault, 0u);

  // The second pass logs nothing and leaves the running alarm as it is.
  Pass();
  EXPECT_TRUE(NewEntries().empty());
  EXPECT_EQ(SysErrBeepRunning, 1u) << "a running alarm is not started again";
}

struct SlotLayoutCase {
  const char* name;
  DWORD modelInfo;
  // One expected HDDTemp_ per slot. Nullopt means the slot's value must not exist.
  std::vector<std::optional<DWORD>> temperatures;  // HDDTemp_ of each slot
};
void PrintTo(const SlotLayoutCase& c, std::ostream* os) { *os << c.name; }

class SlotLayout : public MonitorPass, public ::testing::WithParamInterface<SlotLayoutCase> {};

// Five disks spread over ports, targets and one LUN. Each model takes only the addresses in its
// layout, and the rest are ignored.
TEST_P(SlotLayout, TakesEachModelsDisksFromItsPorts) {
  Model(GetParam().modelInfo);
  BindBoard();
  SaveDisk({.drive = 0, .port = 0, .target = 0, .temperature = 30});
  SaveDisk({.drive = 1, .port = 1, .target = 0, .temperature = 31});
  SaveDisk({.drive = 2, .port = 1, .target = 2, .temperature = 33});
  SaveDisk({.drive = 3, .port = 0, .lun = 1, .target = 0, .temperature = 39});
  SaveDisk({.drive = 4, .port = 2, .target = 1, .temperature = 42});
  Pass();
  const auto& temperatures = GetParam().temperatures;
  for (std::size_t slot = 0; slot < temperatures.size(); ++slot) {
    EXPECT_EQ(DiskValue(L"HDDTemp_", static_cast<int>(slot)), temperatures[slot]) << "slot " << slot;
  }
  // The value one past the last slot must never be written.
  EXPECT_EQ(DiskValue(L"HDDTemp_", static_cast<int>(temperatures.size())), std::nullopt);
}

// The four-slot model takes port 1 target 0 (31) and port 1 target 2 (33) into slots 0 and 2. The
// five-slot model takes port 0 target 0 (30), port 1 target 0 (31) and port 1 target 2 (33) into
// slots 0, 1 and 3. Drive 3 at LUN 1 and drive 4 at port 2 appear in neither.
const SlotLayoutCase kLayouts[] = {
    {"FourDisks", kFourDiskModel, {31, std::nullopt, 33, std::nullopt}},
    {"FiveDisks", kFiveDiskModel, {30, 31, std::nullopt, 33, std::nullopt}},
};
// Names each instantiation after its case, so a failure shows FourDisks or FiveDisks.
INSTANTIATE_TEST_SUITE_P(Models, SlotLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorPass, TheWholeDriveNumberPicksTheDisk) {
  BindBoard();
  // Both disks sit at port 1. Target 0 puts drive 12 in slot 0 and target 1 puts drive 2 in slot
  // 1.
  SaveDisk({.drive = 12, .target = 0, .temperature = 50});
  SaveDisk({.drive = 2, .target = 1, .temperature = 40});
  Pass();
  EXPECT_EQ(DiskValue(L"HDDTemp_", 0), 50u) << "\\\\.\\PHYSICALDRIVE12 is drive 12, not 2";
  EXPECT_EQ(DiskValue(L"HDDTemp_", 1), 40u);
}

TEST_F(MonitorPass, OfTwoDrivesInOneSlotTheLaterReadableOneWins) {
  BindBoard();
  SaveDisk({.drive = 0, .target = 0, .temperature = 40});
  // Same slot as drive 0, but its SMART read fails, so drive 0's values stay in slot 0.
  SaveDisk({.drive = 1, .target = 0, .temperature = 41, .smartFails = true});
  SaveDisk({.drive = 2, .target = 1, .temperature = 42});
  // Same slot as drive 2 and readable, so its temperature 43 and count 9 replace drive 2's values.
  SaveDisk({.drive = 3, .target = 1, .temperature = 43, .reallocated = 9});
  Pass();
  EXPECT_EQ(DiskValue(L"HDDTemp_", 0), 40u) << "a failed read leaves the earlier values";
  EXPECT_EQ(DiskValue(L"HDDTemp_", 1), 43u);
  EXPECT_EQ(DiskValue(L"HDD05_", 1), 9u);
}

TEST_F(MonitorPass, ADiskWhoseSmartReadFailsIsAbsent) {
  BindBoard();
  SaveDisk({.drive = 0, .target = 0, .temperature = 40, .smartFails = true});
  Pass();
  EXPECT_EQ(DiskValue(L"HDDTemp_", 0), std::nullopt);
  // A failed read also leaves the slot's SMART status at kMissing, and nothing is logged.
  EXPECT_EQ(PrevDiskInfo[0].SmartStatus, kMissing);
  EXPECT_TRUE(NewEntries().empty());
}

TEST_F(MonitorPass, AVanishedDiskIsDeletedSilentlyAndReturnsWithItsTemperatureEntryOnly) {
  BindBoard();
  SaveDisk({.drive = 0, .target = 0, .temperature = 40});
  Pass();
  // Drains the entries of the first pass so that later checks see only the deletion pass.
  NewEntries();

  ASSERT_EQ(disks::remove_simulated_disk(0), platform::kErrorSuccess);
  // Slot 1 never had a disk, yet the pass deletes its value too.
  SetConfig(L"HDDTemp_1", 7);  // a stale value of a slot that never had a disk
  Pass();
  EXPECT_TRUE(NewEntries().empty());
  for (const wchar_t* prefix : kDiskPrefixes) {
    EXPECT_EQ(DiskValue(prefix, 0), std::nullopt) << platform::codepage::wide_to_utf8(prefix);
  }
  EXPECT_EQ(DiskValue(L"HDDTemp_", 1), std::nullopt);
  EXPECT_EQ(PrevDiskInfo[0].TempStatus, kMissing);
  EXPECT_EQ(PrevDiskInfo[0].SmartStatus, kMissing);
  // A disk disappearing does not change the system status.
  EXPECT_EQ(Config(L"SystemStatus"), 100u);

  // When the disk returns, only the temperature status change is logged. The SMART status is set
  // back to 22100 without an entry.
  SaveDisk({.drive = 0, .target = 0, .temperature = 41});
  Pass();
  const std::vector<Entry> expected{{0x4000526C, L"HDD 温度ステータスを「正常」へ移行しました (HDD1温度 = 41℃)"}};
  EXPECT_EQ(NewEntries(), expected);
  EXPECT_EQ(PrevDiskInfo[0].SmartStatus, 22100u);
}

TEST_F(MonitorPass, ASmartErrorIsLoggedWithItsCountsAndSoIsItsEnd) {
  BindBoard();
  // A current value of 10 against a threshold of 10 is a SMART error, which makes the system
  // status 300 and starts the alarm.
  SaveDisk({.drive = 0, .target = 3, .current05 = 10, .threshold05 = 10, .reallocated = 120, .pending = 4,
            .uncorrectable = 2});
  Pass();
  EXPECT_EQ(Config(L"SystemStatus"), 300u);
  const std::vector<Entry> error{
      {0xC000571C,
       L"HDD SMARTステータスを「エラー」へ移行しました (HDD4修復済み = 120、読み込み不安定 = 4、修復が必要 = 2)"},
      {0xC000012C, L"システムステータスを「エラーあり」へ移行しました(ハードウェア = 正常、運用 = 正常、HDD = エラーあり)。"},
  };
  EXPECT_EQ(NewEntries(), error);
  EXPECT_EQ(SysErrBeepRunning, 1u);

  // A current value of 11 is above the threshold and ends the error, even though the reallocated
  // count rose to 121.
  SaveDisk({.drive = 0, .target = 3, .current05 = 11, .threshold05 = 10, .reallocated = 121, .pending = 0,
            .uncorrectable = 2});
  Pass();
  const std::vector<Entry> normal{
      {0x40005654,
       L"HDD SMARTステータスを「正常」へ移行しました (HDD4修復済み = 121、読み込み不安定 = 0、修復が必要 = 2)"},
      {0x40000064, L"システムステータスを「正常」へ移行しました。"},
  };
  EXPECT_EQ(NewEntries(), normal);
  EXPECT_EQ(SysErrBeepRunning, 0u);
  // Ending the error stops the alarm and releases its thread handle.
  EXPECT_FALSE(service->SysErrBeepHandle);
}

TEST_F(MonitorPass, ADiskWithoutATemperatureWritesMinusOneAndLogsItAsSuch) {
  BindBoard();
  // The service object starts slot 0 at 21100, as the last test shows. Marking it missing makes
  // this pass a change that gets logged.
  PrevDiskInfo[0].TempStatus = kMissing;
  SaveDisk({.drive = 0, .target = 0, .temperature = std::nullopt});
  Pass();
  // A missing temperature is written as kMissing and logged as -1.
  EXPECT_EQ(DiskValue(L"HDDTemp_", 0), kMissing);
  const std::vector<Entry> expected{{0x4000526C, L"HDD 温度ステータスを「正常」へ移行しました (HDD1温度 = -1℃)"}};
  EXPECT_EQ(NewEntries(), expected);
}

TEST_F(MonitorPass, ModelWithoutDiskSlotsLeavesThePerDiskValuesAlone) {
  // A ModelInfo with no disk slots. The disk is not read, and the values stored beforehand stay as
  // they were.
  Model(0x200000);
  BindBoard();
  SaveDisk({.drive = 0, .target = 0, .temperature = 40});
  SetConfig(L"HDDTemp_0", 33);
  SetConfig(L"HDDTemp_1", 34);
  Pass();
  EXPECT_EQ(DiskValue(L"HDDTemp_", 0), 33u);
  EXPECT_EQ(DiskValue(L"HDDTemp_", 1), 34u);
  EXPECT_EQ(Config(L"SystemStatus"), 100u);
}

// ---- Thresholds and sibling results, read from the registry --------------------------------

struct InputCase {
  // Case name and CPU sensor level.
  const char* name;
  platform::BYTE cpu;
  // Values written before the pass under the LED configuration key and the first maker's TempChk,
  // Oskabel and DiskCapa keys.
  std::vector<std::pair<std::wstring, DWORD>> lcdConfig, tempChk, oskabel, diskCapa;
  // Expected CPU temperature status, slot 0 disk temperature status, backup status and free-space
  // status.
  DWORD cpuStatus, diskTempStatus, backupStatus, diskCapaStatus;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class RegistryInputs : public MonitorPass, public ::testing::WithParamInterface<InputCase> {};

TEST_P(RegistryInputs, GiveTheStatusCodes) {
  const InputCase& c = GetParam();
  for (const auto& [name, value] : c.lcdConfig) SetConfig(name, value);
  for (const auto& [name, value] : c.tempChk) put_dword(tree::TempChkKey.orvika.View(), name, value);
  for (const auto& [name, value] : c.oskabel) put_dword(tree::OskabelKey.orvika.View(), name, value);
  for (const auto& [name, value] : c.diskCapa) put_dword(tree::DiskCapaKey.orvika.View(), name, value);
  // The other maker's keys must not count.
  put_dword(tree::TempChkKey.tamblor.View(), L"TEMPParam", 1);
  put_dword(tree::OskabelKey.tamblor.View(), L"BackupStatus", 2);
  put_dword(tree::DiskCapaKey.tamblor.View(), L"WarnDrive", 4);
  BindBoard(c.cpu, 35);
  // Slot 0 is at 65 degrees, so the disk temperature status depends on the TempChk thresholds.
  SaveDisk({.drive = 0, .target = 0, .temperature = 65});
  Pass();
  EXPECT_EQ(Config(L"CpuTempStatus"), c.cpuStatus);
  EXPECT_EQ(PrevDiskInfo[0].TempStatus, c.diskTempStatus);
  EXPECT_EQ(Config(L"BackupStatus"), c.backupStatus);
  EXPECT_EQ(Config(L"DiskCapaStatus"), c.diskCapaStatus);
}

// The default CPU warning is at 90 (89 gives 11100, 90 gives 11200), and a stored kMissing falls
// back to it. With warning 80 and error 60, a CPU at 70 is an error. The TempChk thresholds are
// compared unsigned, so 0x80000000 keeps 65 normal. Only a BackupStatus of 2 fails, and only
// WarnDrive 0x4 of the values tried warns.
const InputCase kInputCases[] = {
    {"Defaults", 89, {}, {}, {}, {}, 11100, 21200, 31100, 32100},
    {"CpuAtDefaultWarning", 90, {}, {}, {}, {}, 11200, 21200, 31100, 32100},
    {"StoredMinusOneCountsAsMissing", 90, {{L"CpuTempWarn", kMissing}}, {}, {}, {}, 11200, 21200, 31100, 32100},
    {"ErrorThresholdBelowWarning", 70, {{L"CpuTempWarn", 80}, {L"CpuTempErr", 60}}, {}, {}, {}, 11300, 21200, 31100,
     32100},
    {"DiskThresholdsFromTempChk", 45, {}, {{L"TEMPParam", 66}, {L"TEMPParam2", 80}}, {}, {}, 11100, 21100, 31100,
     32100},
    {"DiskErrorThreshold", 45, {}, {{L"TEMPParam2", 65}}, {}, {}, 11100, 21300, 31100, 32100},
    {"UnsignedDiskThreshold", 45, {}, {{L"TEMPParam", 0x80000000}, {L"TEMPParam2", 0x80000001}}, {}, {}, 11100, 21100,
     31100, 32100},
    {"BackupFailed", 45, {}, {}, {{L"BackupStatus", 2}}, {}, 11100, 21200, 31300, 32100},
    {"BackupOtherValue", 45, {}, {}, {{L"BackupStatus", 3}}, {}, 11100, 21200, 31100, 32100},
    {"FreeSpaceDriveBit", 45, {}, {}, {}, {{L"WarnDrive", 0x4}}, 11100, 21200, 31100, 32200},
    {"FreeSpaceOnlyHighBits", 45, {}, {}, {}, {{L"WarnDrive", 0x01000000}}, 11100, 21200, 31100, 32100},
    {"FreeSpaceStoredMinusOne", 45, {}, {}, {}, {{L"WarnDrive", kMissing}}, 11100, 21200, 31100, 32100},
};
INSTANTIATE_TEST_SUITE_P(Cases, RegistryInputs, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorPass, BackPanelSensorsAndAWarningBesideAnErrorInOneCategory) {
  BindBoard(95, 35);
  // Fan pin level 0 gives fan status 16300, logs it and sets BackPanelFault.
  Board().set_pin(board_state::kBackPanelFanPin, 0);
  // Level 7 reads as neither 0 nor 1, so the temperature status is 15400, the same as without a
  // board library.
  Board().set_pin(board_state::kBackPanelTemperaturePin, 7);
  Pass();
  EXPECT_EQ(Config(L"SystemFanBpStatus"), 16300u);
  EXPECT_EQ(Config(L"SystemTempBpStatus"), 15400u) << "a level other than 0 or 1 is not read";
  EXPECT_EQ(BackPanelFault, 1u);
  // An error in one category and a warning in another make the system status 300.
  EXPECT_EQ(Config(L"SystemStatus"), 300u);
  const std::vector<Entry> expected{
      {0x80002BC0, L"CPU 温度ステータスを「警告」へ移行しました (CPU温度 = 95℃)"},
      {0xC0003FAC, L"バックパネルファンステータスを「エラー」へ移行しました"},
      {0xC000012C, L"システムステータスを「エラーあり」へ移行しました(ハードウェア = 警告あり、運用 = 正常、HDD = 正常)。"},
  };
  EXPECT_EQ(NewEntries(), expected);

  // Level 1 ends the fan error. Its normal entry is the first one logged.
  Board().set_pin(board_state::kBackPanelFanPin, 1);
  Pass();
  EXPECT_EQ(BackPanelFault, 0u);
  EXPECT_EQ(NewEntries().front(), (Entry{0x40003EE4, L"バックパネルファンステータスを「正常」へ移行しました"}));
}

// ---- The RAID condition, the alarm and the snooze ------------------------------------------

TEST_F(MonitorPass, TheRaidAlarmPatternMakesAnErrorWithoutACategory) {
  // With the board bound, every category is normal.
  BindBoard();
  // The flag is set by hand and no thread runs. TearDown clears it.
  AllLedBlinkRunning = 1;
  SetConfig(L"LedSnoozeType", 1);
  Pass();
  EXPECT_EQ(Config(L"SystemStatus"), 300u);
  const std::vector<Entry> expected{{0xC000012C, L"システムステータスを「エラーあり」へ移行しました" + kAllNormal}};
  EXPECT_EQ(NewEntries(), expected);
  // The RAID alarm pattern alone raises the system to error without setting SystemErrorPresent.
  EXPECT_EQ(SystemErrorPresent, 0u);
  EXPECT_EQ(SysErrBeepRunning, 1u);
  EXPECT_EQ(Config(L"LedSnoozeType"), 1u) << "the snooze lasts while the RAID alarm runs";
  EXPECT_EQ(MonitorSnoozeType, 1u);
}

TEST_F(MonitorPass, WarningsStopTheAlarmButKeepTheSnoozeAndNormalEndsIt) {
  BindBoard();
  // Set by hand like AllLedBlinkRunning above, and TearDown clears it too.
  RaidBeepRunning = 1;
  SetConfig(L"LedSnoozeType", 1);
  Pass();
  ASSERT_EQ(SysErrBeepRunning, 1u);

  RaidBeepRunning = 0;
  // WarnDrive 0x4 gives a free-space warning, which lowers the system to 200.
  put_dword(tree::DiskCapaKey.orvika.View(), L"WarnDrive", 0x4);
  Pass();
  EXPECT_EQ(Config(L"SystemStatus"), 200u);
  EXPECT_EQ(SysErrBeepRunning, 0u);
  EXPECT_FALSE(service->SysErrBeepHandle);
  EXPECT_EQ(Config(L"LedSnoozeType"), 1u);

  // Back to all normal, which deletes the snooze value. MonitorSnoozeType keeps 1 until the
  // following pass.
  put_dword(tree::DiskCapaKey.orvika.View(), L"WarnDrive", 0);
  Pass();
  EXPECT_EQ(Config(L"LedSnoozeType"), kSnoozeOff);
  EXPECT_EQ(MonitorSnoozeType, 1u) << "the copy follows at the next pass";
  Pass();
  EXPECT_EQ(MonitorSnoozeType, kSnoozeOff);
}

TEST_F(MonitorPass, EverythingNormalWritesNoSnoozeValueThatIsNotThere) {
  BindBoard();
  Pass();
  EXPECT_FALSE(Config(L"LedSnoozeType"));
  EXPECT_EQ(MonitorSnoozeType, kSnoozeOff);
  // With no snooze stored, the time copy holds kMissing.
  EXPECT_EQ(MonitorSnoozeTime, kMissing);
}

// The wall time today at `hour`:30 local time.
std::chrono::system_clock::time_point LocalTimeAt(int hour) {
  // Takes today's local date and replaces only the time of day.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = 30;
  local.tm_sec = 0;
  // -1 lets mktime decide whether daylight saving time applies.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST_F(MonitorPass, ASnoozeUntilAnHourEndsAtTheFirstPassInThatHourEvenOnAnError) {
  // The fake clock starts at 6:30 local time, an hour before the snooze end.
  platform::time::FakeClock clock(LocalTimeAt(6));
  platform::time::ScopedFakeClock scoped(clock);
  SetConfig(L"LedSnoozeType", 0);
  // Snooze type 0 lasts until hour 7.
  SetConfig(L"LedSnoozeTime", 7);
  // The pass copies type 0 and time 7 into MonitorSnoozeType and MonitorSnoozeTime and keeps the
  // stored value.
  Pass();  // no board library: an error
  EXPECT_EQ(Config(L"LedSnoozeType"), 0u);
  EXPECT_EQ(MonitorSnoozeType, 0u);
  EXPECT_EQ(MonitorSnoozeTime, 7u);
  NewEntries();

  // Moves the clock to 7:30. The next pass is the first one in hour 7, so it deletes the snooze
  // despite the ongoing error.
  clock.advance(std::chrono::hours(1));
  Pass();
  EXPECT_EQ(Config(L"LedSnoozeType"), kSnoozeOff);
  EXPECT_EQ(MonitorSnoozeType, kSnoozeOff);
  EXPECT_TRUE(NewEntries().empty()) << "the end of a snooze is not logged";
  // The error's alarm thread sleeps on this clock: let it see its stop before the clock goes.
  testing_support::Ticker ticker(clock, std::chrono::milliseconds(100));
  // Stops the alarm here, while the local clock still exists.
  StopPatternThread(SysErrBeepRunning, service->SysErrBeepHandle);
}

TEST_F(MonitorPass, WithoutTheProductFolderNothingAtAllChanges) {
  // Without the product folder, the pass returns before reading or writing anything.
  fs::remove_all(SysWow64() / "Vorlane");
  BindBoard();
  SaveDisk({.drive = 0, .target = 0, .temperature = 99});
  SetConfig(L"LedSnoozeType", 0);
  SetConfig(L"LedSnoozeTime", 7);
  SetConfig(L"HDDTemp_1", 5);
  // Set by hand to show that the pass does not touch it either.
  MonitorSnoozeType = 1;
  Pass();
  EXPECT_EQ(Config(L"LedSnoozeType"), 0u);
  EXPECT_EQ(Config(L"HDDTemp_1"), 5u);
  for (const wchar_t* name : {L"CpuTemp", L"SystemStatus", L"CpuTempStatus", L"HDDTemp_0", L"BackupStatus"}) {
    EXPECT_FALSE(Config(name)) << platform::codepage::wide_to_utf8(name);
  }
  EXPECT_TRUE(NewEntries().empty());
  EXPECT_EQ(MonitorSnoozeType, 1u);
  // These are the values the service object gave at construction, and the pass left them
  // unchanged.
  EXPECT_EQ(PrevCpuTempStatus, 11100u);
  EXPECT_EQ(PrevDiskInfo[0].TempStatus, 21100u);
  EXPECT_EQ(SysErrBeepRunning, 0u);
}

}  // namespace
