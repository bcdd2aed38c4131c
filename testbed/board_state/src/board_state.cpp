/*
 * Keeps the simulated board in a file that every process opening it maps shared, and keeps the pin
 * log beside it. Board::open finds or creates the file, checks its size before mapping and its
 * header after, and hands the mapping to a Board. The Board unmaps it when destroyed or when
 * another Board is moved over it. Each accessor reads or writes one byte through an atomic_ref,
 * after a bounds check where an index is given. The log is appended one whole line at a time and
 * read back line by line through parse_pin_write.
 */
#include "board_state/board_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace board_state {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  // Negative when there is no descriptor, so the destructor closes nothing.
  int fd;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno itself, so it must be called before any other call can change errno; it gives texts
// such as "cannot open <path>: No such file or directory".
std::string errno_text(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Loops because write may take fewer bytes than asked. A write interrupted by a signal is retried,
// and a write of zero bytes counts as failure, so the loop cannot spin forever.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a fresh file under a private name and links it into place, so a reader never maps a
// half-written file and, of two creators at once, one wins and the other uses its file.
bool create_default(const fs::path& file, std::string& error) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // The process id together with this counter keeps temporary names apart across processes and
  // across the threads of one process.
  static std::atomic<unsigned> serial{0};
  const fs::path temp = file.parent_path() / (file.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(serial.fetch_add(1)));
  // Allocated on the heap because the layout is more than 64 KiB.
  auto layout = std::make_unique<Layout>();
  std::memcpy(layout->magic, kMagic, sizeof kMagic);
  layout->version = kVersion;
  layout->size = sizeof(Layout);
  std::memset(layout->pins, kDefaultPinLevel, sizeof layout->pins);
  layout->cpu_temperature = kDefaultCpuTemperature;
  layout->system_temperature = kDefaultSystemTemperature;
  std::memset(layout->ports, kDefaultPortByte, sizeof layout->ports);
  // Set after every port has been filled with 0xFF, so the set-up port is the only one that
  // differs.
  layout->ports[kSetupPort] = kDefaultSetupPortByte;

  {
    // Scoped so that the descriptor is closed before the link and the removal below.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.fd < 0) {
      error = errno_text("cannot create", temp);
      return false;
    }
    if (!write_all(fd.fd, layout.get(), sizeof(Layout))) {
      error = errno_text("cannot write", temp);
      fs::remove(temp, ec);
      return false;
    }
  }
  // link fails with EEXIST when another creator placed its file first. That counts as success,
  // since that file is complete and is the one opened afterwards.
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0 || errno == EEXIST;
  if (!linked) error = errno_text("cannot create", file);
  // The temporary name is removed in every case; once linked, the data stays reachable under the
  // final name.
  fs::remove(temp, ec);
  return linked;
}

// Wraps one byte of the mapping so that loads and stores on it are atomic operations.
std::atomic_ref<std::uint8_t> cell(std::uint8_t& byte) { return std::atomic_ref<std::uint8_t>(byte); }

}  // namespace

fs::path state_path(const fs::path& machine_root) { return machine_root / "hardware" / "board.bin"; }
fs::path pin_log_path(const fs::path& machine_root) { return machine_root / "hardware" / "board-pins.log"; }

std::optional<Board> Board::open(const fs::path& machine_root, std::string& error) {
  const fs::path file = state_path(machine_root);
  Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  // Only a missing file leads to creation; any other open failure is reported below.
  if (fd.fd < 0 && errno == ENOENT) {
    if (!create_default(file, error)) return std::nullopt;
    // Reopened by name rather than through the temporary file, so a file placed by a concurrent
    // creator is the one opened.
    fd.fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd.fd < 0) {
    error = errno_text("cannot open", file);
    return std::nullopt;
  }
  struct stat st {};
  // Checked before mapping, so the mapping of sizeof(Layout) bytes never reaches past the end of
  // the file.
  if (::fstat(fd.fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(Layout))) {
    error = file.string() + " is not a board state file of this version (size differs)";
    return std::nullopt;
  }
  // The descriptor is closed when fd leaves scope; the shared mapping stays valid without it.
  void* mapped = ::mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
  if (mapped == MAP_FAILED) {
    error = errno_text("cannot map", file);
    return std::nullopt;
  }
  // The mapping is held in a Board before the header check, so a refused file is unmapped by the
  // destructor on the return below.
  Board board(static_cast<Layout*>(mapped));
  if (std::memcmp(board.layout_->magic, kMagic, sizeof kMagic) != 0 || board.layout_->version != kVersion ||
      board.layout_->size != sizeof(Layout)) {
    error = file.string() + " is not a board state file of this version";
    return std::nullopt;
  }
  return board;
}

// The moved-from Board is left without a mapping, so its destructor unmaps nothing.
Board::Board(Board&& other) noexcept : layout_(std::exchange(other.layout_, nullptr)) {}

Board& Board::operator=(Board&& other) noexcept {
  if (this != &other) {
    // Releases the mapping held so far before taking the other's, so it is not leaked.
    if (layout_) ::munmap(layout_, sizeof(Layout));
    layout_ = std::exchange(other.layout_, nullptr);
  }
  return *this;
}

Board::~Board() {
  if (layout_) ::munmap(layout_, sizeof(Layout));
}

std::uint8_t Board::pin(int pin) const {
  // Checked before indexing into the kPinCount pin bytes; pin -1 or pin 256 returns 0xFF.
  if (pin < 0 || pin >= kPinCount) return 0xFF;
  return cell(layout_->pins[pin]).load();
}

void Board::set_pin(int pin, std::uint8_t level) {
  if (pin >= 0 && pin < kPinCount) cell(layout_->pins[pin]).store(level);
}

std::uint8_t Board::port(int port) const {
  if (port < 0 || port >= kPortCount) return 0xFF;
  return cell(layout_->ports[port]).load();
}

void Board::set_port(int port, std::uint8_t value) {
  if (port >= 0 && port < kPortCount) cell(layout_->ports[port]).store(value);
}

std::uint8_t Board::cpu_temperature() const { return cell(layout_->cpu_temperature).load(); }
void Board::set_cpu_temperature(std::uint8_t celsius) { cell(layout_->cpu_temperature).store(celsius); }
std::uint8_t Board::system_temperature() const { return cell(layout_->system_temperature).load(); }
void Board::set_system_temperature(std::uint8_t celsius) { cell(layout_->system_temperature).store(celsius); }

bool append_pin_write(const fs::path& machine_root, int pin, int value) {
  const fs::path file = pin_log_path(machine_root);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // O_APPEND places every write at the current end of the file, whichever process is appending.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.fd < 0) return false;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::string line =
      std::to_string(now.count()) + " " + std::to_string(pin) + " " + std::to_string(value) + "\n";
  // A write shorter than the line counts as failure.
  return ::write(fd.fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::optional<PinWrite> parse_pin_write(std::string_view line) {
  PinWrite entry;
  const char* p = line.data();
  const char* end = line.data() + line.size();
  // Reads one decimal field at p. A field before the last must be followed by exactly one space,
  // which is skipped; the last field must end the line.
  auto field = [&](auto& value, bool last) {
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc{} || (last ? next != end : (next == end || *next != ' '))) return false;
    p = last ? next : next + 1;
    return true;
  };
  // For example, "12 74 0" gives epoch_ms 12, pin 74 and value 0. "12 74 0 " fails because the
  // last field does not end the line, and "12  74 0" fails at the second space. from_chars accepts
  // no leading '+' or space, but it reads a '-' for the int fields.
  if (!field(entry.epoch_ms, false) || !field(entry.pin, false) || !field(entry.value, true)) return std::nullopt;
  return entry;
}

}  // namespace board_state
