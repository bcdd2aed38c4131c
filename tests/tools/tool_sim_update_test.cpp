// `appliance sim update set|show` against a temporary machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/update_search.h"
#include "tool_runner.h"

namespace {

namespace updates = platform::updates;
namespace com = platform::com;

class SimUpdateTool : public tool_testing::ToolTest {};

// Each --update becomes one entry, in order, whether given as behaviour:title, as a keyword or as
// a bare behaviour.
TEST_F(SimUpdateTool, SetReplacesTheSourceTheSearchReads) {
  auto result = run({"sim", "update", "set", "--search-ms", "1500", "--fail", "count", "--code", "0x8024402C",
                     "--update", "2:Security update", "--update", "no-installation-behavior", "--update", "-1"});
  ASSERT_EQ(result.rc, 0) << result.err;
  updates::UpdateSource source;
  std::string error;
  ASSERT_EQ(updates::load_update_source(source, error), platform::kErrorSuccess) << error;
  // "2:Security update" gives a readable entry with behaviour 2 and that title,
  // "no-installation-behavior" an entry with behaviour 0 and no title, and "-1" a readable entry
  // with behaviour -1 and no title.
  const updates::UpdateSource expected{1500,
                                       updates::Failure{updates::Step::kCount, com::hresult(0x8024402C)},
                                       {{updates::Readable::kYes, 2, "Security update"},
                                        {updates::Readable::kNoInstallationBehavior, 0, ""},
                                        {updates::Readable::kYes, -1, ""}}};
  EXPECT_EQ(source, expected);

  // set with no options replaces the whole source with the default rather than keeping the earlier
  // settings.
  result = run({"sim", "update", "set"});
  ASSERT_EQ(result.rc, 0) << result.err;
  ASSERT_EQ(updates::load_update_source(source, error), platform::kErrorSuccess);
  EXPECT_EQ(source, updates::UpdateSource{});
}

TEST_F(SimUpdateTool, RefusesWhatTheSourceCannotHold) {
  // Among the refused cases: --fail with no --code, --code with no --fail, an unknown behaviour
  // word, a title across two lines and a negative search time.
  const std::vector<std::vector<std::string>> bad = {
      {"sim", "update"},
      {"sim", "update", "set", "--fail", "install"},
      {"sim", "update", "set", "--code", "0x80004005"},
      {"sim", "update", "set", "--fail", "search", "--code", "1"},
      {"sim", "update", "set", "--update", "sometimes"},
      {"sim", "update", "set", "--update", "1:two\nlines"},
      {"sim", "update", "set", "--search-ms", "-5"},
  };
  for (const auto& args : bad) {
    const auto result = run(args);
    EXPECT_EQ(result.rc, tool::kExitUsage) << args.back();
    EXPECT_FALSE(result.err.empty());
  }
}

TEST_F(SimUpdateTool, ShowNamesABrokenSourceAndCountsTheSearches) {
  ASSERT_EQ(run({"sim", "update", "set", "--update", "1:x"}).rc, 0);
  auto result = run({"sim", "update", "show", "--json"});
  ASSERT_EQ(result.rc, 0) << result.err;
  // The readable entry is shown with its behaviour and title; searches is empty because nothing
  // has searched yet.
  EXPECT_EQ(result.out,
            "{\"search_ms\":0,\"updates\":[{\"readable\":\"readable\",\"reboot_behavior\":1,\"title\":\"x\"}],"
            "\"searches\":[]}\n");

  // Overwrites the source that set wrote with a line the parser rejects; show then fails and names
  // the line and the bad word.
  write_file("hardware/updates.txt", "update maybe\n");
  result = run({"sim", "update", "show"});
  EXPECT_EQ(result.rc, tool::kExitFailure);
  EXPECT_NE(result.err.find("line 1: bad behaviour 'maybe'"), std::string::npos) << result.err;
}

}  // namespace
