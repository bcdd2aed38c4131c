#pragma once
// Program start-up: the machine root every module keeps its state under, the program's bitness
// (which registry view it sees) and its whole command line.

#include <filesystem>
#include <string>

namespace platform::app {

enum class Bitness { k32, k64 };

// The machine root: set explicitly, else $APPLIANCE_ROOT, else /var/lib/vorlane as root,
// else $XDG_STATE_HOME/vorlane (or ~/.local/state/vorlane).
const std::filesystem::path& machine_root();
void set_machine_root(std::filesystem::path root);
std::filesystem::path default_machine_root();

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
