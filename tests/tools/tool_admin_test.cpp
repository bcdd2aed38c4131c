// What an administrator meets first with `appliance`: machine roots, bad input refused in plain
// words, broken state named, help that reads cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/app.h"
#include "platform/process.h"
#include "daemon.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// Every entry below `dir` with its size, to tell that nothing was written there.
std::map<std::string, std::uintmax_t> snapshot(const fs::path& dir) {
  // Folders are entered with size 0 so that a new empty folder still changes the map.
  std::map<std::string, std::uintmax_t> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    entries[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return entries;
}

class AdminTool : public tool_testing::ToolTest {
 protected:
  // A folder that is not a machine root, holding one file of its own.
  fs::path plain_folder() {
    // Calling this again in a loop reuses the same folder, and the file gets the same text, so
    // each snapshot taken right after it matches the last one.
    const fs::path dir = machine_.root() / "plain";
    fs::create_directories(dir);
    // The file makes the folder non-empty, which is what makes a plain init refuse it rather than
    // fill it.
    std::ofstream(dir / "notes.txt") << "mine";
    return dir;
  }
};

TEST_F(AdminTool, OnlyInitMakesAMachineRoot) {
  const fs::path dir = plain_folder();
  const auto before = snapshot(dir);
  // Every subcommand gives this same message, naming the exact init command to run.
  const std::string expected =
      "appliance: not a machine root: " + dir.string() + "; make one with `appliance --root " + dir.string() + " init`\n";
  for (std::vector<std::string> command : {std::vector<std::string>{"reg", "query", "SOFTWARE"},
                                           {"log", "write", "--source", "S", "--type", "error", "--id", "1"},
                                           {"svc", "daemon"},
                                           {"disk", "list"},
                                           {"sim", "beeper", "--present"}}) {
    // Placing --root ahead of the subcommand makes command[2] the subcommand name shown when a
    // check fails.
    command.insert(command.begin(), {"--root", dir.string()});
    auto result = run_bare(command);
    EXPECT_EQ(result.rc, 1) << command[2];
    EXPECT_EQ(result.err, expected) << command[2];
  }
  // Without --force, init refuses a folder that holds files but is not a machine root.
  auto refused = run_bare({"--root", dir.string(), "init"});
  EXPECT_EQ(refused.rc, 1);
  EXPECT_NE(refused.err.find(dir.string() + " is neither empty nor a machine root"), std::string::npos) << refused.err;
  // Comparing with the first snapshot shows that neither the refused commands nor the refused init
  // wrote into the folder.
  EXPECT_EQ(snapshot(dir), before) << "nothing is written into a folder that is not a machine root";

  // --force turns the non-empty folder into a root; after that a query succeeds, and a second
  // plain init returns 0.
  ASSERT_EQ(run_bare({"--root", dir.string(), "init", "--force"}).rc, 0);
  EXPECT_TRUE(platform::app::is_machine_root(dir));
  EXPECT_EQ(run_bare({"--root", dir.string(), "reg", "query", "SOFTWARE"}).rc, 0);
  EXPECT_EQ(run_bare({"--root", dir.string(), "init"}).rc, 0) << "init of a machine root is idempotent";
}

TEST_F(AdminTool, TheDefaultRootIsNotMadeBehindTheAdministratorsBack) {
  const fs::path home = machine_.root() / "home";
  fs::create_directories(home);
  const char* saved_root = std::getenv("APPLIANCE_ROOT");
  // The value is copied out at once, because a later setenv may reuse the storage getenv pointed
  // at.
  const std::string kept_root = saved_root ? saved_root : "";
  const char* saved_home = std::getenv("HOME");
  const std::string kept_home = saved_home ? saved_home : "";
  ::unsetenv("APPLIANCE_ROOT");
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", home.c_str(), 1);
  // The fallback is computed only after APPLIANCE_ROOT and XDG_STATE_HOME are removed and HOME
  // points at the empty folder, so it is the path the tool itself will pick.
  const fs::path fallback = platform::app::default_machine_root();
  // Whether the fallback existed is recorded before the run, so the end of the test can tell that
  // nothing was made.
  const bool existed = fs::exists(fallback);
  const bool usable = platform::app::is_machine_root(fallback);
  auto result = run_bare({"log", "query"});
  // The environment is put back before any check or skip, so a skip or failure does not leave HOME
  // pointing at the temporary folder for later tests.
  if (saved_root) ::setenv("APPLIANCE_ROOT", kept_root.c_str(), 1);
  ::setenv("HOME", kept_home.c_str(), 1);

  // If the host already has a real machine root at the fallback, the tool would succeed, so the
  // test has nothing to show.
  if (usable) GTEST_SKIP() << fallback << " is a machine root on this system";
  EXPECT_EQ(result.rc, 1);
  EXPECT_EQ(result.err, "appliance: not a machine root: " + fallback.string() + "; make one with `appliance --root " +
                            fallback.string() + " init`\n");
  EXPECT_EQ(fs::exists(fallback), existed) << "nothing made";
  // The empty home folder staying empty shows that no state folder was created under HOME.
  EXPECT_TRUE(fs::is_empty(home));
}

// Programs have no --root: each refuses a folder that is not a machine root, writes nothing there,
// and names APPLIANCE_ROOT as the way to choose another.
TEST_F(AdminTool, ProgramsRefuseARootThatIsNotOneAndNameTheVariable) {
  // Each pair holds a program name and the argument text that follows the program's quoted path.
  const std::pair<std::string, std::string> programs[] = {{"testsvc", "-install"}, {"Marrowick", "--root /elsewhere"}};
  for (const auto& [program_name, arguments] : programs) {
    SCOPED_TRACE(program_name);
    const fs::path dir = plain_folder();
    const auto before = snapshot(dir);
    platform::process::StartOptions options;
    options.output = machine_.root() / "program.out";
    // Removing the output file first keeps the second program's check from reading what the first
    // one said.
    fs::remove(*options.output);
    // The folder reaches the program only through APPLIANCE_ROOT. QT_QPA_PLATFORM=offscreen lets a
    // Qt program start without a display.
    options.environment = {{"APPLIANCE_ROOT", dir.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
    std::unique_ptr<platform::process::Process> program;
    // The path is quoted so that a space in the binaries folder does not split the command.
    ASSERT_EQ(platform::process::Process::start("\"" + (testing_support::bin_dir() / program_name).string() + "\" " + arguments,
                                                options, program),
              platform::kErrorSuccess);
    // The wait allows up to 60000 ms; kWaitObject0 means the program ended within that time.
    ASSERT_EQ(program->wait(60000), platform::kWaitObject0);
    EXPECT_EQ(program->exit_code(), 1u);
    const std::string said = testing_support::read_file(*options.output);
    EXPECT_NE(said.find("not a machine root: " + dir.string()), std::string::npos) << said;
    EXPECT_NE(said.find("APPLIANCE_ROOT names it"), std::string::npos) << said;
    EXPECT_NE(said.find("set APPLIANCE_ROOT to a machine root"), std::string::npos) << said;
    // The folder matches its earlier snapshot, so the refusing program wrote nothing into it.
    EXPECT_EQ(snapshot(dir), before);
  }
}

TEST_F(AdminTool, HostPathsNeverMakeHostFolders) {
  ASSERT_EQ(run({"init"}).rc, 0);
  const fs::path missing = machine_.root() / "no-such-folder";
  // A host path whose parent folder does not exist is refused, and the parent is not created.
  auto result = run({"sim", "make-wav", (missing / "tone.wav").string(), "--freq", "440", "--ms", "5"});
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("no folder " + missing.string()), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(missing));
  // A drive-letter path lands under the machine's drive_c folder, and its missing folders are made
  // there.
  EXPECT_EQ(run({"sim", "make-wav", "C:\\Sounds\\New\\tone.wav", "--freq", "440", "--ms", "5"}).rc, 0)
      << "folders on the machine's drives are made";
  EXPECT_TRUE(fs::exists(machine_.root() / "drive_c" / "Sounds" / "New" / "tone.wav"));
}

// name becomes the test name suffix. rc is 2 for refused arguments in these cases and 1 for the
// missing log. message is matched as a substring of the error text, so it may be just the start of
// the full message.
struct BadInput {
  std::string name;
  std::vector<std::string> args;
  int rc;
  std::string message;
};

// Printing only the name keeps gtest from dumping the struct's bytes when a case fails.
void PrintTo(const BadInput& bad, std::ostream* os) { *os << bad.name; }

class AdminToolBadInput : public tool_testing::ToolTest, public testing::WithParamInterface<BadInput> {};

TEST_P(AdminToolBadInput, IsRefusedInPlainWords) {
  ASSERT_EQ(run({"init"}).rc, 0);
  const BadInput& bad = GetParam();
  auto result = run(bad.args);
  EXPECT_EQ(result.rc, bad.rc) << result.err;
  EXPECT_NE(result.err.find(bad.message), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("TEXT:"), std::string::npos) << result.err;
}

// The last argument turns each case's name into the test name, so names must be unique and usable
// as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminToolBadInput,
    testing::Values(
        BadInput{"NegativeSmartValue", {"disk", "set-attr", "0", "5", "--current", "-1"}, 2,
                 "--current: \"-1\" is not an 8-bit value (0 to 255, decimal or 0x hex)"},
        BadInput{"SmartValueTooLarge", {"disk", "set-attr", "0", "5", "--worst", "256"}, 2,
                 "--worst: \"256\" is not an 8-bit value"},
        BadInput{"NegativeEventId", {"log", "write", "--source", "S", "--type", "error", "--id", "-1"}, 2,
                 "--id: \"-1\" is not a 32-bit value (0 to 4294967295"},
        BadInput{"EventIdTooLarge", {"log", "write", "--source", "S", "--type", "error", "--id", "0x100000000"}, 2,
                 "--id: \"0x100000000\" is not a 32-bit value"},
        BadInput{"NegativeTail", {"log", "query", "--tail", "-1"}, 2, "--tail: \"-1\" is not a whole number from 0"},
        BadInput{"UnknownControl", {"svc", "control", "Svc", "restart"}, 2,
                 "\"restart\" is neither a control name nor a 32-bit code"},
        BadInput{"NegativeControl", {"svc", "control", "Svc", "-1"}, 2, "is neither a control name"},
        BadInput{"ShortOtherHive", {"reg", "query", "HKCU\\Software"}, 2, "only HKEY_LOCAL_MACHINE keys are supported"},
        BadInput{"DataWithoutValue", {"reg", "add", "HKLM\\SOFTWARE\\X", "--data", "x"}, 2, "--data needs --value"},
        BadInput{"TypeWithoutValue", {"reg", "add", "HKLM\\SOFTWARE\\X", "--type", "REG_DWORD"}, 2,
                 "--type needs --value"},
        BadInput{"LogThatDoesNotExist", {"log", "query", "--log", "Nope"}, 1,
                 "no event log named Nope (the logs are Application, Security and System)"},
        BadInput{"BeeperWithoutChoice", {"sim", "beeper"}, 2, "give --present or --absent"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST_F(AdminTool, BrokenStateIsNamed) {
  ASSERT_EQ(run({"init"}).rc, 0);
  ASSERT_EQ(run({"disk", "add", "--drive", "0", "--port", "0", "--lun", "0", "--target", "0", "--model", "M"}).rc, 0);
  const fs::path file = machine_.root() / "hardware" / "disks" / "disk1.txt";
  // Replacing the disk file with a non-numeric port makes the list fail, and the error names the
  // file and a line.
  std::ofstream(file) << "drive 1\nport x\n";
  auto result = run({"disk", "list"});
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("cannot read " + file.string() + ": line "), std::string::npos) << result.err;

  // The key is added without --view; a --view 32 query then looks under Wow6432Node and the error
  // points to the view that has it.
  ASSERT_EQ(run({"reg", "add", "SOFTWARE\\Only64"}).rc, 0);
  auto other_view = run({"reg", "query", "SOFTWARE\\Only64", "--view", "32"});
  EXPECT_EQ(other_view.rc, 1);
  EXPECT_EQ(other_view.err,
            "appliance: key HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Only64 not found; --view 64 finds it\n");

  auto top = run({"reg", "query", "HKLM"});
  ASSERT_EQ(top.rc, 0) << top.err;
  // Querying the root alone prints the root, a blank line, then its two subkeys.
  EXPECT_EQ(top.out, "HKEY_LOCAL_MACHINE\n\nHKEY_LOCAL_MACHINE\\SOFTWARE\nHKEY_LOCAL_MACHINE\\SYSTEM\n");
}

// Every subcommand's help, found by walking the tree through the tool itself.
TEST_F(AdminTool, HelpReadsCleanly) {
  // The walk starts from one empty path, the top-level help, and uses the vector as a stack, so it
  // goes depth first.
  std::vector<std::vector<std::string>> pending{{}};
  int seen = 0;
  while (!pending.empty()) {
    std::vector<std::string> path = pending.back();
    pending.pop_back();
    std::vector<std::string> args = path;
    args.push_back("--help");
    auto result = run_bare(args);
    ++seen;
    ASSERT_EQ(result.rc, 0) << testing::PrintToString(args);
    EXPECT_EQ(result.out.find("TEXT:"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Option Group"), std::string::npos) << result.out;
    // "Usage:" must begin right after the first newline: exactly one description line comes before
    // it.
    EXPECT_EQ(result.out.find("Usage:"), result.out.find('\n') + 1) << "one description line, then the usage\n"
                                                                     << result.out;
    // Only the text from the "Subcommands:" header on is read. With no header the substring starts
    // at the end and is empty, so the page adds no children.
    std::istringstream lines(result.out.substr(result.out.find("Subcommands:") == std::string::npos
                                                    ? result.out.size()
                                                    : result.out.find("Subcommands:")));
    std::string line;
    // This first read drops the header line itself.
    std::getline(lines, line);
    // A child entry is indented by exactly two spaces. A deeper indent, a blank line or an
    // unindented line ends the list.
    while (std::getline(lines, line) && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
      auto child = path;
      // The name runs from the third character to the next space, as in "  query  ..." giving
      // "query".
      child.push_back(line.substr(2, line.find(' ', 2) - 2));
      pending.push_back(child);
    }
  }
  // More than 20 pages seen shows the walk really went down the tree and did not stop at the top.
  EXPECT_GT(seen, 20);
}

}  // namespace
