/*
 * Tests the process layer. split_command_line is checked against a table of Windows-style quoting
 * cases. Process::start is run with real shell commands to check output redirection, added
 * environment variables, exit codes, program paths with a drive letter, and refused command lines.
 * Later tests cover wait timeouts, terminate on a process group, and Process objects dropped while
 * their program runs, which must neither block nor leave zombies. child_state looks at children
 * with waitid and WNOWAIT, so checking a child never reaps it.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "daemon.h"
#include "platform/files.h"
#include "temp_machine.h"

namespace {

using platform::process::Process;
using platform::process::split_command_line;
using platform::process::StartOptions;
using Words = std::vector<std::string>;

// One table row: the gtest name, the command line, and the words it must split into.
struct SplitCase {
  const char* name;
  const char* line;
  Words words;
};

// Prints a case by its command line, not by its gtest name.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.line; }

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, FollowsTheQuotingRules) { EXPECT_EQ(split_command_line(GetParam().line), GetParam().words); }

// Backslashes are literal unless a quote follows them. In a\\\"b the pair becomes one backslash
// and the escaped quote a literal quote, giving a\"b. An even run before a quote is halved and the
// quote opens quoting, so a\\"b c" gives a\b c.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    ::testing::Values(SplitCase{"Plain", "prog a b", {"prog", "a", "b"}},
                      SplitCase{"BlanksAndTabs", "  prog \t x  ", {"prog", "x"}},
                      SplitCase{"Empty", "", {}},
                      SplitCase{"QuotedProgramPath", R"("C:\Program Files\x.exe" -install)", {R"(C:\Program Files\x.exe)", "-install"}},
                      SplitCase{"BackslashesKept", R"(C:\dir\prog.exe a\b)", {R"(C:\dir\prog.exe)", R"(a\b)"}},
                      SplitCase{"QuotedWord", R"(p "a b" c)", {"p", "a b", "c"}},
                      SplitCase{"EscapedQuote", R"(p a\"b)", {"p", R"(a"b)"}},
                      SplitCase{"EscapedBackslashThenQuote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
                      SplitCase{"EvenBackslashesOpenQuote", R"(p a\\"b c")", {"p", R"(a\b c)"}},
                      SplitCase{"DoubledQuoteInsideQuotes", R"(p "a""b")", {"p", R"(a"b)"}},
                      SplitCase{"EmptyQuotedWord", R"(p "" x)", {"p", "", "x"}},
                      SplitCase{"TrailingBackslashInQuotes", R"(p "dir\\")", {"p", R"(dir\)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the whole file into a string; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProcessTest : public ::testing::Test {
 protected:
  testing_support::TempMachine machine_;
};

TEST_F(ProcessTest, RedirectsOutputAddsEnvironmentAndGivesTheExitCode) {
  StartOptions options;
  options.output = machine_.root() / "out.log";
  // HOME is overridden as well as a new variable added, and the output shows the child sees the
  // values from options.
  options.environment = {{"PROBE_VAR", "ok"}, {"HOME", "/probe-home"}};
  options.creation_flags = platform::process::kCreateNoWindow;
  options.hide_window = true;
  std::unique_ptr<Process> process;
  // stdout and stderr both go to the output file, in the order they were written.
  ASSERT_EQ(Process::start(R"(/bin/sh -c "echo out-$PROBE_VAR $HOME; echo err 1>&2; exit 7")", options, process),
            platform::kErrorSuccess);
  ASSERT_EQ(process->wait(20000), platform::kWaitObject0);
  EXPECT_EQ(process->exit_code(), 7u);
  EXPECT_EQ(read_file(*options.output), "out-ok /probe-home\nerr\n");

  // Output is appended.
  ASSERT_EQ(Process::start("/bin/echo again", options, process), platform::kErrorSuccess);
  ASSERT_EQ(process->wait(20000), platform::kWaitObject0);
  EXPECT_EQ(read_file(*options.output), "out-ok /probe-home\nerr\nagain\n");
}

TEST_F(ProcessTest, MapsAProgramPathWithADriveLetter) {
  platform::files::ensure_drive_c();
  const auto script = machine_.root() / "drive_c" / "Tools" / "Hello.sh";
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\nexit 5\n";
  ::chmod(script.c_str(), 0755);
  std::unique_ptr<Process> process;
  // The quoted program path is resolved through drive C without regard to case, and the script's
  // exit 5 becomes the exit code.
  ASSERT_EQ(Process::start(R"("C:\TOOLS\hello.SH" arg)", {}, process), platform::kErrorSuccess);
  ASSERT_EQ(process->wait(20000), platform::kWaitObject0);
  EXPECT_EQ(process->exit_code(), 5u);
}

TEST_F(ProcessTest, RefusesWhatCannotRun) {
  std::unique_ptr<Process> process;
  // An empty line is an invalid parameter, a missing native file is file-not-found, and a path on
  // an unmapped drive is path-not-found; process stays null throughout.
  EXPECT_EQ(Process::start("", {}, process), platform::kErrorInvalidParameter);
  EXPECT_EQ(Process::start((machine_.root() / "missing").string(), {}, process), platform::kErrorFileNotFound);
  EXPECT_EQ(Process::start(R"(Q:\nothing\there.exe)", {}, process), platform::kErrorPathNotFound);
  EXPECT_EQ(process, nullptr);
}

TEST_F(ProcessTest, WaitTimesOutAndTerminateEndsTheProcessGroup) {
  std::unique_ptr<Process> process;
  StartOptions options;
  options.creation_flags = platform::process::kCreateNewConsole;
  // The shell waits on a background sleep, so its own wait can only finish early if terminate ends
  // the sleep too.
  ASSERT_EQ(Process::start(R"(/bin/sh -c "sleep 30 & wait")", options, process), platform::kErrorSuccess);
  EXPECT_EQ(process->wait(50), platform::kWaitTimeout);
  // While the program runs, exit_code reports kStillActive.
  EXPECT_EQ(process->exit_code(), platform::kStillActive);
  EXPECT_TRUE(process->terminate());
  ASSERT_EQ(process->wait(20000), platform::kWaitObject0);
  // A kill by signal 9 is reported as 128 + 9 = 137.
  EXPECT_EQ(process->exit_code(), 128u + 9u);
  // Calling terminate again on a program that has already ended still returns true.
  EXPECT_TRUE(process->terminate());
}

// What became of a child of this process, looked at without reaping it.
enum class ChildState { kRunning, kZombie, kGone };

// WNOWAIT leaves a zombie in place. ECHILD means the pid is no longer this process's child, and a
// zero si_pid under WNOHANG means the child is still running.
ChildState child_state(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD ? ChildState::kGone : ChildState::kRunning;
  return info.si_pid == pid ? ChildState::kZombie : ChildState::kRunning;
}

bool all_gone(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids)
    if (child_state(pid) != ChildState::kGone) return false;
  return true;
}

TEST_F(ProcessTest, ProgramsDroppedWhileRunningAreReapedWhenTheyEnd) {
  // A program still held keeps its exit status for its own wait.
  std::unique_ptr<Process> kept;
  ASSERT_EQ(Process::start(R"(/bin/sh -c "exit 4")", {}, kept), platform::kErrorSuccess);
  std::vector<pid_t> pids;
  // Each of the ten Process objects is dropped at the end of its loop pass while /bin/true may
  // still be running, yet each must still be reaped once it ends.
  for (int i = 0; i < 10; ++i) {
    std::unique_ptr<Process> process;
    ASSERT_EQ(Process::start("/bin/true", {}, process), platform::kErrorSuccess);
    pids.push_back(process->pid());
  }
  // eventually retries the check, because the reaping happens only after each program ends.
  EXPECT_TRUE(testing_support::eventually([&] { return all_gone(pids); })) << "a dropped program stays a zombie";
  ASSERT_EQ(kept->wait(20000), platform::kWaitObject0);
  EXPECT_EQ(kept->exit_code(), 4u);
}

TEST_F(ProcessTest, DroppingARunningProgramDoesNotWaitForIt) {
  std::unique_ptr<Process> process;
  ASSERT_EQ(Process::start("/bin/sleep 60", {}, process), platform::kErrorSuccess);
  const pid_t pid = process->pid();
  // Dropping the Process returns at once, while the sleep is still running.
  process.reset();
  // Not reaped, so the pid still names our child.
  ASSERT_EQ(child_state(pid), ChildState::kRunning);
  // Ended by hand; once it dies it must be reaped without any Process object, which child_state
  // sees as kGone.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(testing_support::eventually([&] { return child_state(pid) == ChildState::kGone; }));
}

}  // namespace
