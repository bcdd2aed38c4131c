#pragma once
// What the RAID LED pass and pattern thread tests share: a bound board whose pin calls are
// recorded with the fake clock's time, a recording sound backend, a clock ticker and a fixture
// that stops every pattern thread it finds running at the end.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/maker_tree.h"
#include "fake_clock_ticker.h"
#include "led_service/led_ctrl_svs.h"
#include "led_service/led_state.h"
#include "led_service/qm7_led_ctrl.h"
#include "platform/app.h"
#include "platform/audio.h"
#include "platform/beeper.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "daemon.h"
#include "temp_machine.h"

namespace led_test {

using platform::BYTE;
using platform::DWORD;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // real time; a failing test must not hang
constexpr wchar_t kRaidAlarmFile[] = L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav";
constexpr wchar_t kSysAlarmFile[] = L"C:\\Windows\\SysWOW64\\Vorlane\\syserr.wav";

using testing_support::eventually;
using testing_support::Ticker;

inline std::uint64_t Now() { return platform::time::tick_count64(); }

// One pin write: the pin, its level, the fake clock's time and whether the test's own thread (a
// pass) made it rather than a pattern thread.
struct PinWriteRecord {
  int pin;
  int value;
  std::uint64_t ms;
  bool byPass;
};

// The board: the pattern threads' pin writes and reads of the silence button go to this object
// through the one QM7LEDCtrl instance. The button follows a script of levels, one per read, and
// reads released when the script has run out.
class FakeBoard {
 public:
  explicit FakeBoard(bool bound = true) : passThread_(std::this_thread::get_id()) {
    if (bound) {
      ctrl_.ModuleHandle = platform::modules::load_library(platform::codepage::utf8_to_wide(IOCT_DLL_PATH));
      EXPECT_TRUE(ctrl_.ModuleHandle);
      ctrl_.ITEGPIOPinWrite = [](std::int32_t pin, std::int32_t value) { current_->Write(pin, value); };
      ctrl_.ITEGPIOPinRead = [](std::int32_t pin) { return current_->Read(pin); };
    }
    current_ = this;
    LedCtrlInstance = &ctrl_;
  }
  ~FakeBoard() {
    LedCtrlInstance = nullptr;
    current_ = nullptr;
  }
  FakeBoard(const FakeBoard&) = delete;
  FakeBoard& operator=(const FakeBoard&) = delete;

  std::vector<PinWriteRecord> Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::vector<PinWriteRecord> WritesByThreads() {
    std::vector<PinWriteRecord> out;
    for (const auto& w : Writes())
      if (!w.byPass) out.push_back(w);
    return out;
  }
  std::vector<std::pair<int, int>> WritesByPass() {
    std::vector<std::pair<int, int>> out;
    for (const auto& w : Writes())
      if (w.byPass) out.emplace_back(w.pin, w.value);
    return out;
  }
  void ClearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
  }
  int Level(int pin) {
    std::lock_guard lock(mutex_);
    return levels_[pin];
  }
  // The button's next reads: `count` reads at `level`.
  void ScriptButton(int level, int count) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), count, static_cast<BYTE>(level));
  }
  void ClearButtonScript() {
    std::lock_guard lock(mutex_);
    script_.clear();
  }
  // Times of the button reads that found it pressed.
  std::vector<std::uint64_t> PressedReads() {
    std::lock_guard lock(mutex_);
    return pressedReads_;
  }
  std::size_t ButtonReads() {
    std::lock_guard lock(mutex_);
    return buttonReads_;
  }

 private:
  void Write(int pin, int value) {
    std::lock_guard lock(mutex_);
    levels_[pin] = value;
    writes_.push_back({pin, value, Now(), std::this_thread::get_id() == passThread_});
  }
  BYTE Read(int pin) {
    std::lock_guard lock(mutex_);
    if (pin != 71) return 1;
    ++buttonReads_;
    BYTE level = 1;
    if (!script_.empty()) {
      level = script_.front();
      script_.pop_front();
    }
    if (level == 0) pressedReads_.push_back(Now());
    return level;
  }

  static inline FakeBoard* current_ = nullptr;
  QM7LEDCtrl ctrl_;
  std::thread::id passThread_;
  std::mutex mutex_;
  std::vector<PinWriteRecord> writes_;
  std::array<int, 256> levels_{};
  std::deque<BYTE> script_;
  std::vector<std::uint64_t> pressedReads_;
  std::size_t buttonReads_ = 0;
};

// A sound that reached the sound hardware: a file, or a beeper tone, with the fake clock's time.
struct SoundRecord {
  std::wstring file;  // empty for a tone
  DWORD duration = 0;
  DWORD frequency = 0;
  std::uint64_t ms = 0;
};

// A playback device that plays every file at once and a beeper that takes every tone.
class FakeSound final : public platform::audio::AudioAccess, public platform::beeper::BeeperAccess {
 public:
  std::optional<std::wstring> default_playback_device() override { return L"Speakers (USB Audio Device)"; }
  bool play_file(std::wstring_view path) override {
    Record({std::wstring(path), 0, 0, Now()});
    return true;
  }
  bool beep(DWORD frequency, DWORD duration) override {
    Record({{}, duration, frequency, Now()});
    return true;
  }
  DWORD open(std::unique_ptr<platform::devices::Device>& out) override {
    out = std::make_unique<Device>(*this);
    return platform::kErrorSuccess;
  }

  std::vector<SoundRecord> Sounds() {
    std::lock_guard lock(mutex_);
    return sounds_;
  }
  std::vector<std::uint64_t> TimesOf(std::wstring_view file) {
    std::vector<std::uint64_t> out;
    for (const auto& s : Sounds())
      if (s.file == file) out.push_back(s.ms);
    return out;
  }
  std::vector<SoundRecord> Tones() {
    std::vector<SoundRecord> out;
    for (const auto& s : Sounds())
      if (s.file.empty()) out.push_back(s);
    return out;
  }

 private:
  class Device final : public platform::devices::Device {
   public:
    explicit Device(FakeSound& owner) : owner_(owner) {}
    DWORD write(std::span<const BYTE> data, DWORD& written) override {
      if (data.size() != platform::beeper::kRecordSize) return platform::kErrorInvalidParameter;
      auto le = [&](std::size_t at) {
        return DWORD{data[at]} | DWORD{data[at + 1]} << 8 | DWORD{data[at + 2]} << 16 | DWORD{data[at + 3]} << 24;
      };
      owner_.Record({{}, le(0), le(4), Now()});
      written = platform::beeper::kRecordSize;
      return platform::kErrorSuccess;
    }

   private:
    FakeSound& owner_;
  };

  void Record(SoundRecord sound) {
    std::lock_guard lock(mutex_);
    sounds_.push_back(std::move(sound));
  }

  std::mutex mutex_;
  std::vector<SoundRecord> sounds_;
};

inline void PutDword(std::wstring_view path, std::wstring_view name, DWORD value) {
  namespace registry = platform::registry;
  registry::Key key;
  ASSERT_EQ(registry::create_key(registry::Root::kLocalMachine, path,
                                 registry::kKeyAllAccess | registry::kKeyWow64_64Key, key, nullptr),
            platform::kErrorSuccess);
  ASSERT_EQ(key.set_value(name, registry::kRegDword, &value, sizeof value), platform::kErrorSuccess);
}

inline void MakeKey(std::wstring_view path) {
  namespace registry = platform::registry;
  registry::Key key;
  ASSERT_EQ(registry::create_key(registry::Root::kLocalMachine, path,
                                 registry::kKeyAllAccess | registry::kKeyWow64_64Key, key, nullptr),
            platform::kErrorSuccess);
}

inline void DeleteKey(std::wstring_view path) {
  namespace registry = platform::registry;
  registry::delete_key_tree(registry::Root::kLocalMachine, path, registry::kKeyWow64_64Key);
}

inline std::optional<DWORD> GetDword(std::wstring_view path, std::wstring_view name) {
  const DWORD value = foundation::RegHandle::ReadDWORD(foundation::HKEY_LOCAL_MACHINE, path, L"", name);
  if (value == 0xFFFFFFFF) return std::nullopt;
  return value;
}

// A fresh machine of the first maker with the sound files, the fake clock, the recording sound
// backend and a bound board; the service object gives the process-wide state its initial values.
class PatternTest : public ::testing::Test {
 protected:
  PatternTest() {
    platform::app::set_bitness(platform::app::Bitness::k32);
    MakeKey(foundation::MakerTree::MakerProbeKey.View());
    MakeKey(foundation::MakerTree::LcdConfigKey.View());
    platform::files::ensure_drive_c();
    const auto folder = platform::files::map_path(foundation::MakerTree::ProductFolder.orvika.View());
    std::filesystem::create_directories(*folder);
    std::ofstream(*folder / "raiderr.wav") << "played by the recording backend, never read";
    std::ofstream(*folder / "syserr.wav") << "played by the recording backend, never read";
    service = std::make_unique<CLedCtrlSvs>();
  }

  ~PatternTest() override {
    RaidSnoozeType = kSnoozeOff;
    MonitorSnoozeType = kSnoozeOff;
  }

  // The shutdown's stops, with the clock moving so that every thread reaches its flag.
  void TearDown() override { StopAll(); }

  void StopAll() {
    Ticker ticker(clock, 50ms);
    StopIfRunning(RaidBeepRunning, service->RaidBeepHandle);
    StopIfRunning(SysErrBeepRunning, service->SysErrBeepHandle);
    StopIfRunning(FailedDiskBlinkRunning, service->FailedDiskBlinkHandle);
    StopIfRunning(SnoozeButtonRunning, service->SnoozeButtonHandle);
    StopIfRunning(AllLedBlinkRunning, service->AllLedBlinkHandle);
    StopIfRunning(RebuildChaseRunning, service->RebuildChaseHandle);
  }

  static void StopIfRunning(std::atomic<DWORD>& flag, std::unique_ptr<platform::Thread>& handle) {
    if (flag == 1) StopPatternThread(flag, handle);
  }

  testing_support::TempMachine machine;
  platform::time::FakeClock clock;
  platform::time::ScopedFakeClock fakeClock{clock};
  FakeSound sound;
  FakeBoard board;
  platform::audio::ScopedAudioAccess audio{sound};
  platform::beeper::ScopedBeeperAccess beeper{sound};
  std::unique_ptr<CLedCtrlSvs> service;
};

}  // namespace led_test
