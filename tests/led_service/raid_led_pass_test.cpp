// UpdateRaidLed over a recording board and sound backend on the fake clock: the RAID state table
// (the pass's own pin writes and the threads left running), the maker tree of each pass, the
// snooze copy and the silence button's one accepted hold per alarm.
#include <ostream>
#include <utility>

#include "led_pattern_fixture.h"
#include "led_service/pattern_threads.h"

namespace {

using namespace led_test;
namespace MakerTree = foundation::MakerTree;

using Pins = std::vector<std::pair<int, int>>;

const Pins kAllOff = {{74, 1}, {75, 1}, {76, 1}, {77, 1}};
const Pins kAllOn = {{74, 0}, {75, 0}, {76, 0}, {77, 0}};
const Pins kDiskTwoOnly = {{74, 1}, {75, 0}, {76, 1}, {77, 1}};

// Which of the pass's five threads run (the flag is 1).
struct Running {
  bool beep = false, button = false, failedBlink = false, allBlink = false, chase = false;
  bool operator==(const Running&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Running& r) {
  return os << "beep " << r.beep << ", button " << r.button << ", failed-disk blink " << r.failedBlink
            << ", all blink " << r.allBlink << ", chase " << r.chase;
}

Running NowRunning() {
  return {RaidBeepRunning == 1, SnoozeButtonRunning == 1, FailedDiskBlinkRunning == 1, AllLedBlinkRunning == 1,
          RebuildChaseRunning == 1};
}

constexpr Running kNone{};
constexpr Running kAlarm{.beep = true, .button = true};
constexpr Running kAlarmBlinking{.beep = true, .button = true, .failedBlink = true};
constexpr Running kArray{.beep = true, .button = true, .allBlink = true};
constexpr Running kChase{.chase = true};

constexpr DWORD kLedBoardFourDisks = 0x200008;

class RaidLedPass : public PatternTest {
 protected:
  RaidLedPass() {
    PutDword(MakerTree::ProductKey.orvika.View(), L"ModelInfo", kLedBoardFourDisks);
    MakeKey(MakerTree::WendrickKey.orvika.View());
  }

  void SetRaidInfo(DWORD value) { PutDword(MakerTree::WendrickKey.orvika.View(), L"SRaidInfoEx", value); }

  // One pass with the clock moving, so that the threads it stops reach their flags.
  void Pass() {
    Ticker ticker(clock, 50ms);
    service->UpdateRaidLed();
  }
};

// ---- The state table -------------------------------------------------------------------------

struct StateCase {
  const char* name;
  std::optional<DWORD> before;  // SRaidInfoEx of an earlier pass
  bool pressedBefore;           // a hold was accepted after that pass
  bool keyExists;
  std::optional<DWORD> raidInfo;    // nothing: the key holds no SRaidInfoEx
  std::optional<DWORD> raidStatus;  // in the ORVIKA tree
  std::optional<DWORD> modelInfo;
  Pins passWrites;
  Running running;
  DWORD failedDiskMask = 0;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// The missing key, the rebuild and the normal state forget an accepted hold.
bool ClearsAcceptedHold(const StateCase& c) {
  if (!c.keyExists) return true;
  if (!c.raidInfo) return false;
  const DWORD v = *c.raidInfo;
  if (v & 0x2) return false;
  if (v & 0x4) return true;
  return !(v & 0x8);
}

class RaidStates : public RaidLedPass, public ::testing::WithParamInterface<StateCase> {};

TEST_P(RaidStates, LeaveTheirLedsAndThreads) {
  const StateCase& c = GetParam();
  if (c.before) {
    SetRaidInfo(*c.before);
    Pass();
  }
  if (c.pressedBefore) SnoozePressed = 1;
  DeleteKey(MakerTree::WendrickKey.orvika.View());
  if (c.keyExists) MakeKey(MakerTree::WendrickKey.orvika.View());
  if (c.raidInfo) SetRaidInfo(*c.raidInfo);
  if (c.raidStatus) PutDword(MakerTree::WendrickKey.orvika.View(), L"RaidStatus", *c.raidStatus);
  DeleteKey(MakerTree::ProductKey.orvika.View());
  if (c.modelInfo) PutDword(MakerTree::ProductKey.orvika.View(), L"ModelInfo", *c.modelInfo);
  board.ClearWrites();

  Pass();

  EXPECT_EQ(board.WritesByPass(), c.passWrites);
  EXPECT_EQ(NowRunning(), c.running);
  for (auto [flag, handle] : {std::pair{&RaidBeepRunning, &service->RaidBeepHandle},
                              {&SnoozeButtonRunning, &service->SnoozeButtonHandle},
                              {&FailedDiskBlinkRunning, &service->FailedDiskBlinkHandle},
                              {&AllLedBlinkRunning, &service->AllLedBlinkHandle},
                              {&RebuildChaseRunning, &service->RebuildChaseHandle}}) {
    EXPECT_EQ(*flag == 1, *handle != nullptr) << "a stopped thread's handle is gone";
  }
  EXPECT_EQ(SnoozePressed, c.pressedBefore && !ClearsAcceptedHold(c) ? 1u : 0u);
  EXPECT_EQ(FailedDiskMask, c.failedDiskMask);
  EXPECT_EQ(service->SysErrBeepHandle, nullptr) << "the system-error alarm is not this pass's";
}

const StateCase kStateCases[] = {
    {"MissingKeyStopsAll", 0x8, false, false, std::nullopt, std::nullopt, kLedBoardFourDisks, kAllOff, kNone},
    {"UnreadableValueChangesNothing", 0x4, false, true, std::nullopt, std::nullopt, kLedBoardFourDisks, {}, kChase},
    {"RaidErrorLightsTheFailedDisk", std::nullopt, false, true, 0x202, std::nullopt, kLedBoardFourDisks,
     kDiskTwoOnly, kAlarm},
    {"RaidErrorWinsOverRebuild", std::nullopt, false, true, 0x206, std::nullopt, kLedBoardFourDisks, kDiskTwoOnly,
     kAlarm},
    {"RaidStatus2LightsAll", std::nullopt, false, true, 0x202, 2, kLedBoardFourDisks, kAllOn, kAlarm},
    {"RaidStatus4LightsAll", std::nullopt, false, true, 0x202, 4, kLedBoardFourDisks, kAllOn, kAlarm},
    {"RaidStatus8LightsAll", std::nullopt, false, true, 0x202, 8, kLedBoardFourDisks, kAllOn, kAlarm},
    {"RaidStatus16LightsAll", std::nullopt, false, true, 0x202, 16, kLedBoardFourDisks, kAllOn, kAlarm},
    {"OtherRaidStatusLeavesItToTheBits", std::nullopt, false, true, 0x20022, 3, kLedBoardFourDisks,
     {{74, 0}, {75, 1}, {76, 1}, {77, 0}}, kAlarm},
    {"RaidErrorFromArrayErrorStopsTheAllBlink", 0x8, false, true, 0x2002, std::nullopt, kLedBoardFourDisks,
     {{74, 1}, {75, 1}, {76, 0}, {77, 1}}, kAlarm},
    {"RaidErrorAfterAnAcceptedHoldBlinks", 0x202, true, true, 0x2202, 4, kLedBoardFourDisks, {}, kAlarmBlinking,
     0x2200},
    {"RaidErrorOnAnotherModelLeavesTheLeds", std::nullopt, false, true, 0x202, std::nullopt, 0x8, {}, kAlarm},
    {"RaidErrorWithoutModelInfoLeavesTheLeds", std::nullopt, false, true, 0x202, 4, std::nullopt, {}, kAlarm},
    {"RebuildStopsTheAlarmAndChases", 0x202, true, true, 0xC, std::nullopt, kLedBoardFourDisks, {}, kChase},
    {"ArrayErrorBlinksAllOnEveryModel", 0x4, false, true, 0x8, std::nullopt, 0, {}, kArray},
    {"ArrayErrorKeepsAnAcceptedHold", 0x202, true, true, 0x8, std::nullopt, kLedBoardFourDisks, {},
     kArray},
    {"NormalOneIsNormal", 0x8, false, true, 0x1, std::nullopt, kLedBoardFourDisks, kAllOff, kNone},
    {"NormalZero", 0x202, true, true, 0x0, std::nullopt, kLedBoardFourDisks, kAllOff, kNone},
    {"Normal0x100", 0x4, false, true, 0x100, std::nullopt, kLedBoardFourDisks, kAllOff, kNone},
};
INSTANTIATE_TEST_SUITE_P(States, RaidStates, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Maker trees -----------------------------------------------------------------------------

TEST_F(RaidLedPass, TakesTheMakerTreeAtEachPassAndRaidStatusAlwaysFromTheFirst) {
  // The second maker's machine: its own RAID key and product key; RaidStatus in the first's tree.
  DeleteKey(MakerTree::MakerProbeKey.View());
  PutDword(MakerTree::WendrickKey.tamblor.View(), L"SRaidInfoEx", 0x202);
  PutDword(MakerTree::WendrickKey.tamblor.View(), L"RaidStatus", 4);  // never read
  PutDword(MakerTree::ProductKey.tamblor.View(), L"ModelInfo", kLedBoardFourDisks);
  DeleteKey(MakerTree::ProductKey.orvika.View());
  Pass();
  EXPECT_EQ(board.WritesByPass(), kDiskTwoOnly);

  PutDword(MakerTree::WendrickKey.orvika.View(), L"RaidStatus", 4);
  board.ClearWrites();
  Pass();
  EXPECT_EQ(board.WritesByPass(), kAllOn);
  EXPECT_EQ(NowRunning(), kAlarm);

  // The first maker's probe appears: its RAID key holds no result, so nothing changes.
  MakeKey(MakerTree::MakerProbeKey.View());
  board.ClearWrites();
  Pass();
  EXPECT_TRUE(board.WritesByPass().empty());
  EXPECT_EQ(NowRunning(), kAlarm);

  // ... and without its RAID key the alarm stops.
  DeleteKey(MakerTree::WendrickKey.orvika.View());
  Pass();
  EXPECT_EQ(board.WritesByPass(), kAllOff);
  EXPECT_EQ(NowRunning(), kNone);
}

// ---- The snooze copy -------------------------------------------------------------------------

struct SnoozeCopyCase {
  const char* name;
  DWORD raidInfo;
  bool orvikaTree;
  std::optional<DWORD> orvikaValue;   // LedSnoozeType in the first maker's LED configuration key
  std::optional<DWORD> tamblorValue;  // ... and in both of the second maker's keys
  DWORD copy;
};

void PrintTo(const SnoozeCopyCase& c, std::ostream* os) { *os << c.name; }

class SnoozeCopy : public RaidLedPass, public ::testing::WithParamInterface<SnoozeCopyCase> {};

TEST_P(SnoozeCopy, ComesOnlyFromTheFirstMakersKeyInTheAlarmStates) {
  const SnoozeCopyCase& c = GetParam();
  RaidSnoozeType = 7;  // the copy of an earlier pass
  if (!c.orvikaTree) {
    DeleteKey(MakerTree::MakerProbeKey.View());
    PutDword(MakerTree::WendrickKey.tamblor.View(), L"SRaidInfoEx", c.raidInfo);
  }
  SetRaidInfo(c.raidInfo);
  if (c.orvikaValue) PutDword(MakerTree::LcdConfigKey.View(), L"LedSnoozeType", *c.orvikaValue);
  if (c.tamblorValue) {
    PutDword(MakerTree::TamblorLcdConfigKey.View(), L"LedSnoozeType", *c.tamblorValue);
    PutDword(MakerTree::TamblorLedConfigKey.View(), L"LedSnoozeType", *c.tamblorValue);
  }
  Pass();
  EXPECT_EQ(RaidSnoozeType, c.copy);
}

const SnoozeCopyCase kSnoozeCopyCases[] = {
    {"RaidErrorSnoozed", 0x202, true, 1, std::nullopt, 1},
    {"ArrayErrorSnoozedUntilAnHour", 0x8, true, 0, std::nullopt, 0},
    {"MissingValueIsNotSnoozed", 0x202, true, std::nullopt, std::nullopt, kSnoozeOff},
    {"SecondMakersSnoozeDoesNotSilence", 0x202, false, std::nullopt, 1, kSnoozeOff},
    {"SecondMakersMachineStillUsesTheFirstKey", 0x8, false, 1, kSnoozeOff, 1},
    {"RebuildKeepsTheCopy", 0x4, true, 1, std::nullopt, 7},
    {"NormalKeepsTheCopy", 0x0, true, 1, std::nullopt, 7},
};
INSTANTIATE_TEST_SUITE_P(States, SnoozeCopy, ::testing::ValuesIn(kSnoozeCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RaidLedPass, AnAlarmStartedWhileSnoozedMakesNoFirstSound) {
  PutDword(MakerTree::LcdConfigKey.View(), L"LedSnoozeType", 1);
  RaidSnoozeType = kSnoozeOff;  // as in a process that has not made a pass yet
  SetRaidInfo(0x202);
  Pass();
  Ticker ticker(clock, 1000ms);
  const std::uint64_t start = Now();
  ASSERT_TRUE(eventually([&] { return Now() >= start + 100000; }));
  EXPECT_TRUE(sound.TimesOf(kRaidAlarmFile).empty());
}

// ---- One accepted hold per alarm ---------------------------------------------------------------

struct RewatchCase {
  const char* name;
  std::optional<DWORD> raidInfo;  // nothing: the RAID key is removed
};

void PrintTo(const RewatchCase& c, std::ostream* os) { *os << c.name; }

class Rewatch : public RaidLedPass, public ::testing::WithParamInterface<RewatchCase> {};

TEST_P(Rewatch, ASecondHoldCountsOnlyAfterTheStatePassedThroughRebuildNormalOrAMissingKey) {
  const RewatchCase& c = GetParam();
  SetRaidInfo(0x202);
  Pass();
  ASSERT_EQ(NowRunning(), kAlarm);

  // The hold: two tones, the snooze written, the watch ended with its flag still set.
  {
    Ticker ticker(clock, 20ms);
    board.ScriptButton(0, 51);
    ASSERT_TRUE(eventually([&] { return service->SnoozeButtonHandle->finished(); }));
  }
  EXPECT_EQ(sound.Tones().size(), 2u);
  EXPECT_EQ(GetDword(MakerTree::LcdConfigKey.View(), L"LedSnoozeType"), 1u);
  EXPECT_EQ(RaidSnoozeType, kSnoozeOff) << "taken only by the next pass";

  // The next pass: the alarm snoozed, the failed disk blinking, the button not watched.
  board.ClearWrites();
  Pass();
  EXPECT_EQ(RaidSnoozeType, 1u);
  EXPECT_EQ(NowRunning(), kAlarmBlinking);
  EXPECT_TRUE(board.WritesByPass().empty());
  EXPECT_TRUE(service->SnoozeButtonHandle->finished()) << "not started again";
  const std::size_t reads = board.ButtonReads();
  {
    Ticker ticker(clock, 20ms);
    board.ScriptButton(0, 60);
    const std::uint64_t start = Now();
    ASSERT_TRUE(eventually([&] { return Now() >= start + 10000; }));
  }
  EXPECT_EQ(board.ButtonReads(), reads) << "a second hold is not watched";
  EXPECT_EQ(sound.Tones().size(), 2u);
  board.ClearButtonScript();

  // Through the other state (the pass stops the ended watch safely), then back to the error.
  if (c.raidInfo) {
    SetRaidInfo(*c.raidInfo);
  } else {
    DeleteKey(MakerTree::WendrickKey.orvika.View());
  }
  Pass();
  EXPECT_EQ(SnoozeButtonRunning, 0u);
  EXPECT_FALSE(service->SnoozeButtonHandle);
  EXPECT_EQ(SnoozePressed, 0u);

  SetRaidInfo(0x202);
  board.ClearWrites();
  Pass();
  EXPECT_EQ(NowRunning(), kAlarm);
  EXPECT_EQ(board.WritesByPass(), kDiskTwoOnly) << "steady again until the next accepted hold";
  {
    Ticker ticker(clock, 20ms);
    board.ScriptButton(0, 51);
    ASSERT_TRUE(eventually([&] { return service->SnoozeButtonHandle->finished(); }));
  }
  EXPECT_EQ(sound.Tones().size(), 4u);
  EXPECT_EQ(SnoozePressed, 1u);
}

const RewatchCase kRewatchCases[] = {{"Rebuild", 0x4}, {"Normal", 0x0}, {"MissingKey", std::nullopt}};
INSTANTIATE_TEST_SUITE_P(Through, Rewatch, ::testing::ValuesIn(kRewatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
