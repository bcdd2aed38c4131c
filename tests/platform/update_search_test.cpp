// The update search over the simulated update source: the steps and their failures, the source's
// text format and the search log.
#include "platform/update_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "platform/com.h"
#include "platform/time.h"
#include "temp_machine.h"

namespace {

namespace com = platform::com;
namespace updates = platform::updates;
using com::HRESULT;
using namespace std::chrono_literals;

// COM on the test's thread for the life of the fixture.
class UpdateSearch : public ::testing::Test {
 protected:
  // Each test runs on a single-threaded COM apartment opened here and closed in TearDown, because
  // a session created without it fails with kCoENotInitialized, as the NeedsComOnTheThread test
  // checks.
  void SetUp() override { ASSERT_EQ(com::initialize(com::Apartment::kSingleThreaded), com::kSOk); }
  void TearDown() override { com::uninitialize(); }

  void Save(const updates::UpdateSource& source) { ASSERT_EQ(updates::save_update_source(source), platform::kErrorSuccess); }

  // Session, searcher and search; the first failure's code, or kSOk with `out` set.
  HRESULT Search(std::unique_ptr<com::SearchResult>& out) {
    std::unique_ptr<com::UpdateSession> session;
    // Each step returns early on failure, so the caller gets the first failing step's code and
    // `out` stays empty; only when all three steps succeed does it return the search's own code.
    if (HRESULT hr = com::create_update_session(session); com::failed(hr)) return hr;
    std::unique_ptr<com::UpdateSearcher> searcher;
    if (HRESULT hr = session->create_update_searcher(searcher); com::failed(hr)) return hr;
    return searcher->search(com::kPendingSoftwareCriteria, out);
  }

  // Each test builds its own TempMachine with the fixture, so a test starts with no source saved
  // and an empty search log.
  testing_support::TempMachine machine;
};

// With no saved source the search still succeeds and is logged once with its criteria, but the
// collection is empty, so even index 0 is out of range.
TEST_F(UpdateSearch, WithoutASourceFindsNoUpdate) {
  std::unique_ptr<com::SearchResult> result;
  ASSERT_EQ(Search(result), com::kSOk);
  std::unique_ptr<com::UpdateCollection> found;
  ASSERT_EQ(result->get_updates(found), com::kSOk);
  std::int32_t count = -1;
  ASSERT_EQ(found->get_count(count), com::kSOk);
  EXPECT_EQ(count, 0);
  std::unique_ptr<com::Update> update;
  EXPECT_EQ(found->get_item(0, update), com::kEInvalidArg);
  ASSERT_EQ(updates::load_search_log().size(), 1u);
  EXPECT_EQ(updates::load_search_log()[0].criteria, com::kPendingSoftwareCriteria);
}

TEST_F(UpdateSearch, HandsOutEachUpdateAsReadableAsTheSourceSays) {
  // The fields are the search time in milliseconds, an optional failing step, then each update's
  // readability, reboot behaviour and title; each Readable value other than kYes makes a different
  // later call fail.
  Save({0,
        std::nullopt,
        {{updates::Readable::kYes, 7, "seven"},
         {updates::Readable::kNoItem, 0, ""},
         {updates::Readable::kNoInstallationBehavior, 0, ""},
         {updates::Readable::kNoRebootBehavior, 0, "no reboot"}}});
  std::unique_ptr<com::SearchResult> result;
  ASSERT_EQ(Search(result), com::kSOk);
  std::unique_ptr<com::UpdateCollection> found;
  ASSERT_EQ(result->get_updates(found), com::kSOk);
  std::int32_t count = 0;
  ASSERT_EQ(found->get_count(count), com::kSOk);
  ASSERT_EQ(count, 4);

  std::unique_ptr<com::Update> update;
  std::unique_ptr<com::InstallationBehavior> behavior;
  // reboot starts at -1 so that reading 7 proves the call wrote it.
  std::int32_t reboot = -1;
  ASSERT_EQ(found->get_item(0, update), com::kSOk);
  EXPECT_EQ(update->title(), L"seven");
  ASSERT_EQ(update->get_installation_behavior(behavior), com::kSOk);
  ASSERT_EQ(behavior->get_reboot_behavior(reboot), com::kSOk);
  EXPECT_EQ(reboot, 7);

  EXPECT_EQ(found->get_item(1, update), com::kEFail);
  ASSERT_EQ(found->get_item(2, update), com::kSOk);
  EXPECT_EQ(update->get_installation_behavior(behavior), com::kEFail);
  ASSERT_EQ(found->get_item(3, update), com::kSOk);
  ASSERT_EQ(update->get_installation_behavior(behavior), com::kSOk);
  EXPECT_EQ(behavior->get_reboot_behavior(reboot), com::kEFail);
  // An index outside 0 to count-1 gives kEInvalidArg, unlike kEFail for an item that exists but
  // cannot be read: with count 4, both 4 and -1 are refused.
  EXPECT_EQ(found->get_item(4, update), com::kEInvalidArg);
  EXPECT_EQ(found->get_item(-1, update), com::kEInvalidArg);
}

// Names a step to fail; `searched` sets how many search log entries to expect, 1 when true and 0
// when false.
struct FailureCase {
  const char* name;
  updates::Step step;
  bool searched;  // whether the search itself began (and was logged)
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateSearchFailure : public UpdateSearch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateSearchFailure, StopsAtTheFailingStepWithItsCode) {
  const FailureCase& c = GetParam();
  constexpr HRESULT kCode = com::hresult(0x80240024);
  // The source holds one readable update, so only the injected failure can stop the chain.
  Save({0, updates::Failure{c.step, kCode}, {{updates::Readable::kYes, 1, ""}}});

  std::unique_ptr<com::SearchResult> result;
  HRESULT hr = Search(result);
  std::unique_ptr<com::UpdateCollection> found;
  // Each later call runs only while hr still succeeds, so hr ends as the first failure; for
  // kUpdates, the session, searcher and search succeed, the search is logged, get_updates returns
  // kCode, and the count is never asked.
  if (com::succeeded(hr)) hr = result->get_updates(found);
  std::int32_t count = 0;
  if (com::succeeded(hr)) hr = found->get_count(count);
  EXPECT_EQ(hr, kCode);
  // Failures at the Session or Searcher step come before the search begins, so they leave the log
  // empty.
  EXPECT_EQ(updates::load_search_log().size(), c.searched ? 1u : 0u);
}

const FailureCase kFailureCases[] = {
    {"Session", updates::Step::kSession, false}, {"Searcher", updates::Step::kSearcher, false},
    {"Search", updates::Step::kSearch, true},    {"Updates", updates::Step::kUpdates, true},
    {"Count", updates::Step::kCount, true},
};
// Names each instance after its case, for example
// Steps/UpdateSearchFailure.StopsAtTheFailingStepWithItsCode/Search.
INSTANTIATE_TEST_SUITE_P(Steps, UpdateSearchFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateSearch, RefusesOtherCriteriaWithoutSearching) {
  std::unique_ptr<com::UpdateSession> session;
  ASSERT_EQ(com::create_update_session(session), com::kSOk);
  std::unique_ptr<com::UpdateSearcher> searcher;
  ASSERT_EQ(session->create_update_searcher(searcher), com::kSOk);
  std::unique_ptr<com::SearchResult> result;
  // Any criteria other than kPendingSoftwareCriteria are refused with kWuEInvalidCriteria before a
  // search begins, so nothing is logged.
  EXPECT_EQ(searcher->search(L"IsInstalled=1", result), com::kWuEInvalidCriteria);
  EXPECT_TRUE(updates::load_search_log().empty());
}

TEST_F(UpdateSearch, ASourceThatDoesNotParseFailsTheSession) {
  // The text is written straight to the file, bypassing save_update_source; the parse error shows
  // up as kEFail when the session is created, not later at the search.
  std::filesystem::create_directories(updates::update_source_file().parent_path());
  std::ofstream(updates::update_source_file()) << "update maybe\n";
  std::unique_ptr<com::UpdateSession> session;
  EXPECT_EQ(com::create_update_session(session), com::kEFail);
}

// A plain TEST has no fixture, so COM was never initialized on this thread.
TEST(UpdateSearchApartment, NeedsComOnTheThread) {
  testing_support::TempMachine machine;
  std::unique_ptr<com::UpdateSession> session;
  EXPECT_EQ(com::create_update_session(session), com::kCoENotInitialized);
}

TEST_F(UpdateSearch, TakesTheSourcesSearchTimeInApplianceTime) {
  platform::time::FakeClock clock;
  platform::time::ScopedFakeClock installed(clock);
  Save({90000, std::nullopt, {}});
  // The searcher is kept while its session goes out of scope, so the search below runs after the
  // session is gone.
  std::unique_ptr<com::UpdateSearcher> searcher;
  {
    std::unique_ptr<com::UpdateSession> session;
    ASSERT_EQ(com::create_update_session(session), com::kSOk);
    ASSERT_EQ(session->create_update_searcher(searcher), com::kSOk);
  }
  // The search runs on its own thread because it blocks until the fake clock has moved on by the
  // source's search time.
  auto done = std::async(std::launch::async, [&] {
    std::unique_ptr<com::SearchResult> result;
    return searcher->search(com::kPendingSoftwareCriteria, result);
  });
  // Blocked until the clock has moved on by the search time, whenever the wait began.
  std::chrono::milliseconds advanced{0};
  // Each 2 ms without a result moves the fake clock on by one second, with 20 s of real time as
  // the limit; a 90000 ms search needs at least 90 such steps, hence advanced of at least 90 s.
  for (auto guard = std::chrono::steady_clock::now() + 20s;
       done.wait_for(2ms) != std::future_status::ready && std::chrono::steady_clock::now() < guard;) {
    clock.advance(1s);
    advanced += 1s;
  }
  clock.advance(1h);  // frees a search still blocked when the test failed
  EXPECT_GE(advanced, 90s);
  EXPECT_EQ(done.get(), com::kSOk);
  EXPECT_EQ(updates::load_search_log().size(), 1u);
}

// ---- The text format ------------------------------------------------------------------------

TEST(UpdateSourceFormat, RoundTripsEverythingItHolds) {
  // Covers a negative reboot value, an empty title, a title on an unreadable update and a failing
  // step with its code.
  const updates::UpdateSource source{
      1500,
      updates::Failure{updates::Step::kCount, com::hresult(0x8024402C)},
      {{updates::Readable::kYes, -3, "負の値"},
       {updates::Readable::kYes, 2, ""},
       {updates::Readable::kNoItem, 0, "x"},
       {updates::Readable::kNoInstallationBehavior, 0, ""},
       {updates::Readable::kNoRebootBehavior, 0, "  spaced title"}},
  };
  std::string error;
  const auto parsed = updates::parse_update_source(updates::format_update_source(source), error);
  ASSERT_TRUE(parsed) << error;
  auto expected = source;
  expected.updates.back().title = "spaced title";  // a title's leading blanks are not kept
  EXPECT_EQ(*parsed, expected);
}

struct BadSourceCase {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const BadSourceCase& c, std::ostream* os) { *os << c.name; }

class UpdateSourceRefuses : public ::testing::TestWithParam<BadSourceCase> {};

// The error must match exactly, line number included.
TEST_P(UpdateSourceRefuses, NamingTheLine) {
  std::string error;
  EXPECT_FALSE(updates::parse_update_source(GetParam().text, error));
  EXPECT_EQ(error, GetParam().error);
}

const BadSourceCase kBadSources[] = {
    {"UnknownKey", "# c\nspeed 3\n", "line 2: unknown key 'speed'"},
    {"NegativeSearchTime", "search-ms -1\n", "line 1: bad search time '-1'"},
    {"InfiniteSearchTime", "search-ms 4294967295\n", "line 1: bad search time '4294967295'"},
    {"UnknownStep", "fail install 0x80004005\n", "line 1: unknown step 'install'"},
    {"SuccessCode", "fail search 0x00000001\n",
     "line 1: bad failure code '0x00000001' (a failure code has its top bit set)"},
    {"TwoFailures", "fail search 0x80004005\nfail count 0x80004005\n", "line 2: a second failing step"},
    {"BadBehaviour", "update sometimes\n", "line 1: bad behaviour 'sometimes'"},
    {"BehaviourTooLarge", "update 2147483648\n", "line 1: bad behaviour '2147483648'"},
};
INSTANTIATE_TEST_SUITE_P(Lines, UpdateSourceRefuses, ::testing::ValuesIn(kBadSources),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateSourceFile, SavesWholeAndRefusesATitleWithALineBreak) {
  testing_support::TempMachine machine;
  // loaded starts with a search time and one update, so equality with a default UpdateSource shows
  // that loading with no file resets every field and still succeeds.
  updates::UpdateSource loaded{5, std::nullopt, {{}}};
  std::string error;
  ASSERT_EQ(updates::load_update_source(loaded, error), platform::kErrorSuccess);
  EXPECT_EQ(loaded, updates::UpdateSource{});

  const updates::UpdateSource source{0, std::nullopt, {{updates::Readable::kYes, 1, "a\nb"}}};
  // A line break in a title is refused with kErrorInvalidParameter, and no file is left behind,
  // not even a partial one.
  EXPECT_EQ(updates::save_update_source(source), platform::kErrorInvalidParameter);
  EXPECT_FALSE(std::filesystem::exists(updates::update_source_file()));
}

}  // namespace
