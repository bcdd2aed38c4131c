// One refresh of the panel's main dialog, without the wait after the service notification, on a
// kind-5 appliance with four disks (one on the eSATA port) and four fixed drives; Qt offscreen.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/maker_tree.h"
#include "platform/app.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "platform/ui.h"
#include "status_panel/marrowick_dlg_2bay.h"

namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
namespace tree = foundation::MakerTree;
using platform::DWORD;

// kGiB is the number of bytes in one GiB; each drive's space below is built as multiples of it
// (300, 1000 and 300 GiB).
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// check turns any failed setup step into an exception, so the first panel() call fails before any
// refresh is timed.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Creates `path` and sets the DWORD values in it.
void PutValues(std::wstring_view path, const std::vector<std::pair<std::wstring, DWORD>>& values) {
  registry::Key key;
  check(registry::create_key(registry::Root::kLocalMachine, path, registry::kKeyAllAccess | registry::kKeyWow64_64Key,
                             key, nullptr) == platform::kErrorSuccess,
        "cannot create a registry key");
  // Each value is stored as a four-byte DWORD. The first failure throws, and the values already
  // set stay written.
  for (const auto& [name, value] : values)
    check(key.set_value(name, registry::kRegDword, &value, sizeof value) == platform::kErrorSuccess,
          "cannot set a registry value");
}

// The appliance on a temporary machine root and the dialog built on it; removed at exit.
class Panel {
 public:
  // The environment variables and the machine root are set before any registry value, drive, disk
  // or Application is made. Every registry value, drive and disk is in place before the dialog is
  // created, so create() reads them.
  Panel() {
    std::string tmpl = (fs::temp_directory_path() / "appliance-bench-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    root_ = tmpl;
    ::setenv("APPLIANCE_ROOT", root_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::app::set_machine_root(root_);

    // An empty list only creates the key and gives it no values.
    PutValues(tree::MakerProbeKey.View(), {});
    PutValues(tree::LcdConfigKey.View(),
              {{L"CpuTemp", 45}, {L"CpuTempStatus", 11100}, {L"SystemTemp", 40}, {L"SystemTempStatus", 13100},
               {L"SystemTempBpStatus", 15100}, {L"SystemFanBpStatus", 16100}, {L"SystemStatus", 100}});
    std::vector<std::pair<std::wstring, DWORD>> smart;
    // Four slots times six prefixes make 24 values, from HDDTemp_0 through HDDC6_3, each set to
    // 38.
    for (int slot = 0; slot < 4; ++slot)
      for (const wchar_t* prefix : {L"HDDTemp_", L"HDD05_", L"HDD05CU_", L"HDD05TH_", L"HDDC5_", L"HDDC6_"})
        smart.emplace_back(prefix + std::to_wstring(slot), 38);
    PutValues(tree::LcdConfigKey.View(), smart);
    PutValues(tree::WendrickKey.orvika.View(), {{L"SRaidInfo", 1}, {L"DiskInfo", 0xF}, {L"VolumeInfo", 0xF},
                                               {L"DetachInfo", 0}});
    PutValues(tree::OskabelKey.orvika.View(), {{L"BackupStatus", 0}});
    PutValues(tree::DiskCapaKey.orvika.View(), {{L"SearchDrive", 0xF}});

    // Each of the letters c to f is mapped to its own directory under the root and saved as a
    // simulated drive. The capacity list check below expects exactly these four.
    for (char letter : {'c', 'd', 'e', 'f'}) {
      const fs::path target = root_ / (std::string("drive_") + letter);
      fs::create_directories(target);
      check(platform::files::map_drive(letter, target), "cannot map a drive");
      platform::drives::SimulatedDrive drive;
      drive.letter = letter;
      drive.space = platform::drives::DiskSpace{300 * kGiB, 1000 * kGiB, 300 * kGiB};
      check(platform::drives::save_simulated_drive(drive) == platform::kErrorSuccess, "cannot save a drive");
    }
    // Disk number n gets target n and location "Bus Number 0, Target Id n, LUN 0". Only disk 3
    // differs: it gets "Bus Number 1, Target Id 0, LUN 0".
    for (unsigned number = 0; number < 4; ++number) {
      platform::disks::SimulatedDisk disk;
      disk.drive = number;
      disk.scsi_target_id = static_cast<int>(number);
      disk.model = L"WDC WD40EFRX";
      disk.location = number == 3 ? L"Bus Number 1, Target Id 0, LUN 0" : L"Bus Number 0, Target Id " +
                                                                               std::to_wstring(number) + L", LUN 0";
      disk.friendly_name = L"Disk " + std::to_wstring(number);
      check(platform::disks::save_simulated_disk(disk) == platform::kErrorSuccess, "cannot save a disk");
    }

    // The Application receives the members argc_ and argv_, which live as long as the Panel, so
    // they stay valid for the Application's whole lifetime.
    application_ = std::make_unique<platform::ui::Application>(argc_, argv_);
    dialog_ = std::make_unique<status_panel::CMarrowickDlg2Bay>();
    dialog_->m_title = L"NAS ステータスパネル";
    dialog_->m_modelKind = 5;
    platform::time::set_scale(1e6);  // the initialisation's wait after the notification
    check(dialog_->create(), "the dialog was not built");
    // The scale is put back to 1 right after create, so only the construction runs under the
    // changed scale and the timed refreshes do not.
    platform::time::set_scale(1);
    // These checks confirm that the dialog picked up the simulated setup: four capacity entries
    // and four SMART entries. A mismatch throws before any timing.
    check(dialog_->m_capacityList.item_count() == 4, "not four drives");
    check(dialog_->m_smartList.item_count() == 4, "not four disks");
  }
  // The dialog is destroyed before the Application it was built on. Both stores are closed before
  // their directory is removed.
  ~Panel() {
    dialog_.reset();
    application_.reset();
    registry::close_store();
    platform::eventlog::close_store();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  status_panel::CMarrowickDlg2Bay& dialog() { return *dialog_; }

 private:
  fs::path root_;
  int argc_ = 1;
  char name_[16] = "bench";
  // argv_ ends with a null pointer. Its only argument points to the writable name_ buffer.
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<platform::ui::Application> application_;
  std::unique_ptr<status_panel::CMarrowickDlg2Bay> dialog_;
};

// The Panel is built on the first call, which BM_RefreshStatus makes before its loop, and
// destroyed at exit.
Panel& panel() {
  static Panel instance;
  return instance;
}

void BM_RefreshStatus(benchmark::State& state) {
  status_panel::CMarrowickDlg2Bay& dialog = panel().dialog();
  // Each iteration makes one RefreshStatus call on the same dialog, so the state left by one
  // refresh is the starting point of the next.
  for (auto _ : state) dialog.RefreshStatus();
}
BENCHMARK(BM_RefreshStatus)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Any command-line argument the library did not consume makes the program exit with 1 without
  // running anything.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
