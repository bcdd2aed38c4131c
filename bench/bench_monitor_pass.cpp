// One monitoring pass of the LED control service on a five-disk appliance with the simulated board
// library: every value written, no status change (the steady state of a running service). Beside it
// the pass's parts that do not touch the registry, so the registry's share is the difference.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/maker_tree.h"
#include "led_service/disk_walk.h"
#include "led_service/led_ctrl_svs.h"
#include "led_service/led_state.h"
#include "led_service/monitor_readings.h"
#include "led_service/qm7_led_ctrl.h"
#include "platform/app.h"
#include "platform/disks.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
namespace tree = foundation::MakerTree;
using platform::DWORD;

constexpr DWORD kFiveDiskModel = 0x200010;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void PutDword(std::wstring_view path, std::wstring_view name, DWORD value) {
  registry::Key key;
  check(registry::create_key(registry::Root::kLocalMachine, path, registry::kKeyAllAccess | registry::kKeyWow64_64Key,
                             key, nullptr) == platform::kErrorSuccess,
        "cannot create a registry key");
  check(key.set_value(name, registry::kRegDword, &value, sizeof value) == platform::kErrorSuccess,
        "cannot set a registry value");
}

// A five-disk appliance of the first maker with the board library bound, the service object built
// and one pass made (its first-pass entries out of the way); removed at exit.
class Appliance {
 public:
  Appliance() {
    std::string tmpl = (fs::temp_directory_path() / "appliance-bench-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    root_ = tmpl;
    ::setenv("APPLIANCE_ROOT", root_.c_str(), 1);
    platform::app::set_machine_root(root_);
    platform::app::set_bitness(platform::app::Bitness::k32);
    platform::files::ensure_drive_c();
    const fs::path syswow64 = root_ / "drive_c" / "Windows" / "SysWOW64";
    fs::create_directories(syswow64 / "Vorlane");
    fs::copy_file(IOCT_DLL_PATH, syswow64 / "ioct.dll");

    PutDword(tree::MakerProbeKey.View(), L"Probe", 1);
    PutDword(tree::ProductKey.orvika.View(), L"ModelInfo", kFiveDiskModel);
    PutDword(tree::LcdConfigKey.View(), L"CpuTempWarn", 90);
    PutDword(tree::TempChkKey.orvika.View(), L"TEMPParam", 60);
    PutDword(tree::OskabelKey.orvika.View(), L"BackupStatus", 1);
    PutDword(tree::DiskCapaKey.orvika.View(), L"WarnDrive", 0);
    for (unsigned drive = 0; drive < 5; ++drive) SaveDisk(drive);

    board_ = std::make_unique<QM7LEDCtrl>();
    check(board_->Initialize() == 1, "the board library did not load");
    LedCtrlInstance = board_.get();
    service_ = std::make_unique<CLedCtrlSvs>();
    check(DiskCount == 5, "not a five-disk model");
    service_->MonitorStatus();
  }
  ~Appliance() {
    LedCtrlInstance = nullptr;
    board_.reset();
    registry::close_store();
    platform::eventlog::close_store();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Appliance(const Appliance&) = delete;
  Appliance& operator=(const Appliance&) = delete;

  CLedCtrlSvs& service() { return *service_; }

 private:
  // Drive 0 on port 0 and drives 1 to 4 on port 1, so every slot of the five is present.
  static void SaveDisk(unsigned drive) {
    platform::disks::SimulatedDisk disk;
    disk.drive = drive;
    disk.scsi_port = drive == 0 ? 0 : 1;
    disk.scsi_target_id = drive == 0 ? 0 : static_cast<int>(drive) - 1;
    disk.model = L"WDC WD40EFRX";
    disk.attributes = {{1, 0x2F, 200, 200, 0, 51}, {5, 0x33, 200, 200, 0, 140}, {9, 0x32, 90, 90, 8000, 0},
                       {194, 0x22, 110, 100, 38, 0}, {197, 0x32, 200, 200, 0, 0}, {198, 0x30, 100, 100, 0, 0}};
    check(platform::disks::save_simulated_disk(disk) == platform::kErrorSuccess, "cannot save a simulated disk");
  }

  fs::path root_;
  std::unique_ptr<QM7LEDCtrl> board_;
  std::unique_ptr<CLedCtrlSvs> service_;
};

// Ended by main before exit: the board's farewell trace needs the converters that exit destroys.
std::unique_ptr<Appliance> g_appliance;

Appliance& appliance() {
  if (!g_appliance) g_appliance = std::make_unique<Appliance>();
  return *g_appliance;
}

void BM_MonitorPass(benchmark::State& state) {
  CLedCtrlSvs& service = appliance().service();
  for (auto _ : state) service.MonitorStatus();
}
BENCHMARK(BM_MonitorPass)->Unit(benchmark::kMicrosecond);

// The parts of a pass that read no registry value: the folder gate, the board and the disk walk's reads.
void BM_PassWithoutRegistry(benchmark::State& state) {
  appliance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::files::is_directory(tree::ProductFolder.orvika.View()));
    benchmark::DoNotOptimize(ReadBoardSensors());
    benchmark::DoNotOptimize(ReadDiskRecords(DiskCount));
  }
}
BENCHMARK(BM_PassWithoutRegistry)->Unit(benchmark::kMicrosecond);

}  // namespace

// The board library traces every call on standard output, as the console service does; that output
// goes to /dev/null here so the report stays readable.
int main(int argc, char** argv) {
  const int report = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  std::ofstream out("/dev/fd/" + std::to_string(report));
  const bool json = std::any_of(argv + 1, argv + argc, [](const char* arg) {
    return std::string_view(arg) == "--benchmark_format=json";
  });
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter console;
  benchmark::JSONReporter json_reporter;
  benchmark::BenchmarkReporter& reporter = json ? static_cast<benchmark::BenchmarkReporter&>(json_reporter) : console;
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_appliance.reset();
  return 0;
}
