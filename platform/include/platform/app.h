#pragma once
// Program start-up: the machine root every module keeps its state under, the program's bitness
// (which registry view it sees) and its whole command line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::app {

enum class Bitness { k32, k64 };

// The machine root: set explicitly, else $APPLIANCE_ROOT, else /var/lib/vorlane as root,
// else $XDG_STATE_HOME/vorlane (or ~/.local/state/vorlane).
const std::filesystem::path& machine_root();
void set_machine_root(std::filesystem::path root);
std::filesystem::path default_machine_root();

// A machine root is a folder holding this marker file; only make_machine_root writes it, so no
// program lays its state down in a folder that was never meant to be a machine.
inline constexpr std::string_view kMachineRootMarker = "machine-root";

bool is_machine_root(const std::filesystem::path& dir);
// Makes `dir` (created when missing) a machine root by writing the marker. A folder that is
// neither empty nor a machine root is refused unless `force`. The reason when it fails.
std::optional<std::string> make_machine_root(const std::filesystem::path& dir, bool force);
// Nothing when `dir` is a machine root; else the line to show: "not a machine root: DIR; make one
// with `appliance --root DIR init`". Programs check their root with it before touching anything.
std::optional<std::string> machine_root_problem(const std::filesystem::path& dir);
// For a program, which takes its root from APPLIANCE_ROOT only: nothing when machine_root() is a
// machine root, else the problem, naming APPLIANCE_ROOT as the way to choose one.
std::optional<std::string> program_root_problem();
// For a program's start-up: true when machine_root() is a machine root, else false after printing
// program_root_problem() on standard error.
bool require_machine_root();

// Bumped whenever the machine root changes, so per-process stores know to reopen.
unsigned machine_generation();

// A subdirectory of the machine root, created when missing ("run/objects", "logs", ...).
std::filesystem::path machine_dir(const std::filesystem::path& relative);

Bitness bitness();
void set_bitness(Bitness b);
bool is_32bit_program();

// Records the program's arguments; the command line is argv joined with the usual quoting.
void init(int argc, char** argv, Bitness b);
const std::string& command_line();

}  // namespace platform::app
