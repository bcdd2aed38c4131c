// `appliance reg ...` and argument handling, run against a temporary machine.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "store_files.h"
#include "tool_runner.h"

namespace {

namespace reg = platform::registry;
using platform::DWORD;
using tool_testing::ToolTest;

// Holds each value form the import takes: a default value, escaped quotes and backslashes, dword,
// hex, and hex(2), hex(7) and hex(b) for REG_EXPAND_SZ, REG_MULTI_SZ and REG_QWORD, a hex line
// continued after a trailing backslash, and a parent key Child that the file never names.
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

// Reads a value's raw bytes through the platform library, passing nullptr for the type so only the
// data is fetched. size goes in as the 4096-byte buffer's capacity and comes back as the data's
// length, and the vector is cut to it; failures are recorded and the test goes on.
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
  // The escapes are undone before storing: the stored bytes are the plain text in UTF-16LE.
  EXPECT_EQ(stored_bytes(L"SOFTWARE\\Sample", L"Text"),
            platform::codepage::wide_to_utf16le(L"C:\\Windows \"quoted\" 温度", true));

  // The section for Child shows that import created the parent the file left unnamed.
  auto first = run({"reg", "export", "HKLM\\SOFTWARE\\Sample"});
  ASSERT_EQ(first.rc, 0) << first.err;
  for (std::string_view line :
       {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample]", "@=\"default\"", "\"Text\"=\"C:\\\\Windows \\\"quoted\\\" 温度\"",
        "\"Count\"=dword:00200008", "\"Raw\"=hex:01,ff,00", "\"Big\"=hex(b):01,00,00,00,00,00,00,80",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample\\Child]", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample\\Child\\Grandchild]"}) {
    EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out;
  }

  // The whole tree is deleted, and importing the export back must give the same export, so export
  // keeps everything import needs.
  ASSERT_EQ(run({"reg", "delete", "SOFTWARE\\Sample"}).rc, 0);
  ASSERT_EQ(run({"reg", "query", "SOFTWARE\\Sample"}).rc, 1);
  ASSERT_EQ(run({"reg", "import", write_file("exported.reg", first.out)}).rc, 0);
  // Named here without the HKLM prefix; the output must still equal the first export.
  auto second = run({"reg", "export", "SOFTWARE\\Sample"});
  EXPECT_EQ(second.out, first.out);
}

TEST_F(RegTool, MalformedFileIsRefusedWithItsLineAndChangesNothing) {
  // A known value whose export is the baseline that every failed import must leave as it was.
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
      // Only hex data continues on the next line, and only after a comma.
      "\"x\"=\"Test \\\nValue\"\n", "\"Name\\\n2\"=\"Value 1\"\n", "\"x\"=hex:01,7\\\n5,00\n",
      "\"x\"=dword:1234\\\n5678\n",
  };
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad);
    // The [After] section past the bad line shows the import stops there rather than skipping the
    // line.
    const std::string path = write_file("bad.reg", head + bad + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\After]\n");
    auto result = run({"reg", "import", path});
    EXPECT_EQ(result.rc, 1);
    // rfind(..., 0) == 0 checks that the message starts with the path and :9:.
    EXPECT_EQ(result.err.rfind(path + ":9: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(run({"reg", "export", "SOFTWARE"}).out, before);
  }
}

// The fault that joined a quoted text to the next line is refused, saying why and where.
TEST_F(RegTool, AQuotedTextRunningOntoTheNextLineIsRefusedWithItsLine) {
  const std::string path = write_file("joined.reg",
                                      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Joined]\n"
                                      "\"Text1\"=\"Test \\\nValue\"\n");
  auto result = run({"reg", "import", path});
  EXPECT_EQ(result.rc, 1);
  EXPECT_EQ(result.err, path + ":4: a quoted string cannot continue on the next line (only hex data can)\n");
  // The section before the bad line was not created either.
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\Joined"}).rc, 1);
}

// A REGEDIT4 file (cp932, CRLF) lands exactly what the same file in its UTF-16 5.00 form lands.
TEST_F(RegTool, ARegedit4FileStoresWhatItsUnicodeFormStores) {
  // The same keys, names and data as the UTF-16 text below, given as ANSI bytes with CRLF line
  // ends, and with a ; comment after one value that must be ignored.
  const std::string ansi =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\\x89\xb7]\r\n"
      "\"\x95\x5c\"=\"\x83\x5c\\\\x\" ; a comment\r\n"
      "\"E\"=hex(2):25,41,25,00\r\n\"M\"=hex(7):61,00,62,00,00\r\n\"D\"=dword:00000001\r\n";
  const std::wstring unicode =
      L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\温]\r\n"
      L"\"表\"=\"ソ\\\\x\"\r\n"
      L"\"E\"=hex(2):25,00,41,00,25,00,00,00\r\n\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      L"\"D\"=dword:00000001\r\n";
  // The byte-order mark, then the text's UTF-16LE bytes appended one at a time.
  std::string unicode_file = "\xFF\xFE";
  for (unsigned char byte : platform::codepage::wide_to_utf16le(unicode, false))
    unicode_file += static_cast<char>(byte);

  auto imported = run({"reg", "import", write_file("old.reg", ansi)});
  ASSERT_EQ(imported.rc, 0) << imported.err;
  // The file's doubled backslash is one escaped backslash, so the stored text holds a single one.
  EXPECT_EQ(stored_bytes(L"SOFTWARE\\Old\\温", L"表"), platform::codepage::wide_to_utf16le(L"ソ\\x", true));
  const std::string from_ansi = run({"reg", "export", "SOFTWARE\\Old"}).out;
  ASSERT_EQ(run({"reg", "delete", "SOFTWARE\\Old"}).rc, 0);
  imported = run({"reg", "import", write_file("unicode.reg", unicode_file)});
  ASSERT_EQ(imported.rc, 0) << imported.err;
  // Comparing whole exports checks every key, name, type and byte at once.
  EXPECT_EQ(run({"reg", "export", "SOFTWARE\\Old"}).out, from_ansi);
}

TEST_F(RegTool, AddQueryAndDeleteValues) {
  struct Case {
    // Type and data as given to reg add, and the JSON data that query must print back.
    std::string type, data, json_data;
  };
  // -1 as a REG_DWORD wraps to 4294967295, 0x200008 is 2097160, 4294967296 needs the QWORD's upper
  // half, binary prints as one hex string, and a literal \0 separates multi-string items.
  const Case cases[] = {
      {"REG_SZ", "温度 ok", "\"温度 ok\""},       {"REG_EXPAND_SZ", "%SystemRoot%", "\"%SystemRoot%\""},
      {"REG_DWORD", "0x200008", "2097160"},       {"REG_DWORD", "-1", "4294967295"},
      {"REG_QWORD", "4294967296", "4294967296"},  {"REG_BINARY", "01 02 ff", "\"0102ff\""},
      {"REG_MULTI_SZ", "a\\0b", "[\"a\",\"b\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.data);
    // Every case writes the same value Val, so each one replaces the type and data before it.
    auto add = run({"reg", "add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B", "Val", "--type", c.type, "--data", c.data});
    ASSERT_EQ(add.rc, 0) << add.err;
    auto query = run({"--json", "reg", "query", "SOFTWARE\\A\\B", "Val"});
    ASSERT_EQ(query.rc, 0) << query.err;
    EXPECT_EQ(query.out, "{\"key\":\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\A\\\\B\",\"name\":\"Val\",\"type\":\"" + c.type +
                             "\",\"data\":" + c.json_data + "}\n");
  }
  // Only the multi-string case remains: a, b, each with its terminator, and the final empty
  // terminator make 5 UTF-16 units, 10 bytes.
  EXPECT_EQ(stored_bytes(L"SOFTWARE\\A\\B", L"Val").size(), 10u);

  // An empty name is the key's default value, and with no --type it becomes REG_SZ.
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\A", "", "--data", "dflt"}).rc, 0);
  auto listing = run({"reg", "query", "SOFTWARE\\A", "--json"});
  EXPECT_EQ(listing.out,
            "{\"key\":\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\A\",\"values\":[{\"name\":\"\",\"type\":\"REG_SZ\","
            "\"data\":\"dflt\"}],\"subkeys\":[\"B\"]}\n");
  auto human = run({"reg", "query", "SOFTWARE\\A"});
  // The human form lists the key, its values indented with (Default) for the empty name, a blank
  // line, then each subkey's full path.
  EXPECT_EQ(human.out,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\n    (Default)    REG_SZ    dflt\n\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B\n");

  ASSERT_EQ(run({"reg", "delete", "SOFTWARE\\A\\B", "Val"}).rc, 0);
  auto missing_value = run({"reg", "query", "SOFTWARE\\A\\B", "Val"});
  EXPECT_EQ(missing_value.rc, 1);
  EXPECT_NE(missing_value.err.find("value \"Val\" not found"), std::string::npos) << missing_value.err;
  // Deleting a value that is already gone fails with rc 1.
  EXPECT_EQ(run({"reg", "delete", "SOFTWARE\\A\\B", "Val"}).rc, 1);
  // Deleting a key takes its subkey B with it, as the query below shows.
  ASSERT_EQ(run({"reg", "delete", "SOFTWARE\\A"}).rc, 0);
  auto missing_key = run({"reg", "query", "SOFTWARE\\A\\B"});
  EXPECT_EQ(missing_key.rc, 1);
  EXPECT_NE(missing_key.err.find("key HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B not found"), std::string::npos);
  EXPECT_EQ(run({"reg", "delete", "SOFTWARE\\A"}).rc, 1);
}

TEST_F(RegTool, ViewThirtyTwoLandsInWow6432Node) {
  // No value name, so only the key is added, through the 32-bit view.
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\ORVIKA\\Vorlane", "--view", "32"}).rc, 0);
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\Wow6432Node\\ORVIKA\\Vorlane"}).rc, 0);
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\ORVIKA\\Vorlane"}).rc, 1);
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\ORVIKA\\Vorlane", "--view", "32"}).rc, 0);
}

TEST_F(RegTool, DenyBlocksWritesUntilTurnedOff) {
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\Locked"}).rc, 0);
  ASSERT_EQ(run({"reg", "deny", "SOFTWARE\\Locked"}).rc, 0);
  // Confirms through the platform library that the key now denies full access.
  EXPECT_EQ(reg::deny_full_access(reg::Root::kLocalMachine, L"SOFTWARE\\Locked", 0), true);
  auto denied = run({"reg", "add", "SOFTWARE\\Locked", "V", "--data", "x"});
  EXPECT_EQ(denied.rc, 1);
  // 5 is the access-denied error number, the same one the import's message names.
  EXPECT_NE(denied.err.find("(error 5)"), std::string::npos) << denied.err;
  // The deny blocks writes only; a query still opens the key.
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\Locked"}).rc, 0) << "reading stays allowed";
  ASSERT_EQ(run({"reg", "deny", "SOFTWARE\\Locked", "--off"}).rc, 0);
  EXPECT_EQ(run({"reg", "add", "SOFTWARE\\Locked", "V", "--data", "x"}).rc, 0);
  // Denying a key that does not exist fails with rc 1.
  EXPECT_EQ(run({"reg", "deny", "SOFTWARE\\Missing"}).rc, 1);
}

TEST_F(RegTool, BadArgumentsGiveUsageAndExitTwo) {
  // Each case is an argument error: no command or subcommand, no key, a root other than HKLM, a
  // view of 16, an unknown type, data that does not parse as its type, a type with no data, data
  // with no value name, no import file, an extra word, an unknown log type, a bad hex id, no
  // --source, a negative tail, an unknown profile and an unknown global flag.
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
    // Usage goes to stderr alone, naming the tool and pointing to --help.
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find("appliance"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
  }
  // Several refused adds named SOFTWARE\X; the key still does not exist.
  EXPECT_EQ(run({"reg", "query", "SOFTWARE\\X"}).rc, 1) << "the registry is untouched by refused commands";
}

TEST_F(RegTool, UnknownWordsAreNamed) {
  // Each message must begin the error output, prefixed by the command level that rejected the
  // word.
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
  // The machine root is a directory, and importing it reports the system's reason for the failed
  // read.
  auto folder = run({"reg", "import", machine_.root().string()});
  EXPECT_EQ(folder.rc, 1);
  EXPECT_NE(folder.err.find("cannot read " + machine_.root().string() + ": Is a directory"), std::string::npos)
      << folder.err;
  auto missing = run({"reg", "import", (machine_.root() / "missing.reg").string()});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

TEST_F(RegTool, HelpIsOfferedEverywhere) {
  // --help works at the top, group and subcommand levels, each time with rc 0 and Usage on stdout.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"reg", "--help"}, {"reg", "add", "--help"}, {"log", "write", "--help"}, {"init", "--help"}}) {
    auto result = run(args);
    EXPECT_EQ(result.rc, 0);
    EXPECT_NE(result.out.find("Usage"), std::string::npos) << result.out;
  }
  EXPECT_NE(run({"--help"}).out.find("--json"), std::string::npos);
  const std::string import_help = run({"reg", "import", "--help"}).out;
  // The import help must state what the import accepts and how it applies a file, checked by key
  // phrases.
  for (std::string_view accepted : {"REGEDIT4", "cp932", "#", "whole or not at all", "past the end of the file"})
    EXPECT_NE(import_help.find(accepted), std::string::npos) << accepted << "\n" << import_help;
}

// --- The registry under damage, crashes and awkward input ---------------------------------------

TEST_F(RegTool, ADamagedStoreIsNamedWithSQLitesReason) {
  // A key, so the store file exists with content before its header is damaged.
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\Kept"}).rc, 0);
  reg::close_store();
  // With the header damaged the file no longer opens as SQLite, so reads and writes alike fail,
  // naming the path and SQLite's message.
  testing_support::damage_header(machine_.root() / "registry.db");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"reg", "query", "SOFTWARE"}, {"reg", "add", "SOFTWARE\\New"}, {"reg", "export", "SOFTWARE"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto result = run(args);
    EXPECT_EQ(result.rc, 1);
    EXPECT_NE(result.err.find((machine_.root() / "registry.db").string() + ": file is not a database"),
              std::string::npos)
        << result.err;
  }
}

// Killed part-way, an import has applied all of its file or nothing of it.
TEST_F(RegTool, AnImportKilledPartWayLeavesAllOrNothing) {
  // 4000 sections make the import long enough for the poll below to catch it part-way.
  constexpr int kSections = 4000;
  std::string text = "Windows Registry Editor Version 5.00\n";
  for (int i = 0; i < kSections; ++i)
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bulk\\K" + std::to_string(i) + "]\n\"V\"=dword:00000001\n";
  const std::string file = write_file("bulk.reg", text);
  const std::wstring first = L"SOFTWARE\\Bulk\\K0";
  const std::wstring last = L"SOFTWARE\\Bulk\\K" + std::to_wstring(kSections - 1);
  // Checks a key through this process's own connection to the store while the child writes to it.
  auto exists = [](const std::wstring& path) {
    reg::Key key;
    return reg::open_key(reg::Root::kLocalMachine, path, reg::kKeyRead, key) == platform::kErrorSuccess;
  };

  // The import runs in a forked child that calls run_tool directly, so it can be killed with
  // SIGKILL and get no chance to clean up.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's output is thrown away; it leaves through _exit, so no destructors or exit
    // handlers copied from the test process run in it.
    std::ostringstream out, err;
    ::_exit(tool::run_tool({"--root", machine_.root().string(), "reg", "import", file}, out, err));
  }
  int status = 0;
  bool first_seen = false;
  // Polls until the child ends on its own or the first key becomes visible, whichever comes first.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    // K0 showing while the child still runs is the moment an import applied piece by piece would
    // have only part of its file in place.
    if ((first_seen = exists(first))) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
  }
  // Drops the connection so the final check opens the store as the child left it.
  reg::close_store();
  // K0 and K3999 must agree, both present or both absent, whether the child was killed or
  // finished.
  EXPECT_EQ(exists(first), exists(last)) << (first_seen ? "killed once the first key showed" : "the import ended");
}

// An import that a denied key stops part-way writes nothing, and says so.
TEST_F(RegTool, AnImportStoppedByADeniedKeyChangesNothing) {
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\Keep", "V", "--type", "REG_DWORD", "--data", "1"}).rc, 0);
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\Locked"}).rc, 0);
  // The denied key is third in the file below, after a change to Keep and a new key Fresh.
  ASSERT_EQ(run({"reg", "deny", "SOFTWARE\\Locked"}).rc, 0);
  const std::string before = run({"reg", "export", "SOFTWARE"}).out;
  // The denial stops the import at its third section; Keep must still hold 1 and Fresh must not
  // exist.
  const std::string path = write_file("denied.reg",
                                      "Windows Registry Editor Version 5.00\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\n\"V\"=dword:00000002\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fresh]\n\"W\"=\"new\"\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked]\n\"X\"=\"no\"\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\After]\n");
  auto result = run({"reg", "import", path});
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked: Access is denied. (error 5)"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
  EXPECT_EQ(run({"reg", "export", "SOFTWARE"}).out, before);
}

TEST_F(RegTool, KeysDeeperThanTheCapAreRefusedClearly) {
  std::string path = "SOFTWARE";
  // 511 more levels after SOFTWARE make a path exactly 512 levels deep.
  for (int level = 2; level <= 512; ++level) path += "\\L";
  ASSERT_EQ(run({"reg", "add", path}).rc, 0);
  auto deeper = run({"reg", "add", path + "\\M"});
  // One level past the cap is refused before the registry is touched, as an argument error, rc 2.
  EXPECT_EQ(deeper.rc, 2);
  EXPECT_NE(deeper.err.find("the key path is 513 levels deep; a key lies at most 512 levels below HKEY_LOCAL_MACHINE"),
            std::string::npos)
      << deeper.err;
  // Here the extra level comes from the view's redirection, not from the path given, and the
  // refusal is rc 1 rather than 2.
  auto viewed = run({"reg", "add", path, "--view", "32"});  // SOFTWARE\Wow6432Node\... is one deeper
  EXPECT_EQ(viewed.rc, 1);
  EXPECT_NE(viewed.err.find("513 levels deep"), std::string::npos) << viewed.err;

  const std::string file =
      write_file("deep.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + path + "\\M]\n");
  auto imported = run({"reg", "import", file});
  EXPECT_EQ(imported.rc, 1);
  EXPECT_NE(imported.err.find(file + ":3: the key path is 513 levels deep"), std::string::npos) << imported.err;
  // Deleting SOFTWARE removes the 512-level chain beneath it.
  EXPECT_EQ(run({"reg", "delete", "SOFTWARE"}).rc, 0);
}

// A store made before the cap may hold a chain thousands of levels deep: it exports without
// exhausting the stack, and deletes.
TEST_F(RegTool, AChainThousandsOfLevelsDeepExportsAndDeletes) {
  constexpr int kDepth = 2000;
  // The top key; the chain is then written into the closed store file directly, past the depth
  // cap, and a non-empty result means it was written.
  ASSERT_EQ(run({"reg", "add", "Deep"}).rc, 0);
  reg::close_store();
  ASSERT_FALSE(testing_support::add_raw_key_chain(machine_.root() / "registry.db", "deep", kDepth).empty());
  // On a thread with a stack of 512 KiB, well short of what a walk that recursed per level would need.
  tool_testing::ToolResult exported;
  std::vector<std::string> args = {"--root", machine_.root().string(), "reg", "export", "Deep"};
  // The tool runs inside this lambda on the small-stack thread, and the result comes back through
  // the captured exported.
  auto body = [&] { exported = run_bare(args); };
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  // 1 << 19 is 524288 bytes, 512 KiB.
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, 1 << 19), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create takes; it
  // calls body through the void* argument.
  ASSERT_EQ(::pthread_create(
                &thread, &attr,
                [](void* run) -> void* {
                  (*static_cast<decltype(body)*>(run))();
                  return nullptr;
                },
                &body),
            0);
  ASSERT_EQ(::pthread_join(thread, nullptr), 0);
  ::pthread_attr_destroy(&attr);
  ASSERT_EQ(exported.rc, 0) << exported.err;
  std::size_t sections = 0;
  // Counts section headers as each newline followed by [; the first section also follows one,
  // after the version line.
  for (std::size_t at = 0; (at = exported.out.find("\n[", at)) != std::string::npos; ++at) ++sections;
  // kDepth + 1 sections: Deep itself and the 2000 levels below it.
  EXPECT_EQ(sections, static_cast<std::size_t>(kDepth + 1));
  auto deleted = run({"reg", "delete", "Deep"});
  EXPECT_EQ(deleted.rc, 0) << deleted.err;
  EXPECT_EQ(run({"reg", "query", "Deep"}).rc, 1);
}

// Every name the registry takes comes back from its export; one it cannot carry is refused at creation.
TEST_F(RegTool, EveryNameThatCanBeCreatedSurvivesExportAndImport) {
  // Names with spaces at either end, quotes, characters that mean something in .reg syntax,
  // backslashes, non-ASCII text and control characters other than line breaks.
  const std::wstring awkward[] = {
      L"plain",      L" leading",   L"trailing ",    L"in side",       L"tab\there",    L"quote\"d",
      L"\"",         L"semi;colon", L";starts",      L"@",             L"-",            L"=",
      L"a=b",        L"[bracket",   L"bracket]",     L"]",             L"[-x]",         L"ends with \\",
      L"温度",        L"Ärger",      L"emoji 🙂",     L"hex:01",        L"dword:1",      L"\"=\"",
      L"\\\\",       L"\\",         L"trailing\\\\", L"\x7f del",      L"form\ffeed",   L"bell\a",
  };
  // A backslash separates key path levels, so only names without one also become subkeys.
  auto is_key_name = [](const std::wstring& name) { return name.find(L'\\') == std::wstring::npos; };
  reg::Key top;
  ASSERT_EQ(reg::create_key(reg::Root::kLocalMachine, L"SOFTWARE\\Odd", reg::kKeyAllAccess, top, nullptr),
            platform::kErrorSuccess);
  const platform::DWORD one = 1;
  for (const std::wstring& name : awkward) {
    SCOPED_TRACE(platform::codepage::wide_to_utf8(name));
    // Each name is used twice: as a DWORD value's name, and inside the REG_SZ named "sz " + name
    // that also holds the name as its text.
    ASSERT_EQ(top.set_value(name, reg::kRegDword, &one, 4), platform::kErrorSuccess);
    const auto text = platform::codepage::wide_to_utf16le(name, true);
    ASSERT_EQ(top.set_value(L"sz " + name, reg::kRegSz, text.data(), static_cast<platform::DWORD>(text.size())),
              platform::kErrorSuccess);
    if (!is_key_name(name)) continue;
    reg::Key sub;
    ASSERT_EQ(reg::create_key(reg::Root::kLocalMachine, L"SOFTWARE\\Odd\\" + name, reg::kKeyAllAccess, sub, nullptr),
              platform::kErrorSuccess);
    // Inside the new subkey, a value with the subkey's own name.
    ASSERT_EQ(sub.set_value(name, reg::kRegDword, &one, 4), platform::kErrorSuccess);
  }
  // CR and LF are refused by the library and by the tool alike; a value name holding one gives rc
  // 1, a key path holding one rc 2.
  for (const std::wstring bad : {L"line\nbreak", L"carriage\rreturn", L"\r\n"}) {
    SCOPED_TRACE(platform::codepage::wide_to_utf8(bad));
    reg::Key sub;
    EXPECT_EQ(reg::create_key(reg::Root::kLocalMachine, L"SOFTWARE\\Odd\\" + bad, reg::kKeyAllAccess, sub, nullptr),
              platform::kErrorInvalidParameter);
    EXPECT_EQ(top.set_value(bad, reg::kRegDword, &one, 4), platform::kErrorInvalidParameter);
    auto added = run({"reg", "add", "SOFTWARE\\Odd", platform::codepage::wide_to_utf8(bad), "--data", "x"});
    EXPECT_EQ(added.rc, 1);
    EXPECT_NE(added.err.find("a value name cannot hold a line break"), std::string::npos) << added.err;
    auto key = run({"reg", "add", "SOFTWARE\\Odd\\" + platform::codepage::wide_to_utf8(bad)});
    EXPECT_EQ(key.rc, 2);
    EXPECT_NE(key.err.find("a key name cannot hold a line break"), std::string::npos) << key.err;
  }

  // The export of every awkward name must import back to an identical export.
  auto first = run({"reg", "export", "SOFTWARE\\Odd"});
  ASSERT_EQ(first.rc, 0) << first.err;
  ASSERT_EQ(run({"reg", "delete", "SOFTWARE\\Odd"}).rc, 0);
  auto imported = run({"reg", "import", write_file("odd.reg", first.out)});
  ASSERT_EQ(imported.rc, 0) << imported.err << "\n" << first.out;
  EXPECT_EQ(run({"reg", "export", "SOFTWARE\\Odd"}).out, first.out);

  // Beyond matching exports, each name is looked up after the re-import, so none can have been
  // changed into another name that round-trips the same way.
  std::vector<reg::Value> values;
  // top is reopened read-only, replacing its earlier handle.
  ASSERT_EQ(reg::open_key(reg::Root::kLocalMachine, L"SOFTWARE\\Odd", reg::kKeyRead, top), platform::kErrorSuccess);
  ASSERT_EQ(top.enum_values(values), platform::kErrorSuccess);
  std::vector<std::wstring> names;
  for (const auto& value : values) names.push_back(value.name);
  std::vector<std::wstring> subkeys;
  ASSERT_EQ(top.enum_subkeys(subkeys), platform::kErrorSuccess);
  for (const std::wstring& name : awkward) {
    SCOPED_TRACE(platform::codepage::wide_to_utf8(name));
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"sz " + name), names.end());
    if (is_key_name(name)) {
      EXPECT_NE(std::find(subkeys.begin(), subkeys.end(), name), subkeys.end());
    }
  }
}

TEST_F(RegTool, EmptyMachineRootIsAnArgumentError) {
  // An empty --root is an argument error, never the system's own machine.
  auto empty = run_bare({"--root", "", "init"});
  EXPECT_EQ(empty.rc, 2);
  EXPECT_NE(empty.err.find("the machine root must not be empty"), std::string::npos) << empty.err;
}

}  // namespace
