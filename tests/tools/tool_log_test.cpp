// `appliance log ...` against a temporary machine.
#include <gtest/gtest.h>

#include "platform/eventlog.h"
#include "store_files.h"
#include "tool_runner.h"

namespace {

namespace ev = platform::eventlog;

class LogTool : public tool_testing::ToolTest {};

// The entries without their times, which the test cannot know.
std::string without_times(std::string json) {
  // Each pass removes the first remaining "time" field through the comma after it, so the other
  // fields stay comma-separated; the loop ends once none is left.
  for (std::size_t at; (at = json.find("\"time\":")) != std::string::npos;) {
    json.erase(at, json.find(',', at) + 1 - at);
  }
  return json;
}

TEST_F(LogTool, WriteThenQueryJson) {
  // The trailing words are joined with single spaces into one string, and the quotes around again
  // come back escaped in the JSON.
  ASSERT_EQ(run({"log", "write", "--source", "Dorralin", "--id", "0xC00052D0", "--type", "error", "server", "lost",
                 "\"again\""})
                .rc,
            0);
  ASSERT_EQ(run({"log", "write", "--source", "Fenlowe", "--id", "1000", "--type", "information", "温度"}).rc, 0);
  // A write with no message words gives an entry whose strings list is empty.
  ASSERT_EQ(run({"log", "write", "--source", "Dorralin", "--id", "7", "--type", "warning"}).rc, 0);

  auto all = run({"log", "query", "--json"});
  ASSERT_EQ(all.rc, 0) << all.err;
  // Records are numbered from 1 in write order; id is unsigned decimal and id_hex is eight
  // upper-case digits, so 0xC00052D0 prints as 3221246672 and 1000 as 0x000003E8.
  EXPECT_EQ(without_times(all.out),
            "{\"log\":\"Application\",\"entries\":["
            "{\"record\":1,\"type\":\"error\",\"source\":\"Dorralin\",\"id\":3221246672,\"id_hex\":\"0xC00052D0\","
            "\"strings\":[\"server lost \\\"again\\\"\"]},"
            "{\"record\":2,\"type\":\"information\",\"source\":\"Fenlowe\",\"id\":1000,\"id_hex\":\"0x000003E8\","
            "\"strings\":[\"温度\"]},"
            "{\"record\":3,\"type\":\"warning\",\"source\":\"Dorralin\",\"id\":7,\"id_hex\":\"0x00000007\","
            "\"strings\":[]}]}\n");

  // Filters compose: --source keeps records 1 and 3, then --tail 1 keeps only the last of those,
  // record 3.
  auto filtered = run({"--json", "log", "query", "--source", "Dorralin", "--tail", "1"});
  EXPECT_EQ(without_times(filtered.out),
            "{\"log\":\"Application\",\"entries\":[{\"record\":3,\"type\":\"warning\",\"source\":\"Dorralin\","
            "\"id\":7,\"id_hex\":\"0x00000007\",\"strings\":[]}]}\n");

  // In the human form --tail 2 shows records 2 and 3 and leaves #1 out.
  auto human = run({"log", "query", "--tail", "2"});
  ASSERT_EQ(human.rc, 0);
  EXPECT_NE(human.out.find("#2  "), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("  information  Fenlowe  1000 (0x000003E8): 温度\n"), std::string::npos) << human.out;
  EXPECT_EQ(human.out.find("#1  "), std::string::npos) << human.out;
}

TEST_F(LogTool, ClearEmptiesTheLog) {
  ASSERT_EQ(run({"log", "write", "--source", "S", "--id", "1", "--type", "information", "x"}).rc, 0);
  ASSERT_EQ(run({"log", "clear"}).rc, 0);
  // Checks the store directly, not only the tool's own view of it.
  EXPECT_TRUE(ev::query(ev::kApplicationLog).empty());
  EXPECT_EQ(run({"log", "query", "--json"}).out, "{\"log\":\"Application\",\"entries\":[]}\n");
}

// A damaged page is not an empty log: the query fails and names the file and SQLite's reason.
TEST_F(LogTool, ADamagedStoreIsNotAnEmptyLog) {
  // 200 entries padded with 200 bytes each fill the store over many pages, so the middle page
  // holds entries.
  const std::string padding(200, '.');
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(run({"log", "write", "--source", "S", "--id", std::to_string(i), "--type", "information", padding}).rc, 0);
  // A clean query before the damage shows the later failure comes from the damage alone.
  ASSERT_EQ(run({"log", "query"}).rc, 0);
  // Drops this process's connection before the file is altered.
  ev::close_store();
  const auto file = machine_.root() / "eventlog.db";
  testing_support::damage_page(file, testing_support::page_count(file) / 2);
  for (const auto& args : std::vector<std::vector<std::string>>{{"log", "query"}, {"log", "query", "--json"}}) {
    auto result = run(args);
    EXPECT_EQ(result.rc, 1);
    // Nothing reaches stdout in either format: a partial listing would look like a shorter log.
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find("cannot read the Application log: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(file.string() + ": database disk image is malformed"), std::string::npos) << result.err;
  }
}

}  // namespace
