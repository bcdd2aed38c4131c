#pragma once
// The simulated board's shared state: pin levels, port bytes and temperatures in a memory-mapped
// file (<root>/hardware/board.bin), and the append-only log of pin writes (hardware/board-pins.log).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace board_state {

inline constexpr int kPinCount = 256;
inline constexpr int kPortCount = 0x10000;

inline constexpr int kButtonPin = 71;               // 0 while the silence button is pressed
inline constexpr int kBackPanelTemperaturePin = 72;  // 1 ok, 0 fault
inline constexpr int kBackPanelFanPin = 73;          // 1 ok, 0 fault
inline constexpr int kFirstLedPin = 74;              // 74 to 77: the LEDs of disks 1 to 4, 0 on
inline constexpr int kLedCount = 4;
inline constexpr int kSetupPort = 0x0A02;

// Values of a new state file: every pin at 1 (button released, sensors ok, LEDs off), every port
// 0xFF as an open bus reads, except the set-up port.
inline constexpr std::uint8_t kDefaultPinLevel = 1;
inline constexpr std::uint8_t kDefaultPortByte = 0xFF;
inline constexpr std::uint8_t kDefaultSetupPortByte = 0x01;
inline constexpr std::uint8_t kDefaultCpuTemperature = 45;
inline constexpr std::uint8_t kDefaultSystemTemperature = 35;

inline constexpr char kMagic[8] = {'I', 'O', 'C', 'T', 'B', 'R', 'D', '\0'};
inline constexpr std::uint32_t kVersion = 1;

// The file, byte for byte (integers in the machine's byte order). Another size, magic or version is refused.
struct Layout {
  char magic[8];
  std::uint32_t version;
  std::uint32_t size;  // sizeof(Layout)
  std::uint8_t pins[kPinCount];
  std::uint8_t cpu_temperature;
  std::uint8_t system_temperature;
  std::uint8_t reserved[6];
  std::uint8_t ports[kPortCount];
};
static_assert(sizeof(Layout) == 16 + kPinCount + 8 + kPortCount);

std::filesystem::path state_path(const std::filesystem::path& machine_root);
std::filesystem::path pin_log_path(const std::filesystem::path& machine_root);

// The mapped state file. Every byte is read and written atomically, so programs may share it freely.
class Board {
 public:
  // Maps the machine's state file, creating it (and hardware/) with the defaults when missing.
  // Nothing, with `error` saying why, when it cannot be created or mapped or has another layout.
  static std::optional<Board> open(const std::filesystem::path& machine_root, std::string& error);

  Board(Board&& other) noexcept;
  Board& operator=(Board&& other) noexcept;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  // Out-of-range pins and ports read 0xFF; writes to them are dropped.
  std::uint8_t pin(int pin) const;
  void set_pin(int pin, std::uint8_t level);
  std::uint8_t port(int port) const;
  void set_port(int port, std::uint8_t value);
  std::uint8_t cpu_temperature() const;
  void set_cpu_temperature(std::uint8_t celsius);
  std::uint8_t system_temperature() const;
  void set_system_temperature(std::uint8_t celsius);

 private:
  explicit Board(Layout* layout) : layout_(layout) {}

  Layout* layout_ = nullptr;
};

// One line of the pin log: "<milliseconds since 1970> <pin> <value>\n", all decimal.
struct PinWrite {
  std::uint64_t epoch_ms = 0;
  int pin = 0;
  int value = 0;
};

// Appends one line stamped with the current wall time, in a single write, so lines of several
// writers never interleave. False when the log cannot be written.
bool append_pin_write(const std::filesystem::path& machine_root, int pin, int value);
// The line without its line feed; nothing when it is not a pin log line.
std::optional<PinWrite> parse_pin_write(std::string_view line);

}  // namespace board_state
