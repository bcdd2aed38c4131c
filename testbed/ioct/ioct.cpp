// The simulated board's I/O library. Its pins, ports and temperatures live in the machine's board
// state file, found through APPLIANCE_ROOT (set for every program), so the tool and tests can
// press the silence button, set temperatures and watch the LEDs; every pin write is also logged.

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "board_state/board_state.h"

namespace {

// The mapped board of the current machine root, reopened when APPLIANCE_ROOT names another machine.
struct Machine {
  std::mutex mutex;
  std::string root;
  std::optional<board_state::Board> board;
  std::string reported;  // the last root whose failure went to stderr, so it is said once
};

Machine& machine() {
  static Machine instance;
  return instance;
}

// Runs `use(board, root)` on the current machine's board under the lock; does nothing when there is
// no board to reach, after saying why on stderr once per machine root.
template <typename Use>
void with_board(Use use) {
  Machine& m = machine();
  std::lock_guard lock(m.mutex);
  const char* env = std::getenv("APPLIANCE_ROOT");
  const std::string root = env ? env : "";
  if (root != m.root || !m.board) {
    m.board.reset();
    m.root = root;
    std::string error = "APPLIANCE_ROOT is not set";
    if (!root.empty()) m.board = board_state::Board::open(root, error);
    if (!m.board && m.reported != root) {
      std::fprintf(stderr, "IOCT.DLL: the board is not reachable: %s\n", error.c_str());
      m.reported = root;
    }
  }
  if (m.board) use(*m.board, m.root);
}

}  // namespace

extern "C" {

// Maps the board state, creating it when the machine has none yet.
void InitIOCtrl() {
  with_board([](board_state::Board&, const std::string&) {});
}

unsigned char ReadPort(int port) {
  unsigned char value = 0xFF;
  with_board([&](board_state::Board& board, const std::string&) { value = board.port(port); });
  return value;
}

void WritePort(int port, int value) {
  with_board([&](board_state::Board& board, const std::string&) {
    board.set_port(port, static_cast<unsigned char>(value));
  });
}

void ITEGPIOInit() {
  with_board([](board_state::Board&, const std::string&) {});
}

// The level lands in the state file first, then the write is logged, so a reader of the log finds
// the state at least as new as the line.
void ITEGPIOPinWrite(int pin, int value) {
  with_board([&](board_state::Board& board, const std::string& root) {
    board.set_pin(pin, static_cast<unsigned char>(value));
    board_state::append_pin_write(root, pin, value);
  });
}

unsigned char ITEGPIOPinRead(int pin) {
  unsigned char level = 0xFF;
  with_board([&](board_state::Board& board, const std::string&) { level = board.pin(pin); });
  return level;
}

// The suite resolves this export but never calls it; the stand-in has nothing to blink.
void ITEBlinkLED() {}

unsigned char LPC_Read_CPU_Temperature() {
  unsigned char celsius = 0xFF;
  with_board([&](board_state::Board& board, const std::string&) { celsius = board.cpu_temperature(); });
  return celsius;
}

unsigned char LPC_Read_System_Temperature() {
  unsigned char celsius = 0xFF;
  with_board([&](board_state::Board& board, const std::string&) { celsius = board.system_temperature(); });
  return celsius;
}

}  // extern "C"
