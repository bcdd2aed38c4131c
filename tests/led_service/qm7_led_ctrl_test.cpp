// The board I/O binding over the simulated IOCT.DLL, without it, and over a library lacking an export.
#include "led_service/qm7_led_ctrl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_state/board_state.h"
#include "platform/files.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::BYTE;

// What `action` writes to file descriptor 1, through stdio or not.
std::string CapturedStdout(const std::function<void()>& action) {
  // Flushing first keeps text already buffered by stdio out of the capture.
  std::fflush(stdout);
  // mkstemp rewrites the XXXXXX in place, so the name must be a writable array.
  char path[] = "/tmp/qm7-stdout-XXXXXX";
  const int file = ::mkstemp(path);
  // The real descriptor 1 is duplicated so it can be restored afterwards.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  action();
  // Without this flush, stdio bytes still buffered would reach the real stdout instead of the
  // capture.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path);
  return text;
}

// Each test gets its own temporary machine, exported as APPLIANCE_ROOT, with a SysWOW64 directory
// under drive_c for ioct.dll.
class BoardBinding : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("APPLIANCE_ROOT", machine_.root().c_str(), 1);
    platform::files::ensure_drive_c();
    fs::create_directories(syswow64_);
  }
  void TearDown() override {
    // The tests' instances are already destroyed by now, so the global is cleared to keep it from
    // dangling into the next test.
    LedCtrlInstance = nullptr;
    ::unsetenv("APPLIANCE_ROOT");
  }

  // copy_file fails if ioct.dll already exists, so the unusable-library test removes it before
  // each case.
  void Install(const fs::path& library) { fs::copy_file(library, syswow64_ / "ioct.dll"); }

  // Each call opens the board state anew, so it shows what the library has written since.
  board_state::Board Board() {
    std::string error;
    auto board = board_state::Board::open(machine_.root(), error);
    EXPECT_TRUE(board) << error;
    return std::move(board).value();
  }

  // A missing log gives an empty list; a line that does not parse fails the test and is left out.
  std::vector<board_state::PinWrite> PinLog() {
    std::vector<board_state::PinWrite> writes;
    std::ifstream in(board_state::pin_log_path(machine_.root()));
    for (std::string line; std::getline(in, line);) {
      auto entry = board_state::parse_pin_write(line);
      EXPECT_TRUE(entry) << line;
      if (entry) writes.push_back(*entry);
    }
    return writes;
  }

  // A bound instance, its initialisation output discarded.
  std::unique_ptr<QM7LEDCtrl> Bind() {
    auto ctrl = std::make_unique<QM7LEDCtrl>();
    CapturedStdout([&] { EXPECT_EQ(ctrl->Initialize(), 1); });
    // The free functions PinWrite, PinRead and the temperature readers reach the instance through
    // this global.
    LedCtrlInstance = ctrl.get();
    return ctrl;
  }

  testing_support::TempMachine machine_;
  fs::path syswow64_ = machine_.root() / "drive_c" / "Windows" / "SysWOW64";
};

TEST_F(BoardBinding, InitializationPrintsEightLinesSetsThePortBitsAndPins31To33) {
  Install(IOCT_DLL_PATH);
  struct Case {
    BYTE read;
    BYTE written;
  };
  // The port byte written back is the byte read with bits 0x0E set: 0x00 gives 0x0E, 0xF1 gives
  // 0xFF, 0x41 gives 0x4F.
  for (const Case c : {Case{0x00, 0x0E}, Case{0xF1, 0xFF}, Case{0x41, 0x4F}}) {
    Board().set_port(board_state::kSetupPort, c.read);
    // Removing the log leaves only this Initialize's pin writes to count.
    fs::remove(board_state::pin_log_path(machine_.root()));
    auto ctrl = std::make_unique<QM7LEDCtrl>();

    int result = -1;
    EXPECT_EQ(CapturedStdout([&] { result = ctrl->Initialize(); }),
              "LoadLibrary() SUCCESS\n"
              "DLL Call InitIOCtrl()\n"
              "DLL Call ReadPort()\n"
              "DLL Call WritePort()\n"
              "DLL Call ITEGPIOInit()\n"
              "DLL Call ITEGPIOPinWrite()\n"
              "DLL Call ITEGPIOPinWrite()\n"
              "DLL Call ITEGPIOPinWrite()\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Board().port(board_state::kSetupPort), c.written) << int{c.read};

    const auto writes = PinLog();
    ASSERT_EQ(writes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(writes[i].pin, 31 + i);
      EXPECT_EQ(writes[i].value, 1);
    }
    EXPECT_EQ(CapturedStdout([&] { ctrl.reset(); }), "FreeLibrary() SUCCESS\n");
  }
}

TEST_F(BoardBinding, EachOperationReachesTheBoardWithOneTraceLine) {
  Install(IOCT_DLL_PATH);
  auto ctrl = Bind();
  auto board = Board();
  // The pin values and temperatures set here are what the read cases below expect back.
  board.set_pin(board_state::kButtonPin, 0);
  board.set_pin(board_state::kBackPanelFanPin, 7);
  board.set_cpu_temperature(61);
  board.set_system_temperature(38);

  struct Case {
    const char* trace;
    std::function<int(BYTE*)> call;
    // The byte the call must leave behind; nullopt for the write, which must leave it at 0xAB.
    std::optional<BYTE> read;
  };
  const std::vector<Case> cases = {
      {"DLL Call ITEGPIOPinWrite()\n", [](BYTE*) { return PinWrite(75, 0); }, std::nullopt},
      {"DLL Call ITEGPIOPinRead()\n", [](BYTE* b) { return PinRead(71, b); }, 0},
      {"DLL Call ITEGPIOPinRead()\n", [](BYTE* b) { return PinRead(73, b); }, 7},
      {"DLL Call LPC_Read_CPU_Temperature()\n", ReadCpuTemperature, 61},
      {"DLL Call LPC_Read_System_Temperature()\n", ReadSystemTemperature, 38},
  };
  for (const auto& c : cases) {
    BYTE byte = 0xAB;
    int result = -1;
    EXPECT_EQ(CapturedStdout([&] { result = c.call(&byte); }), c.trace);
    EXPECT_EQ(result, 1) << c.trace;
    EXPECT_EQ(byte, c.read.value_or(0xAB)) << c.trace;
  }
  EXPECT_EQ(board.pin(75), 0);
  const auto writes = PinLog();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().pin, 75);
  EXPECT_EQ(writes.back().value, 0);
}

// A call waits for IoLock before its trace line and its call into the library.
TEST_F(BoardBinding, CallsWaitForIoLock) {
  Install(IOCT_DLL_PATH);
  auto ctrl = Bind();
  // Bind's Initialize has already logged pin writes, so counts are taken relative to this.
  const std::size_t writesBefore = PinLog().size();
  std::size_t printedWhileHeld = 0;
  std::size_t writesWhileHeld = 0;
  const std::string printed = CapturedStdout([&] {
    std::thread caller;
    {
      // While the test thread holds the lock, the caller thread's PinWrite must block before
      // printing or writing.
      std::lock_guard held(ctrl->IoLock);
      caller = std::thread([] { EXPECT_EQ(PinWrite(76, 0), 1); });
      // Unlocked, the call would print and write within this time.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // After a flush, the size of the file behind descriptor 1 is the number of bytes printed so
      // far.
      std::fflush(stdout);
      struct stat out {};
      ::fstat(STDOUT_FILENO, &out);
      printedWhileHeld = static_cast<std::size_t>(out.st_size);
      writesWhileHeld = PinLog().size();
    }
    // Joined only after the lock is released; joining inside the scope would wait forever.
    caller.join();
  });
  EXPECT_EQ(printedWhileHeld, 0u);
  EXPECT_EQ(writesWhileHeld, writesBefore);
  EXPECT_EQ(printed, "DLL Call ITEGPIOPinWrite()\n");
  EXPECT_EQ(PinLog().size(), writesBefore + 1);
}

// A missing library and one lacking an export both leave the service without hardware.
TEST_F(BoardBinding, UnusableLibraryGivesOneFailureLineAndSilentNoOps) {
  struct Case {
    const char* library;  // installed as IOCT.DLL, or none
    const char* failure;
  };
  // With no library the failure line ends in 7e; with the library lacking an export it ends in 7f.
  for (const Case c : {Case{nullptr, "LoadLibrary() Fail GetLastError=7e\n"},
                       Case{IOCT_PARTIAL_PATH, "LoadLibrary() Fail GetLastError=7f\n"}}) {
    SCOPED_TRACE(c.failure);
    // Removes what the previous case installed, so each case starts without ioct.dll.
    fs::remove(syswow64_ / "ioct.dll");
    if (c.library) Install(c.library);
    auto ctrl = std::make_unique<QM7LEDCtrl>();
    int result = -1;
    EXPECT_EQ(CapturedStdout([&] { result = ctrl->Initialize(); }), c.failure);
    EXPECT_EQ(result, 0);
    // A failed Initialize leaves no module handle and null function pointers.
    EXPECT_FALSE(ctrl->ModuleHandle);
    EXPECT_EQ(ctrl->LPC_Read_CPU_Temperature, nullptr);

    // With the global on the unbound instance, each free function returns 0, prints nothing and
    // leaves its output byte at 0xAB.
    LedCtrlInstance = ctrl.get();
    BYTE level = 0xAB, cpu = 0xAB, system = 0xAB;
    EXPECT_EQ(CapturedStdout([&] {
                EXPECT_EQ(PinWrite(74, 0), 0);
                EXPECT_EQ(PinRead(71, &level), 0);
                EXPECT_EQ(ReadCpuTemperature(&cpu), 0);
                EXPECT_EQ(ReadSystemTemperature(&system), 0);
                // Cleared before the destruction, which prints nothing since no library is loaded.
                LedCtrlInstance = nullptr;
                ctrl.reset();
              }),
              "");
    EXPECT_EQ(level, 0xAB);
    EXPECT_EQ(cpu, 0xAB);
    EXPECT_EQ(system, 0xAB);
  }
  EXPECT_FALSE(fs::exists(board_state::pin_log_path(machine_.root())));
}

}  // namespace
