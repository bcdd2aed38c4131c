// `appliance reg ...` and argument handling, run against a temporary machine.
#include <gtest/gtest.h>

#include <utility>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "tool_runner.h"

namespace {

namespace reg = platform::registry;
using platform::DWORD;
using tool_testing::ToolTest;

constexpr std::string_view kSample = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Sample]
@="default"
"Text"="C:\\Windows \"quoted\" 温度"
"Count"=dword:00200008
"Raw"=hex:01,ff,00
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Multi"=hex(7):61,00,00,00,62,00,00,00,\
  00,00
"Big"=hex(b):01,00,00,00,00,00,00,80

[HKEY_LOCAL_MACHINE\SOFTWARE\Sample\Child\Grandchild]
"Long"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20
)";

std::vector<unsigned char> stored_bytes(std::wstring_view path, std::wstring_view name) {
  reg::Key key;
  EXPECT_EQ(reg::open_key(reg::Root::kLocalMachine, path, reg::kKeyRead, key), platform::kErrorSuccess);
  std::vector<unsigned char> data(4096);
  DWORD size = static_cast<DWORD>(data.size());
  EXPECT_EQ(key.query_value(name, nullptr, data.data(), &size), platform::kErrorSuccess);
  data.resize(size);
  return data;
}

class RegTool : public ToolTest {};

TEST_F(RegTool, ImportThenExportRoundTrips) {
  ASSERT_EQ(run({"reg", "import", write_file("sample.reg", std::string(kSample))}).rc, 0);
  EXPECT_EQ(stored_bytes(L"SOFTWARE\\Sample", L"Text"),
            platform::codepage::wide_to_utf16le(L"C:\\Windows \"quoted\" 温度", true));

  auto first = run({"reg", "export", "HKLM\\SOFTWARE\\Sample"});
  ASSERT_EQ(first.rc, 0) << first.err;
  for (std::string_view line :
       {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample]", "@=\"default\"", "\"Text\"=\"C:\\\\Windows \\\"quoted\\\" 温度\"",
        "\"Count\"=dword:00200008", "\"Raw\"=hex:01,ff,00", "\"Big\"=hex(b):01,00,00,00,00,00,00,80",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample\\Child]", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample\\Child\\Grandchild]"}) {
    EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out;
  }

  ASSERT_EQ(run({"reg", "delete", "SOFTWARE\\Sample"}).rc, 0);
  ASSERT_EQ(run({"reg", "query", "SOFTWARE\\Sample"}).rc, 1);
  ASSERT_EQ(run({"reg", "import", write_file("exported.reg", first.out)}).rc, 0);
  auto second = run({"reg", "export", "SOFTWARE\\Sample"});
  EXPECT_EQ(second.out, first.out);
}

TEST_F(RegTool, MalformedFileIsRefusedWithItsLineAndChangesNothing) {
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\Keep", "V", "--type", "REG_DWORD", "--data", "1"}).rc, 0);
  const std::string before = run({"reg", "export", "SOFTWARE"}).out;

  // Valid sections that would change the registry, then one bad line (line 9).
  const std::string head =
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\n"
      "\"V\"=dword:00000002\n"
      "\"W\"=\"new\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n"
      "@=hex:01,\\\n"
      "  02\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\n";
  const std::string bad_lines[] = {
      "\"x\"=dword:fffffffff\n", "\"x\"=hex:1,2,300\n", "\"x\"=\"open\n",   "[HKEY_USERS\\X]\n",
      "\"x\"=\"a\\tb\"\n",       "nonsense\n",          "\"x\"=hex(7:00\n", "[HKEY_LOCAL_MACHINE\\SOFTWARE\n",
  };
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad);
    const std::string path = write_file("bad.reg", head + bad + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\After]\n");
    auto result = run({"reg", "import", path});
    EXPECT_EQ(result.rc, 1);
    EXPECT_EQ(result.err.rfind(path + ":9: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(run({"reg", "export", "SOFTWARE"}).out, before);
  }
}

TEST_F(RegTool, AddQueryAndDeleteValues) {
  struct Case {
    std::string type, data, json_data;
  };
  const Case cases[] = {
      {"REG_SZ", "温度 ok", "\"温度 ok\""},       {"REG_EXPAND_SZ", "%SystemRoot%", "\"%SystemRoot%\""},
      {"REG_DWORD", "0x200008", "2097160"},       {"REG_DWORD", "-1", "4294967295"},
      {"REG_QWORD", "4294967296", "4294967296"},  {"REG_BINARY", "01 02 ff", "\"0102ff\""},
      {"REG_MULTI_SZ", "a\\0b", "[\"a\",\"b\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.data);
    auto add = run({"reg", "add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B", "Val", "--type", c.type, "--data", c.data});
    ASSERT_EQ(add.rc, 0) << add.err;
    auto query = run({"--json", "reg", "query", "SOFTWARE\\A\\B", "Val"});
    ASSERT_EQ(query.rc, 0) << query.err;
    EXPECT_EQ(query.out, "{\"key\":\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\A\\\\B\",\"name\":\"Val\",\"type\":\"" + c.type +
                             "\",\"data\":" + c.json_data + "}\n");
  }
  EXPECT_EQ(stored_bytes(L"SOFTWARE\\A\\B", L"Val").size(), 10u);

  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\A", "", "--data", "dflt"}).rc, 0);
  auto listing = run({"reg", "query", "SOFTWARE\\A", "--json"});
  EXPECT_EQ(listing.out,
            "{\"key\":\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\A\",\"values\":[{\"name\":\"\",\"type\":\"REG_SZ\","
            "\"data\":\"dflt\"}],\"subkeys\":[\"B\"]}\n");
  auto human = run({"reg", "query", "SOFTWARE\\A"});
  EXPECT_EQ(human.out,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\n    (Default)    REG_SZ    dflt\n\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B\n");

  ASSERT_EQ(run({"reg", "delete", "SOFTWARE\\A\\B", "Val"}).rc, 0);
  auto missing_value = run({"reg", "query", "SOFTWARE\\A\\B", "Val"});
  EXPECT_EQ(missing_value.rc, 1);
  EXPECT_NE(missing_value.err.find("value \"Val\" not found"), std::string::npos) << missing_value.err;
  EXPECT_EQ(run({"reg", "delete", "SOFTWARE\\A\\B", "Val"}).rc, 1);
  ASSERT_EQ(run({"reg", "delete", "SOFTWARE\\A"}).rc, 0);
  auto missing_key = run({"reg", "query", "SOFTWARE\\A\\B"});
  EXPECT_EQ(missing_key.rc, 1);
  EXPECT_NE(missing_key.err.find("key HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B not found"), std::string::npos);
  EXPECT_EQ(run({"reg", "delete", "SOFTWARE\\A"}).rc, 1);
}

TEST_F(RegTool, ViewThirtyTwoLandsInWow6432Node) {
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\ORVIKA\\Vorlane", "--view", "32"}).rc, 0);
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\Wow6432Node\\ORVIKA\\Vorlane"}).rc, 0);
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\ORVIKA\\Vorlane"}).rc, 1);
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\ORVIKA\\Vorlane", "--view", "32"}).rc, 0);
}

TEST_F(RegTool, DenyBlocksWritesUntilTurnedOff) {
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\Locked"}).rc, 0);
  ASSERT_EQ(run({"reg", "deny", "SOFTWARE\\Locked"}).rc, 0);
  EXPECT_EQ(reg::deny_full_access(reg::Root::kLocalMachine, L"SOFTWARE\\Locked", 0), true);
  auto denied = run({"reg", "add", "SOFTWARE\\Locked", "V", "--data", "x"});
  EXPECT_EQ(denied.rc, 1);
  EXPECT_NE(denied.err.find("(error 5)"), std::string::npos) << denied.err;
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\Locked"}).rc, 0) << "reading stays allowed";
  ASSERT_EQ(run({"reg", "deny", "SOFTWARE\\Locked", "--off"}).rc, 0);
  EXPECT_EQ(run({"reg", "add", "SOFTWARE\\Locked", "V", "--data", "x"}).rc, 0);
  EXPECT_EQ(run({"reg", "deny", "SOFTWARE\\Missing"}).rc, 1);
}

TEST_F(RegTool, BadArgumentsGiveUsageAndExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"reg"},
      {"reg", "query"},
      {"reg", "query", "HKEY_CURRENT_USER\\Software"},
      {"reg", "query", "SOFTWARE", "--view", "16"},
      {"reg", "add", "SOFTWARE\\X", "V", "--type", "REG_FOO"},
      {"reg", "add", "SOFTWARE\\X", "V", "--type", "REG_DWORD", "--data", "12x"},
      {"reg", "add", "SOFTWARE\\X", "V", "--type", "REG_DWORD"},
      {"reg", "add", "SOFTWARE\\X", "--data", "1"},
      {"reg", "import"},
      {"reg", "query", "SOFTWARE", "V", "extra"},
      {"log", "write", "--source", "S", "--id", "1", "--type", "fatal", "text"},
      {"log", "write", "--source", "S", "--id", "0x1G", "--type", "error"},
      {"log", "write", "--id", "1", "--type", "error"},
      {"log", "query", "--tail", "-3"},
      {"init", "--profile", "nope"},
      {"--no-such-flag", "log", "query"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto result = run(args);
    EXPECT_EQ(result.rc, 2);
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find("appliance"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
  }
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\X"}).rc, 1) << "the registry is untouched by refused commands";
}

TEST_F(RegTool, UnknownWordsAreNamed) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"bogus"}, "appliance: unknown subcommand bogus"},
      {{"reg", "bogus", "SOFTWARE"}, "appliance reg: unknown subcommand bogus"},
      {{"svc", "strat", "X"}, "appliance svc: unknown subcommand strat"},
      {{"reg", "--bogus"}, "appliance reg: unknown option --bogus"},
      {{"reg"}, "appliance reg: A subcommand is required"},
  };
  for (const auto& [args, message] : cases) {
    auto result = run(args);
    EXPECT_EQ(result.rc, 2);
    EXPECT_EQ(result.err.rfind(message + "\n", 0), 0u) << result.err;
  }
}

TEST_F(RegTool, UnreadableImportFileFailsWithTheReason) {
  auto folder = run({"reg", "import", machine_.root().string()});
  EXPECT_EQ(folder.rc, 1);
  EXPECT_NE(folder.err.find("cannot read " + machine_.root().string() + ": Is a directory"), std::string::npos)
      << folder.err;
  auto missing = run({"reg", "import", (machine_.root() / "missing.reg").string()});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

TEST_F(RegTool, HelpIsOfferedEverywhere) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"reg", "--help"}, {"reg", "add", "--help"}, {"log", "write", "--help"}, {"init", "--help"}}) {
    auto result = run(args);
    EXPECT_EQ(result.rc, 0);
    EXPECT_NE(result.out.find("Usage"), std::string::npos) << result.out;
  }
  EXPECT_NE(run({"--help"}).out.find("--json"), std::string::npos);
}

TEST_F(RegTool, EmptyMachineRootIsAnArgumentError) {
  // An empty --root is an argument error, never the system's own machine.
  auto empty = run_bare({"--root", "", "init"});
  EXPECT_EQ(empty.rc, 2);
  EXPECT_NE(empty.err.find("the machine root must not be empty"), std::string::npos) << empty.err;
}

}  // namespace
