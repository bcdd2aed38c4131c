// The main dialog's commands: the rescan and its one-second timer, the alarm stop, the automatic
// rescan switch, the two settings tools, the eSATA eject and the close button.
#include <memory>
#include <string>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "platform/ui.h"
#include "status_panel/esata_disk.h"
#include "status_panel/marrowick_dlg_2bay.h"
#include "status_panel/panel_keys.h"
#include "status_panel/resources.h"
#include "status_panel/service_control.h"
#include "wide_format.h"

namespace status_panel {
namespace {

namespace tree = foundation::MakerTree;
using foundation::HKEY_LOCAL_MACHINE;
using foundation::RegHandle;

constexpr int kAutomaticPeriodTicks = 30;
constexpr int kResetMarginTicks = 25;
constexpr int kLongRescanSeconds = 30;
constexpr unsigned kEjectMessageWaitMs = 3000;
constexpr DWORD kNormalPriorityClass = 0x20;

constexpr std::wstring_view kAutoRescanOnText = L"自動再スキャン【有効】";
constexpr std::wstring_view kAutoRescanOffText = L"自動再スキャン【無効】";

int WholeSeconds(std::uint64_t startMs, std::uint64_t endMs) { return static_cast<int>((endMs - startMs) / 1000); }

void WriteAutoScanConfig(DWORD value) {
  RegHandle::WriteDWORD(HKEY_LOCAL_MACHINE, tree::MarrowickKey.Current(), L"", L"AutoScanConfig", value);
}

// Starts a tool of the product folder, hidden, in a console of its own; a missing tool or a
// failed start is passed over in silence, and the tool is not waited for.
void StartProductTool(std::wstring_view program, std::wstring_view arguments) {
  const std::wstring path = std::wstring(tree::ProductFolder.Current()) + L"\\" + std::wstring(program);
  if (!platform::files::file_exists(path)) return;
  const std::wstring commandLine = arguments.empty() ? path : path + L" " + std::wstring(arguments);
  platform::process::StartOptions options;
  options.creation_flags = platform::process::kCreateNewConsole | kNormalPriorityClass;
  options.hide_window = true;
  std::unique_ptr<platform::process::Process> started;
  platform::process::Process::start(platform::codepage::wide_to_utf8(commandLine), options, started);
}

}  // namespace

void CMarrowickDlg2Bay::OnBnClickedRescan() {
  // A manual rescan close to a due automatic one postpones that by a full period.
  if (m_tickCount >= kResetMarginTicks - m_lastRescanSeconds) m_tickCount = 0;
  const std::uint64_t start = platform::time::tick_count64();
  {
    const platform::ui::WaitCursor waitCursor;
    for (int id : {IDC_RESCAN, IDC_CLOSE, IDC_STOP_ALARM}) item(id).enable(false);
    NotifyMonitorServices();
    platform::time::sleep_ms(kNotifyWaitMs);
    RefreshStatus();
    // The alarm stop stays as the refresh left it.
    for (int id : {IDC_RESCAN, IDC_CLOSE}) item(id).enable(true);
  }
  if (WholeSeconds(start, platform::time::tick_count64()) >= kLongRescanSeconds) m_tickCount = 0;
}

// Ticks are not counted while a rescan blocks the thread, and the wait after an automatic rescan
// of d seconds is 30 - d ticks, so automatic rescans start about every 30 s.
void CMarrowickDlg2Bay::OnTimer(std::uintptr_t) {
  const int autoRescanOff = m_autoRescanOff;
  if (autoRescanOff == 0) ++m_tickCount;
  if (m_tickCount >= kAutomaticPeriodTicks - m_lastRescanSeconds) {
    m_tickCount = 0;
    if (autoRescanOff == 0) {
      m_rescanStartClock = platform::time::tick_count64();
      OnBnClickedRescan();
      m_rescanEndClock = platform::time::tick_count64();
      m_lastRescanSeconds = WholeSeconds(m_rescanStartClock, m_rescanEndClock);
      if (m_lastRescanSeconds >= kLongRescanSeconds) {
        m_lastRescanSeconds = 0;
        m_tickCount = 0;
      }
    }
  }
}

void CMarrowickDlg2Bay::OnBnClickedStopAlarm() {
  update_data(true);
  RegHandle::WriteDWORD(HKEY_LOCAL_MACHINE, SnoozeKey(), L"", L"LedSnoozeType", 1);
  OnBnClickedRescan();
}

void CMarrowickDlg2Bay::OnAutoRescanEnable() {
  if (m_autoRescanOff == 0) return;
  WriteAutoScanConfig(0);
  m_autoRescanOff = 0;
  m_tickCount = 0;
  m_autoRescanLabel.set_text(kAutoRescanOnText);
  check_menu_item(ID_AUTO_RESCAN_ENABLE, true);
  check_menu_item(ID_AUTO_RESCAN_DISABLE, false);
  OnBnClickedRescan();
  m_lastRescanSeconds = 0;
}

void CMarrowickDlg2Bay::OnAutoRescanDisable() {
  if (m_autoRescanOff == 1) return;
  WriteAutoScanConfig(1);
  m_autoRescanOff = 1;
  m_tickCount = 0;
  m_autoRescanLabel.set_text(kAutoRescanOffText);
  check_menu_item(ID_AUTO_RESCAN_ENABLE, false);
  check_menu_item(ID_AUTO_RESCAN_DISABLE, true);
  m_lastRescanSeconds = 0;
}

void CMarrowickDlg2Bay::OnBnClickedRaidBuilder() { StartProductTool(L"Hannock.exe", L""); }

void CMarrowickDlg2Bay::OnBnClickedDiskCapacitySettings() { StartProductTool(L"Pirrow.exe", L"/TAB_FREECAPA"); }

void CMarrowickDlg2Bay::OnBnClickedRemove() {
  item(IDC_REMOVE).enable(false);
  std::wstring name;
  DWORD error = 0;
  const int result = EjectEsataDisk(kEsataBusVariant, name, &error);
  if (result == kEsataEjectSucceeded) {
    platform::time::sleep_ms(kEjectMessageWaitMs);
    platform::ui::message_box(this, name + L"\nは安全に取り外すことができます。", m_title,
                              platform::ui::kMbOk | platform::ui::kMbIconInformation);
    RefreshStatus();
  } else if (result == kEsataEjectRefused) {
    platform::ui::message_box(
        this, name + L"\nは現在使用中です。\nデバイスを使用しているプログラムまたはウィンドウを閉じて、再試行してください。",
        m_title, platform::ui::kMbOk | platform::ui::kMbIconWarning);
    item(IDC_REMOVE).enable(true);
  } else {
    platform::ui::message_box(this, name + FormatText(L"\nはエラーが発生したため、取り外せません。 Error=0x%x", error),
                              m_title, platform::ui::kMbOk | platform::ui::kMbIconError);
    item(IDC_REMOVE).enable(true);
  }
}

void CMarrowickDlg2Bay::OnBnClickedClose() {
  kill_timer(m_timerId);
  platform::ui::Dialog::on_cancel();
}

}  // namespace status_panel
