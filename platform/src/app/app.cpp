/*
 * Holds process-wide program state: the machine root folder, a generation counter, the program's
 * bitness and its rebuilt command line. The root is worked out lazily on the first machine_root
 * call unless set_machine_root ran first. The default comes from APPLIANCE_ROOT, then the
 * effective user, then XDG_STATE_HOME, then HOME. A folder counts as a machine root only when it
 * holds the marker file that make_machine_root writes. command_line stays empty until init has
 * run.
 */
#include "platform/app.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>

namespace platform::app {
namespace {

// Guards g_root, g_root_set and g_command_line; the generation and bitness are atomics and are
// read without it.
std::mutex g_mutex;
std::filesystem::path g_root;
bool g_root_set = false;
// Starts at 1 and rises on every set_machine_root, so a caller holding an older value can tell
// that the root has changed since.
std::atomic<unsigned> g_generation{1};
std::atomic<Bitness> g_bitness{Bitness::k64};
std::string g_command_line;

// Quotes an argument the way a command line parser splits it back.
std::string quote_argument(const std::string& arg) {
  // An argument with no space, tab or quote passes unchanged. An empty one is still quoted, so it
  // comes back as "" instead of vanishing.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Backslashes are held back until the next character is known. Before a quote they are doubled,
  // plus one to escape the quote; otherwise they stay literal. For example a\"b becomes "a\\\"b".
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace

// The error_code overload makes an unreadable folder count as not a machine root instead of
// throwing.
bool is_machine_root(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / kMachineRootMarker, ec);
}

std::optional<std::string> make_machine_root(const std::filesystem::path& dir, bool force) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Checked first, so an existing machine root succeeds even when it is not empty and force is
  // off.
  if (is_machine_root(dir)) return std::nullopt;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) return dir.string() + " is not a folder";
  if (!force && fs::is_directory(dir, ec) && !fs::is_empty(dir, ec))
    return dir.string() + " is neither empty nor a machine root (--force makes it one all the same)";
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  // A failure to open or write the marker shows up in the stream state tested after close.
  std::ofstream marker(dir / kMachineRootMarker);
  marker << "This folder is an appliance machine root, made by `appliance init`.\n";
  marker.close();
  if (!marker) return "cannot write " + (dir / kMachineRootMarker).string();
  return std::nullopt;
}

std::optional<std::string> machine_root_problem(const std::filesystem::path& dir) {
  if (is_machine_root(dir)) return std::nullopt;
  return "not a machine root: " + dir.string() + "; make one with `appliance --root " + dir.string() + " init`";
}

std::optional<std::string> program_root_problem() {
  auto problem = machine_root_problem(machine_root());
  if (!problem) return std::nullopt;
  // A program has no --root of its own; say where its root came from and how to choose another.
  const char* env = std::getenv("APPLIANCE_ROOT");
  const std::string source = env && *env ? "APPLIANCE_ROOT names it" : "APPLIANCE_ROOT is not set, so this is the default";
  return *problem + " (" + source + "); set APPLIANCE_ROOT to a machine root to use another";
}

bool require_machine_root() {
  auto problem = program_root_problem();
  if (problem) std::cerr << *problem << '\n';
  return !problem;
}

std::filesystem::path default_machine_root() {
  if (const char* env = std::getenv("APPLIANCE_ROOT"); env && *env) return env;
  // The effective user 0 gets the fixed system folder, and that ranks above the XDG and HOME
  // choices.
  if (::geteuid() == 0) return "/var/lib/vorlane";
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "vorlane";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local/state/vorlane";
}

const std::filesystem::path& machine_root() {
  std::lock_guard lock(g_mutex);
  if (!g_root_set) {
    g_root = default_machine_root();
    g_root_set = true;
  }
  return g_root;
}

void set_machine_root(std::filesystem::path root) {
  std::lock_guard lock(g_mutex);
  // Made absolute and normalised, so a later change of working directory does not move the root.
  g_root = std::filesystem::absolute(root).lexically_normal();
  g_root_set = true;
  ++g_generation;
}

unsigned machine_generation() { return g_generation.load(); }

std::filesystem::path machine_dir(const std::filesystem::path& relative) {
  auto dir = machine_root() / relative;
  std::error_code ec;
  // The folder is created on the way; the path is returned whether or not that succeeded.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

Bitness bitness() { return g_bitness.load(); }
void set_bitness(Bitness b) { g_bitness.store(b); }
bool is_32bit_program() { return bitness() == Bitness::k32; }

void init(int argc, char** argv, Bitness b) {
  set_bitness(b);
  std::string line;
  // Each argument is quoted and joined with single spaces, so a command line parser splits the
  // line back into argv.
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    line += quote_argument(argv[i]);
  }
  std::lock_guard lock(g_mutex);
  g_command_line = std::move(line);
}

const std::string& command_line() {
  std::lock_guard lock(g_mutex);
  return g_command_line;
}

}  // namespace platform::app
