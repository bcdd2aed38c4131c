// CheckForUpdates and the worker on the fake clock: when a search is due, what it leaves under
// "WebUIConfig", and the worker's first search after each start.
#include "update_service/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/maker_tree.h"
#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "platform/update_search.h"
#include "temp_machine.h"
#include "update_service/web_ctrl_svs.h"
#include "update_service/work_thread.h"

namespace {

namespace registry = platform::registry;
namespace updates = platform::updates;
using platform::DWORD;
using namespace std::chrono_literals;

// A Saturday in June, far from any change of daylight saving.
const auto kStart = std::chrono::sys_days{std::chrono::year{2024} / 6 / 15} + 10h + 30min;

// Copies the record's bytes into a vector so it compares directly with what Get reads back from
// the registry.
std::vector<unsigned char> Bytes(const LastUpdateCheckRecord& record) { return {record.begin(), record.end()}; }

// The record as the service writes it for a moment of the clock.
LastUpdateCheckRecord RecordAt(std::chrono::system_clock::time_point when) {
  // Goes through time_t and the local zone, so the expected bytes match what CheckForUpdates
  // stores for the same fake-clock reading; to_time_t drops any fraction of a second.
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  return MakeLastUpdateCheck(localtime_r(&t, &local));
}

// Eight 16-bit fields: year, month, day of week, day, hour, minute, second, milliseconds.
std::vector<unsigned char> Fields(std::initializer_list<unsigned> fields) {
  std::vector<unsigned char> bytes;
  // Each field is stored low byte first in two bytes: 2024 (0x07E8) becomes 0xE8, 0x07, and
  // Fields({1, 0}) gives the four bytes of a DWORD 1.
  for (unsigned f : fields) bytes.insert(bytes.end(), {static_cast<unsigned char>(f), static_cast<unsigned char>(f >> 8)});
  return bytes;
}

// Each test gets its own machine and a fake clock that stays installed for the fixture's lifetime,
// so the code under test reads kStart until a test moves the clock.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::app::set_bitness(platform::app::Bitness::k32);
    clock.set_wall(kStart);
    // With the probe key present, the service writes under the key that Config() names with its
    // default argument; OnTheSecondMakersTreeEverythingGoesToItsKey deletes it to get the other
    // key.
    MakeKey(foundation::MakerTree::MakerProbeKey.View());
    // Without this key nothing can be stored, and every call searches;
    // WithoutTheKeyEveryCallSearchesAndNothingIsStored depends on that.
    MakeKey(Config());
  }

  static std::wstring Config(bool orvika = true) {
    return std::wstring(foundation::MakerTree::WebUIConfigKey.Choose(orvika));
  }
  static void MakeKey(std::wstring_view path) {
    registry::Key key;
    // A fatal assertion inside a void helper returns only from the helper, so a failed set-up is
    // reported but the test body still runs.
    ASSERT_EQ(registry::create_key(registry::Root::kLocalMachine, path,
                                   registry::kKeyAllAccess | registry::kKeyWow64_64Key, key, nullptr),
              platform::kErrorSuccess);
  }
  static void Put(std::wstring_view name, DWORD type, const std::vector<unsigned char>& data, bool orvika = true) {
    ASSERT_EQ(registry::set_value_at(registry::Root::kLocalMachine, Config(orvika), registry::kKeyAllAccess, name,
                                     type, data.data(), static_cast<DWORD>(data.size())),
              platform::kErrorSuccess);
  }
  static void PutDword(std::wstring_view name, DWORD value) {
    // The value is written low byte first, so 9 is stored as 09 00 00 00.
    Put(name, registry::kRegDword, {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)});
  }
  // The stored bytes, or nothing when the value is missing.
  static std::optional<std::vector<unsigned char>> Get(std::wstring_view name, bool orvika = true) {
    // 64 bytes is enough for every value these tests store; the largest is the 20-byte case.
    std::vector<unsigned char> data(64);
    DWORD size = static_cast<DWORD>(data.size());
    if (registry::query_value_at(registry::Root::kLocalMachine, Config(orvika), registry::kKeyRead, name, nullptr,
                                 data.data(), &size) != platform::kErrorSuccess) {
      return std::nullopt;
    }
    // The query leaves the stored length in size, so an empty value comes back as an empty vector,
    // which is distinct from nullopt for a missing value.
    data.resize(size);
    return data;
  }
  static std::optional<DWORD> GetDword(std::wstring_view name) {
    const auto data = Get(name);
    // A value that is not exactly four bytes counts as absent, so a wrong-sized value fails the
    // EXPECT in the same way as a missing one.
    if (!data || data->size() != 4) return std::nullopt;
    return static_cast<DWORD>((*data)[0] | (*data)[1] << 8 | (*data)[2] << 16 | (*data)[3] << 24);
  }
  static void Source(const updates::UpdateSource& source) {
    ASSERT_EQ(updates::save_update_source(source), platform::kErrorSuccess);
  }
  // Each search that the simulated source runs adds one entry to the log, so the count shows how
  // many calls actually searched.
  static std::size_t Searches() { return updates::load_search_log().size(); }

  testing_support::TempMachine machine;
  platform::time::FakeClock clock;
  // Declared after clock so the clock is built before this member refers to it and destroyed after
  // it.
  platform::time::ScopedFakeClock installedClock{clock};
};

// ---- When a search is due -------------------------------------------------------------------

struct DueCase {
  const char* name;
  // At most one of age and raw is set in the table; if both were set, raw would overwrite the
  // record written from age.
  std::optional<std::chrono::seconds> age;         // a record the service wrote this long ago
  std::optional<std::vector<unsigned char>> raw;   // else these bytes as REG_BINARY (else no value)
  // Whether CheckForUpdates should run a search for this stored value.
  bool searches;
};

// Makes failure output show the case name instead of dumping the struct's fields.
void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class SearchDue : public UpdateCheck, public ::testing::WithParamInterface<DueCase> {};

TEST_P(SearchDue, FollowsTheStoredMoment) {
  const DueCase& c = GetParam();
  if (c.age) Put(L"LastUpdateCheck", registry::kRegBinary, Bytes(RecordAt(kStart - *c.age)));
  if (c.raw) Put(L"LastUpdateCheck", registry::kRegBinary, *c.raw);
  // 9 is a marker: a search stores the number of updates found (0 here, since no source is set),
  // and a skipped search must leave the 9 in place.
  PutDword(L"UpdateNum", 9);
  const auto before = Get(L"LastUpdateCheck");

  CheckForUpdates();

  EXPECT_EQ(Searches(), c.searches ? 1u : 0u);
  if (c.searches) {
    EXPECT_EQ(GetDword(L"UpdateNum"), 0u);
    // The fake clock does not move during the call, so the new record is exactly RecordAt(kStart).
    EXPECT_EQ(Get(L"LastUpdateCheck"), Bytes(RecordAt(kStart))) << "a fresh 16-byte record replaces it";
  } else {
    EXPECT_EQ(GetDword(L"UpdateNum"), 9u) << "nothing is touched";
    EXPECT_EQ(Get(L"LastUpdateCheck"), before);
  }
}

// The cutoff is inclusive: a record 86399 s old is not yet due, while one 86400 s old is. A record
// dated in the future blocks the search, however far ahead it is, as FarFutureYear shows. Values
// that are empty, the wrong size or impossible as dates count as no record at all.
const DueCase kDueCases[] = {
    {"NoValue", std::nullopt, std::nullopt, true},
    {"JustWritten", 0s, std::nullopt, false},
    {"OneSecondShortOfADay", 86399s, std::nullopt, false},
    {"ExactlyADay", 86400s, std::nullopt, true},
    {"Weeks", 86400s * 30, std::nullopt, true},
    {"AnHourAhead", -3600s, std::nullopt, false},
    {"MoreThanADayAhead", -86400s * 3, std::nullopt, false},
    {"AllZeros", std::nullopt, std::vector<unsigned char>(16, 0), true},
    {"YearBelow1900", std::nullopt, Fields({1899, 6, 0, 15, 10, 0, 0, 0}), true},
    {"EmptyValue", std::nullopt, std::vector<unsigned char>{}, true},
    {"LongerThan16Bytes", std::nullopt, [] { auto b = Bytes(RecordAt(kStart)); b.resize(20); return b; }(), true},
    {"FarFutureYear", std::nullopt, Fields({9999, 1, 0, 1, 0, 0, 0, 0}), false},
    // Fields out of range are no real moment: as good as none.
    {"MonthZero", std::nullopt, Fields({2024, 0, 0, 15, 10, 0, 0, 0}), true},
    {"MonthThirteen", std::nullopt, Fields({2024, 13, 0, 15, 10, 0, 0, 0}), true},
    {"DayZero", std::nullopt, Fields({2024, 6, 0, 0, 10, 0, 0, 0}), true},
    {"DayThirtyTwo", std::nullopt, Fields({2024, 6, 0, 32, 10, 0, 0, 0}), true},
    {"FebruaryThirtieth", std::nullopt, Fields({2024, 2, 0, 30, 10, 0, 0, 0}), true},
    {"Hour24", std::nullopt, Fields({2024, 6, 0, 15, 24, 0, 0, 0}), true},
    {"Minute60", std::nullopt, Fields({2024, 6, 0, 15, 10, 60, 0, 0}), true},
    {"Second60", std::nullopt, Fields({2024, 6, 0, 15, 10, 0, 60, 0}), true},
    {"AllOnes", std::nullopt, std::vector<unsigned char>(16, 0xFF), true},
    // Only year, month, day, hour, minute and second count.
    {"OddDayOfWeekAndMilliseconds", std::nullopt, Fields({2024, 6, 9, 15, 10, 30, 0, 9999}), false},
};
// Test names come from each case's name, so every name must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(StoredMoments, SearchDue, ::testing::ValuesIn(kDueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheck, LeapDayIsARealMoment) {
  const auto now = std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 12h;
  const auto leapDay = Bytes(RecordAt(now - 1h));
  // Bytes 2 and 6 are the low bytes of the month and day fields; the test skips when the local
  // zone moves this UTC moment off 29 February.
  if (leapDay[2] != 2 || leapDay[6] != 29) GTEST_SKIP() << "the local zone puts this moment on another day";
  Put(L"LastUpdateCheck", registry::kRegBinary, leapDay);
  // The clock is set only after the record is built, so the record is one hour old and no search
  // is due.
  clock.set_wall(now);
  CheckForUpdates();
  EXPECT_EQ(Searches(), 0u);
  EXPECT_EQ(Get(L"LastUpdateCheck"), leapDay);
}

TEST_F(UpdateCheck, TheRecordHoldsTheLocalDateAndTime) {
  CheckForUpdates();
  const std::time_t t = std::chrono::system_clock::to_time_t(kStart);
  std::tm local{};
  ASSERT_TRUE(localtime_r(&t, &local));
  // The expected record is built from struct tm: the year plus 1900, the month plus 1, the weekday
  // as the third field and milliseconds always 0.
  EXPECT_EQ(Get(L"LastUpdateCheck"),
            Fields({static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_wday), static_cast<unsigned>(local.tm_mday),
                    static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                    static_cast<unsigned>(local.tm_sec), 0}));
  // A null time gives an all-zero record instead of failing.
  EXPECT_EQ(MakeLastUpdateCheck(nullptr), LastUpdateCheckRecord{});
}

TEST_F(UpdateCheck, SearchesAgainOnlyADayAfterTheLastSearchEnded) {
  // No value is stored yet, so this call searches and stamps kStart.
  CheckForUpdates();
  clock.advance(86399s);
  CheckForUpdates();
  EXPECT_EQ(Searches(), 1u);
  clock.advance(1s);
  CheckForUpdates();
  EXPECT_EQ(Searches(), 2u);
}

// ---- What a search leaves --------------------------------------------------------------------

struct ResultCase {
  const char* name;
  updates::UpdateSource source;
  std::optional<DWORD> updateNum;  // nothing: absent
  std::optional<DWORD> reqReboot;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class SearchResults : public UpdateCheck, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(SearchResults, LeaveCountRebootAndAFreshMoment) {
  const ResultCase& c = GetParam();
  Source(c.source);
  PutDword(L"UpdateNum", 9);
  PutDword(L"ReqReboot", 9);
  // A record two days old makes the search due in every case.
  Put(L"LastUpdateCheck", registry::kRegBinary, Bytes(RecordAt(kStart - 86400s * 2)));

  CheckForUpdates();

  // An expected nullopt means that after a failed step the 9 markers are gone, not kept.
  EXPECT_EQ(GetDword(L"UpdateNum"), c.updateNum);
  EXPECT_EQ(GetDword(L"ReqReboot"), c.reqReboot);
  // The moment is refreshed even when a step fails; AFailedSearchIsNotTriedAgainWithinTheDay
  // depends on it.
  EXPECT_EQ(Get(L"LastUpdateCheck"), Bytes(RecordAt(kStart)));
  // Each COM initialization made for the search must be undone by the time CheckForUpdates
  // returns.
  EXPECT_EQ(platform::com::initialize_count(), 0u) << "COM is held for the search only";
}

using R = updates::Readable;
using S = updates::Step;
// Updates whose item, installation behaviour or reboot behaviour cannot be read; they still count
// towards UpdateNum.
const updates::SimulatedUpdate kNoItem{R::kNoItem, 0, ""};
const updates::SimulatedUpdate kNoInstallation{R::kNoInstallationBehavior, 0, ""};
const updates::SimulatedUpdate kNoReboot{R::kNoRebootBehavior, 0, ""};
updates::SimulatedUpdate Reboot(std::int32_t behaviour) { return {R::kYes, behaviour, ""}; }
// A source whose given step fails with E_FAIL while still holding one update, so every
// update-count value seen in these cases must come from a search that succeeded.
updates::UpdateSource Failing(S step) { return {0, updates::Failure{step, platform::com::kEFail}, {Reboot(1)}}; }

// UpdateNum is the number of updates found, readable or not. ReqReboot takes the first readable
// behaviour, and any value other than 1 or 2 becomes 0: {7, 1} gives 0, {unreadable, 2} gives 2,
// and {0, 1, 2} gives 0.
const ResultCase kResultCases[] = {
    {"NoUpdate", {}, 0u, 0u},
    {"FirstOfZeroOneTwoDecides", {0, std::nullopt, {Reboot(0), Reboot(1), Reboot(2)}}, 3u, 0u},
    {"AlwaysRequiresReboot", {0, std::nullopt, {Reboot(1), Reboot(0)}}, 2u, 1u},
    {"CanRequestReboot", {0, std::nullopt, {Reboot(2)}}, 1u, 2u},
    {"UnreadableInstallationThenTwo", {0, std::nullopt, {kNoInstallation, Reboot(2)}}, 2u, 2u},
    {"UnreadableItemThenOne", {0, std::nullopt, {kNoItem, Reboot(1)}}, 2u, 1u},
    {"UnreadableRebootThenTwo", {0, std::nullopt, {kNoReboot, Reboot(2)}}, 2u, 2u},
    {"NoneReadable", {0, std::nullopt, {kNoItem, kNoInstallation, kNoReboot}}, 3u, 0u},
    {"OtherBehaviourCountsAsNever", {0, std::nullopt, {Reboot(7), Reboot(1)}}, 2u, 0u},
    {"NegativeBehaviourCountsAsNever", {0, std::nullopt, {Reboot(-1)}}, 1u, 0u},
    {"SessionFails", Failing(S::kSession), std::nullopt, std::nullopt},
    {"SearcherFails", Failing(S::kSearcher), std::nullopt, std::nullopt},
    {"SearchFails", Failing(S::kSearch), std::nullopt, std::nullopt},
    {"UpdatesFail", Failing(S::kUpdates), std::nullopt, std::nullopt},
    {"CountFails", Failing(S::kCount), std::nullopt, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Sources, SearchResults, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheck, AFailedSearchIsNotTriedAgainWithinTheDay) {
  // The search fails here, but it still stamps the moment, so the working source set an hour later
  // is never searched.
  Source(Failing(S::kSearch));
  CheckForUpdates();
  clock.advance(3600s);
  Source({});
  CheckForUpdates();
  EXPECT_EQ(Searches(), 1u);
  EXPECT_FALSE(Get(L"UpdateNum"));
}

TEST_F(UpdateCheck, WithoutTheKeyEveryCallSearchesAndNothingIsStored) {
  // Deletes the config key made in SetUp, so there is no key to read a record from or write one
  // to.
  ASSERT_EQ(registry::delete_key_tree(registry::Root::kLocalMachine, Config(), 0), platform::kErrorSuccess);
  for (int call = 1; call <= 3; ++call) {
    CheckForUpdates();
    EXPECT_EQ(Searches(), static_cast<std::size_t>(call));
  }
  registry::Key key;
  // The calls must not create the key again.
  EXPECT_EQ(registry::open_key(registry::Root::kLocalMachine, Config(), registry::kKeyRead, key),
            platform::kErrorFileNotFound);
}

TEST_F(UpdateCheck, OnTheSecondMakersTreeEverythingGoesToItsKey) {
  // Deleted in the 64-bit view where SetUp made it, which sends the service to Config(false)
  // instead.
  ASSERT_EQ(registry::delete_key_tree(registry::Root::kLocalMachine, foundation::MakerTree::MakerProbeKey.View(),
                                      registry::kKeyWow64_64Key),
            platform::kErrorSuccess);
  MakeKey(Config(false));
  Source({0, std::nullopt, {Reboot(2)}});
  CheckForUpdates();
  EXPECT_EQ(Get(L"UpdateNum", false), Fields({1, 0}));
  EXPECT_EQ(Get(L"ReqReboot", false), Fields({2, 0}));
  EXPECT_EQ(Get(L"LastUpdateCheck", false), Bytes(RecordAt(kStart)));
  // Nothing is written under the first key, which was left in place by SetUp.
  EXPECT_FALSE(Get(L"UpdateNum", true));
  EXPECT_FALSE(Get(L"LastUpdateCheck", true));
}

// ---- The worker -----------------------------------------------------------------------------

TEST_F(UpdateCheck, WorkerSearchesAtItsFirstWakeWhateverTheStoredMoment) {
  // A record written just now; CheckForUpdates alone would not search for another day.
  Put(L"LastUpdateCheck", registry::kRegBinary, Bytes(RecordAt(kStart)));
  Source({0, std::nullopt, {Reboot(1)}});
  CWorkThread worker;
  ASSERT_TRUE(worker.Start());
  const auto guard = std::chrono::steady_clock::now() + 30s;
  // The worker deletes the stored moment when it starts; the loop waits for that, bounded by 30 s
  // of real time.
  while (Get(L"LastUpdateCheck") == Bytes(RecordAt(kStart)) && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(1ms);
  }
  // Time has not moved, so the worker's first wake has not come yet.
  EXPECT_EQ(Searches(), 0u) << "not before the first wake";
  while (Searches() == 0 && std::chrono::steady_clock::now() < guard) {
    // Moves the fake clock one second per real millisecond until the worker wakes and searches.
    clock.advance(1s);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(Searches(), 1u);
  worker.EndThread(platform::kInfinite);
  EXPECT_EQ(GetDword(L"ReqReboot"), 1u);
  // Ending the thread also clears the handle.
  EXPECT_TRUE(worker.ThreadHandle == nullptr);
}

TEST_F(UpdateCheck, WorkerStoppedBeforeItsFirstWakeHasOnlyDeletedTheMoment) {
  Put(L"LastUpdateCheck", registry::kRegBinary, Bytes(RecordAt(kStart)));
  CWorkThread worker;
  ASSERT_TRUE(worker.Start());
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (Get(L"LastUpdateCheck") && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
  // 59 s of fake time is not yet the worker's first wake.
  clock.advance(59s);
  worker.EndThread(platform::kInfinite);
  EXPECT_FALSE(Get(L"LastUpdateCheck"));
  EXPECT_EQ(Searches(), 0u);
}

// With a null argument there is no stop event to wait on, so the procedure returns 0 at once.
TEST(WorkThreadProc, WithoutAStopEventReturnsAtOnce) { EXPECT_EQ(WorkThreadProc(nullptr), 0u); }

TEST(TolquinProgram, NamesAndDescriptionInCp932) {
  const auto program = TolquinProgram();
  EXPECT_EQ(program.ServiceName, "Tolquin");
  EXPECT_EQ(program.DisplayName, "Vorlane WebUI Control Service");
  EXPECT_EQ(program.DispatchName, "WebCtrlSvs");
  // The description is compared after the same UTF-8 to ANSI conversion, so the check matches the
  // code page's bytes instead of the UTF-8 literal.
  EXPECT_EQ(program.Description, platform::codepage::utf8_to_ansi("Vorlane WebUI Control Serivceに応答します。"));
}

}  // namespace
