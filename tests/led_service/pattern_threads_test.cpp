// The pattern threads over a recording board and sound backend on the fake clock: the LED
// patterns' pin order and steps, the two alarm loops and their snooze and gate, and the silence
// button's hold, acknowledgement and stop.
#include "led_service/pattern_threads.h"

#include <algorithm>
#include <future>
#include <ostream>
#include <utility>

#include "led_pattern_fixture.h"

namespace {

using namespace led_test;
using HandleField = std::unique_ptr<platform::Thread> CLedCtrlSvs::*;
using Step = std::vector<std::pair<int, int>>;  // the pin writes of one 500 ms step

constexpr DWORD kAlarmRepeatMs = 301000;  // 301 sleeps of 1000 ms

// ---- LED patterns ----------------------------------------------------------------------------

struct LedPatternCase {
  // A case names the thread body, its run flag, the service's handle member and the mask put in
  // FailedDiskMask.
  const char* name;
  void (*body)();
  std::atomic<DWORD>* runFlag;
  HandleField handle;
  DWORD mask;
  std::vector<Step> cycle;
  std::array<int, 4> leftAfterStop;  // levels of pins 74 to 77
};

void PrintTo(const LedPatternCase& c, std::ostream* os) { *os << c.name; }

class LedPattern : public PatternTest, public ::testing::WithParamInterface<LedPatternCase> {};

TEST_P(LedPattern, DarkensAllThenRepeatsItsStepsEvery500MsAndStopsAtACycleEnd) {
  const LedPatternCase& c = GetParam();
  // Set before the start so the first cycle already sees it.
  FailedDiskMask = c.mask;
  std::size_t cycleWrites = 0;
  // Writes per cycle: 2 steps of 2 for the failed disks, 2 of 4 for all four, 4 of 2 for the
  // chase.
  for (const Step& step : c.cycle) cycleWrites += step.size();
  {
    Ticker ticker(clock, 100ms);
    StartPatternThread(*c.runFlag, service.get()->*c.handle, c.body);
    // Four darkening writes plus three whole cycles, e.g. 4 + 3 * 8 = 28 for AllFourBlink.
    ASSERT_TRUE(eventually([&] { return board.WritesByThreads().size() >= 4 + 3 * cycleWrites; }));
    StopPatternThread(*c.runFlag, service.get()->*c.handle);
  }
  EXPECT_EQ(*c.runFlag, 0u);
  EXPECT_FALSE(service.get()->*c.handle);

  const auto writes = board.WritesByThreads();
  // Everything after the darkening must be whole cycles.
  ASSERT_EQ((writes.size() - 4) % cycleWrites, 0u) << "a stop ends the thread at the end of a cycle";
  // The darkening writes 1 to pins 74 to 77 in order before any step.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(writes[i].pin, 74 + i);
    EXPECT_EQ(writes[i].value, 1);
  }
  // Walk the cycles step by step: each step's writes in order, each step at least 500 ms after
  // the one before (the first after the darkening).
  std::size_t at = 4;
  // The first step is timed from the last darkening write.
  std::uint64_t previous = writes[3].ms;
  while (at < writes.size()) {
    for (const Step& step : c.cycle) {
      ASSERT_LE(at + step.size(), writes.size());
      // Only a step's first write is timed; its other writes may follow at once.
      EXPECT_GE(writes[at].ms, previous + 500) << "write " << at;
      previous = writes[at].ms;
      for (const auto& [pin, value] : step) {
        EXPECT_EQ(std::make_pair(writes[at].pin, writes[at].value), std::make_pair(pin, value)) << "write " << at;
        ++at;
      }
    }
  }
  // A stop at a cycle end leaves the levels of the last step.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(board.Level(74 + i), c.leftAfterStop[i]) << "pin " << 74 + i;
}

// The failed-disk mask gives pins 74 and 76; the chase moves one pin per step, writing 1 to the
// pin it leaves and 0 to the next, so a cycle ends with 77 at 0.
const LedPatternCase kLedPatternCases[] = {
    {"FailedDisksOneAndThreeBlink", FailedDiskBlinkThread, &FailedDiskBlinkRunning, &CLedCtrlSvs::FailedDiskBlinkHandle,
     0x20 | 0x2000, {{{74, 0}, {76, 0}}, {{74, 1}, {76, 1}}}, {1, 1, 1, 1}},
    {"AllFourBlink", AllLedBlinkThread, &AllLedBlinkRunning, &CLedCtrlSvs::AllLedBlinkHandle, 0,
     {{{74, 0}, {75, 0}, {76, 0}, {77, 0}}, {{74, 1}, {75, 1}, {76, 1}, {77, 1}}}, {1, 1, 1, 1}},
    {"RebuildChaseLeavesDiskFourLit", RebuildChaseThread, &RebuildChaseRunning, &CLedCtrlSvs::RebuildChaseHandle, 0,
     {{{77, 1}, {74, 0}}, {{74, 1}, {75, 0}}, {{75, 1}, {76, 0}}, {{76, 1}, {77, 0}}}, {1, 1, 1, 0}},
};
// Each instance is named by its case's name field.
INSTANTIATE_TEST_SUITE_P(Patterns, LedPattern, ::testing::ValuesIn(kLedPatternCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatternTest, FailedDiskBlinkTakesANewMaskAtTheNextCycle) {
  FailedDiskMask = 0x20;
  {
    Ticker ticker(clock, 100ms);
    StartPatternThread(FailedDiskBlinkRunning, service->FailedDiskBlinkHandle, FailedDiskBlinkThread);
    // Five writes: the darkening and the first write of an old-mask cycle.
    ASSERT_TRUE(eventually([&] { return board.WritesByThreads().size() >= 5; }));  // disk 1 lit
    // Changed mid-cycle; the new mask is expected to blink pins 75 and 77.
    FailedDiskMask = 0x200 | 0x20000;
    ASSERT_TRUE(eventually([&] {
      const auto w = board.WritesByThreads();
      // Counting the darkening write, six writes to pin 77 mean at least two whole new-mask
      // cycles.
      return std::count_if(w.begin(), w.end(), [](const auto& x) { return x.pin == 77; }) >= 6;
    }));
    StopPatternThread(FailedDiskBlinkRunning, service->FailedDiskBlinkHandle);
  }
  // After the darkening: whole cycles of the old mask, then only whole cycles of the new one.
  const auto writes = board.WritesByThreads();
  std::vector<std::pair<int, int>> seen;
  for (std::size_t i = 4; i < writes.size(); ++i) seen.emplace_back(writes[i].pin, writes[i].value);
  const std::vector<std::pair<int, int>> oldCycle = {{74, 0}, {74, 1}};
  const std::vector<std::pair<int, int>> newCycle = {{75, 0}, {77, 0}, {75, 1}, {77, 1}};
  std::size_t at = 0, oldCycles = 0, newCycles = 0;
  // Leading whole old-mask cycles, then whole new-mask cycles; anything left over would be a mixed
  // cycle.
  while (at + 2 <= seen.size() && std::equal(oldCycle.begin(), oldCycle.end(), seen.begin() + at)) {
    at += 2;
    ++oldCycles;
  }
  while (at + 4 <= seen.size() && std::equal(newCycle.begin(), newCycle.end(), seen.begin() + at)) {
    at += 4;
    ++newCycles;
  }
  EXPECT_GE(oldCycles, 1u);
  EXPECT_GE(newCycles, 1u);
  EXPECT_EQ(at, seen.size()) << "a cycle mixed the two masks";
}

// ---- Alarm loops -----------------------------------------------------------------------------

// The RAID alarm under a snooze copy that starts at `initial`; when `snoozeFor` is set, the copy
// is 1 from `snoozeAt` for that long (after the first sound, when there is one) and -1 afterwards.
struct RaidBeepCase {
  const char* name;
  DWORD initial;
  bool soundAtStart;
  // Milliseconds after the start when the copy becomes 1; unset means no snooze during the run.
  std::optional<std::uint64_t> snoozeAt;
  std::uint64_t snoozeFor = 0;
};

void PrintTo(const RaidBeepCase& c, std::ostream* os) { *os << c.name; }

class RaidBeep : public PatternTest, public ::testing::WithParamInterface<RaidBeepCase> {};

TEST_P(RaidBeep, SoundsFirstOnlyWhenNotSnoozedThenAfter301SleepsOutsideASnooze) {
  const RaidBeepCase& c = GetParam();
  RaidSnoozeType = c.initial;
  const std::uint64_t start = Now();
  std::uint64_t quietUntil = start;  // no repeat may come before this
  {
    Ticker ticker(clock, 1000ms);
    StartPatternThread(RaidBeepRunning, service->RaidBeepHandle, RaidBeepThread);
    if (c.snoozeAt) {
      ASSERT_TRUE(eventually([&] { return Now() >= start + *c.snoozeAt; }));
      RaidSnoozeType = 1;
      const std::uint64_t snoozed = Now();
      ASSERT_TRUE(eventually([&] { return Now() >= snoozed + c.snoozeFor; }));
      // No sound may start at or after the moment the snooze began.
      EXPECT_TRUE(sound.TimesOf(kRaidAlarmFile).empty() || sound.TimesOf(kRaidAlarmFile).back() < snoozed)
          << "silent while snoozed";
      quietUntil = Now();
      RaidSnoozeType = kSnoozeOff;
    } else if (c.initial == 0 || c.initial == 1) {
      ASSERT_TRUE(eventually([&] { return Now() >= start + 3 * kAlarmRepeatMs; }));
      EXPECT_TRUE(sound.TimesOf(kRaidAlarmFile).empty()) << "silent while snoozed";
      quietUntil = Now();
      RaidSnoozeType = kSnoozeOff;
    }
    // Two more sounds show the loop repeating after any snooze.
    const std::size_t before = sound.TimesOf(kRaidAlarmFile).size();
    ASSERT_TRUE(eventually([&] { return sound.TimesOf(kRaidAlarmFile).size() >= before + 2; }));
    StopPatternThread(RaidBeepRunning, service->RaidBeepHandle);
  }

  const auto times = sound.TimesOf(kRaidAlarmFile);
  if (c.soundAtStart) {
    EXPECT_LT(times.front(), start + kAlarmRepeatMs) << "a first sound before any sleep";
  } else {
    // e.g. StartedSnoozedTypeOne lifts the snooze no earlier than 903000 ms, so its first sound
    // comes no earlier than 1204000 ms.
    EXPECT_GE(times.front(), std::max(quietUntil, start) + kAlarmRepeatMs);
  }
  // A sound before the snooze's end is followed at least a period after that end, not just after
  // the sound.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i], times[i - 1] + kAlarmRepeatMs) << "sound " << i;
    if (times[i - 1] < quietUntil) {
      EXPECT_GE(times[i], quietUntil + kAlarmRepeatMs) << "a snooze sets the count back";
    }
  }
}

// SnoozeBetweenSounds snoozes from 200000 ms for 100000 ms, just before the repeat due at 301000,
// which then moves to a period after the snooze.
const RaidBeepCase kRaidBeepCases[] = {
    {"NotSnoozed", kSnoozeOff, true, std::nullopt, 0},
    {"CopyTwoStartsSilentThenRepeats", 2, false, std::nullopt, 0},
    {"StartedSnoozedTypeOne", 1, false, std::nullopt, 0},
    {"StartedSnoozedTypeZero", 0, false, std::nullopt, 0},
    {"SnoozeBetweenSoundsSetsTheCountBack", kSnoozeOff, true, 200000, 100000},
};
INSTANTIATE_TEST_SUITE_P(Snooze, RaidBeep, ::testing::ValuesIn(kRaidBeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SysErrGateCase {
  const char* name;
  // Written to RaidBeepRunning, SystemErrorPresent, BackPanelFault and MonitorSnoozeType before
  // the start.
  DWORD raidBeepRunning, systemError, backPanelFault, snooze;
  bool soundAtStart, repeats;
};

void PrintTo(const SysErrGateCase& c, std::ostream* os) { *os << c.name; }

class SysErrGate : public PatternTest, public ::testing::WithParamInterface<SysErrGateCase> {};

TEST_P(SysErrGate, SoundsOnlyWhileTheGateIsOpenAndNotSnoozed) {
  const SysErrGateCase& c = GetParam();
  RaidBeepRunning = c.raidBeepRunning;  // a flag alone; no RAID alarm thread runs
  SystemErrorPresent = c.systemError;
  BackPanelFault = c.backPanelFault;
  MonitorSnoozeType = c.snooze;
  RaidSnoozeType = 1;  // must not count for this alarm
  const std::uint64_t start = Now();
  {
    Ticker ticker(clock, 1000ms);
    StartPatternThread(SysErrBeepRunning, service->SysErrBeepHandle, SysErrBeepThread);
    // A silent thread shows no progress: give it four repeats' worth of the clock.
    const std::size_t expected = (c.soundAtStart ? 1 : 0) + (c.repeats ? 1 : 0);
    ASSERT_TRUE(eventually([&] {
      return expected ? sound.TimesOf(kSysAlarmFile).size() >= expected : Now() >= start + 4 * kAlarmRepeatMs;
    }));
    StopPatternThread(SysErrBeepRunning, service->SysErrBeepHandle);
  }
  const auto times = sound.TimesOf(kSysAlarmFile);
  // This loop never plays the RAID file.
  EXPECT_EQ(sound.TimesOf(kRaidAlarmFile).size(), 0u);
  // A sound within the first period is the one at the start.
  const bool atStart = !times.empty() && times.front() < start + kAlarmRepeatMs;
  EXPECT_EQ(atStart, c.soundAtStart);
  EXPECT_EQ(times.size() > (atStart ? 1u : 0u), c.repeats) << times.size() << " sounds";
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1] + kAlarmRepeatMs);
}

// Open only with the RAID flag 0, a system error and no back-panel fault; copy 1 silences it, and
// copy 2 drops only the sound at the start.
const SysErrGateCase kSysErrGateCases[] = {
    {"GateOpen", 0, 1, 0, kSnoozeOff, true, true},
    {"GateOpenCopyTwo", 0, 1, 0, 2, false, true},
    {"Snoozed", 0, 1, 0, 1, false, false},
    {"RaidAlarmRuns", 1, 1, 0, kSnoozeOff, false, false},
    {"NoSystemError", 0, 0, 0, kSnoozeOff, false, false},
    {"BackPanelFault", 0, 1, 1, kSnoozeOff, false, false},
};
INSTANTIATE_TEST_SUITE_P(Gate, SysErrGate, ::testing::ValuesIn(kSysErrGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Silence button --------------------------------------------------------------------------

struct ButtonCase {
  const char* name;
  std::vector<std::pair<int, int>> script;  // {level, reads}
  // Whether LcdConfigKey exists; a hold is accepted either way, but only an existing key receives
  // the snooze.
  bool configKey;
  bool accepted;
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class SilenceButton : public PatternTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(SilenceButton, AcceptsOnlyAHoldOf51PressedReads) {
  const ButtonCase& c = GetParam();
  if (!c.configKey) DeleteKey(foundation::MakerTree::LcdConfigKey.View());
  std::size_t scripted = 0;
  // Scripts run in order with level 0 as the held level; scripted is the total reads they answer.
  for (const auto& [level, reads] : c.script) {
    board.ScriptButton(level, reads);
    scripted += reads;
  }
  Ticker ticker(clock, 20ms);
  StartPatternThread(SnoozeButtonRunning, service->SnoozeButtonHandle, SnoozeButtonThread);

  if (c.accepted) {
    ASSERT_TRUE(eventually([&] { return service->SnoozeButtonHandle->finished(); }));
    EXPECT_EQ(SnoozeButtonRunning, 1u) << "ends by itself with its flag still set";
    EXPECT_EQ(SnoozePressed, 1u);
    const auto tones = sound.Tones();
    // The acknowledgement: two 50 ms tones at 1975, the second at least 50 ms after the first.
    ASSERT_EQ(tones.size(), 2u);
    for (const auto& tone : tones) {
      EXPECT_EQ(tone.duration, 50u);
      EXPECT_EQ(tone.frequency, 1975u);
    }
    EXPECT_GE(tones[1].ms, tones[0].ms + 50);
    const auto pressed = board.PressedReads();
    ASSERT_GE(pressed.size(), 51u);
    // pressed[size - 51] is the accepted hold's first read: index 0 for HoldOf51Reads, 30 for
    // ShortHoldThenAFullOne.
    EXPECT_GE(tones[0].ms, pressed[pressed.size() - 51] + 4900) << "about 5 s of holding";
    // Reads equal the scripted count: reading stops as soon as the hold is accepted.
    EXPECT_EQ(board.ButtonReads(), scripted) << "no read after the accepted hold";
    if (c.configKey) {
      EXPECT_EQ(GetDword(foundation::MakerTree::LcdConfigKey.View(), L"LedSnoozeType"), 1u);
    } else {
      EXPECT_FALSE(foundation::RegHandle::KeyExistsAt(foundation::HKEY_LOCAL_MACHINE,
                                                       foundation::MakerTree::LcdConfigKey.View(), L""))
          << "no key is created";
    }
    // The stop of a thread that has ended by itself returns at once and clears its flag.
    StopPatternThread(SnoozeButtonRunning, service->SnoozeButtonHandle);
    EXPECT_EQ(SnoozeButtonRunning, 0u);
    EXPECT_FALSE(service->SnoozeButtonHandle);
  } else {
    // A rejected watch keeps reading; 20 reads past the script it has neither ended nor
    // acknowledged.
    ASSERT_TRUE(eventually([&] { return board.ButtonReads() >= scripted + 20; }));
    EXPECT_FALSE(service->SnoozeButtonHandle->finished());
    EXPECT_EQ(SnoozePressed, 0u);
    EXPECT_TRUE(sound.Tones().empty());
    EXPECT_EQ(GetDword(foundation::MakerTree::LcdConfigKey.View(), L"LedSnoozeType"), std::nullopt);
  }
}

// 50 reads fall one short, two 30-read holds split by a release do not add up, and a full hold
// after a release counts.
const ButtonCase kButtonCases[] = {
    {"HoldOf51Reads", {{0, 51}}, true, true},
    {"HoldAcceptedWithoutTheConfigKey", {{0, 51}}, false, true},
    {"HoldOf50ReadsThenRelease", {{0, 50}, {1, 1}}, true, false},
    {"FourSecondHold", {{0, 41}, {1, 1}}, true, false},
    {"TwoShortHoldsDoNotAddUp", {{0, 30}, {1, 1}, {0, 30}, {1, 1}}, true, false},
    {"ShortHoldThenAFullOne", {{0, 30}, {1, 2}, {0, 51}}, true, true},
};
INSTANTIATE_TEST_SUITE_P(Holds, SilenceButton, ::testing::ValuesIn(kButtonCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatternTest, WithoutTheBoardLibraryTheButtonWatchRunsUntilStoppedAndNeverAccepts) {
  // LedCtrlInstance points at a local default-constructed QM7LEDCtrl, and the scripted board is
  // never read.
  QM7LEDCtrl unbound;
  LedCtrlInstance = &unbound;
  board.ScriptButton(0, 200);
  {
    Ticker ticker(clock, 50ms);
    const std::uint64_t start = Now();
    StartPatternThread(SnoozeButtonRunning, service->SnoozeButtonHandle, SnoozeButtonThread);
    // 20000 ms of clock pass without acceptance; the thread still has to be stopped.
    ASSERT_TRUE(eventually([&] { return Now() >= start + 20000; }));
    EXPECT_FALSE(service->SnoozeButtonHandle->finished());
    StopPatternThread(SnoozeButtonRunning, service->SnoozeButtonHandle);
  }
  EXPECT_EQ(board.ButtonReads(), 0u);
  EXPECT_EQ(SnoozePressed, 0u);
  EXPECT_TRUE(sound.Tones().empty());
  EXPECT_EQ(GetDword(foundation::MakerTree::LcdConfigKey.View(), L"LedSnoozeType"), std::nullopt);
}

// A stop during a hold waits for the hold to end: the thread has sounded and written its snooze
// before the stopper goes on (and may release the board or the sound lock).
TEST_F(PatternTest, StopDuringAHoldReturnsOnlyAfterTheAcknowledgement) {
  board.ScriptButton(0, 51);
  Ticker ticker(clock, 20ms);
  StartPatternThread(SnoozeButtonRunning, service->SnoozeButtonHandle, SnoozeButtonThread);
  // Ten pressed reads put the stop in the middle of the 51-read hold.
  ASSERT_TRUE(eventually([&] { return board.PressedReads().size() >= 10; }));
  // The stop runs on its own thread and records the tones and SnoozePressed the moment it returns.
  auto stopped = std::async(std::launch::async, [this] {
    StopPatternThread(SnoozeButtonRunning, service->SnoozeButtonHandle);
    return std::make_pair(sound.Tones().size(), SnoozePressed.load());
  });
  // kPatience bounds the wait, so a stop that never returns fails instead of hanging.
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  // Both tones and the snooze were done before the stop returned, and the hold ran all 51 reads.
  EXPECT_EQ(stopped.get(), std::make_pair(std::size_t{2}, DWORD{1}));
  EXPECT_EQ(board.PressedReads().size(), 51u);
  EXPECT_FALSE(service->SnoozeButtonHandle);
  EXPECT_EQ(GetDword(foundation::MakerTree::LcdConfigKey.View(), L"LedSnoozeType"), 1u);
}

TEST_F(PatternTest, AThreadThatCouldNotStartIsNotStartedAgainAndItsStopReturnsAtOnce) {
  RebuildChaseRunning = 1;  // as a failed start leaves it
  // With the flag already set the start creates no thread, so the handle stays empty.
  StartPatternThread(RebuildChaseRunning, service->RebuildChaseHandle, RebuildChaseThread);
  EXPECT_FALSE(service->RebuildChaseHandle);
  // With no handle the stop returns at once and still clears the flag.
  StopPatternThread(RebuildChaseRunning, service->RebuildChaseHandle);
  EXPECT_EQ(RebuildChaseRunning, 0u);
  // No pin was written.
  EXPECT_TRUE(board.Writes().empty());
}

}  // namespace
