/*
 * The older status dialog, run when ModelInfo gives no model kind. RefreshStatus reads RAID,
 * temperature and address-type values from the registry into members, turns them into text and
 * pushes that to the controls with update_data(false). The eSATA row is asked of the external
 * Cobbrel tool, run to its end through RunCobbrel. Remove runs the same tool with the remove
 * command and reports its exit code in a message box. m_esataKind is set once in on_init_dialog,
 * before the first refresh.
 */
#include "status_panel/marrowick_dlg.h"

#include <memory>
#include <optional>
#include <string_view>

#include "foundation/reg_handle.h"
#include "platform/disks.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "status_panel/about_dlg.h"
#include "status_panel/esata_kind.h"
#include "status_panel/resources.h"

namespace status_panel {
namespace {

using platform::DWORD;

constexpr std::wstring_view kRaidKey = L"SOFTWARE\\Tamblor\\Applications\\TamblorNas\\Wendrick";
constexpr std::wstring_view kTempKey = L"SOFTWARE\\Tamblor\\Applications\\TamblorNas\\TEMPCHK";
constexpr std::wstring_view kLedConfigKey = L"SOFTWARE\\Tamblor\\ZUVLED\\Config\\";

constexpr std::wstring_view kNoInformation = L"情報なし";
constexpr std::wstring_view kRescanFailed = L"ERROR: Device Rescan Failed!";
constexpr std::wstring_view kRemovalCaption = L"Tamblor NAS ステータスパネル";
constexpr std::wstring_view kRemovedText = L"\nは安全に取り外すことができます。";
constexpr std::wstring_view kInUseText =
    L" は現在使用中です。デバイスを使用しているプログラムまたはウィンドウを閉じてから、再試行してください。";
constexpr std::wstring_view kRemoveFailedText = L"ClassParam & DIF_REMOVE fail";

// Exit codes of the query command; any other code shows no information.
constexpr DWORD kQueryConnected = 2;
constexpr DWORD kQueryNotConnected = 3;
// Exit codes of the remove command; any other code is passed over without a message.
constexpr DWORD kRemoveDone = 16;
constexpr DWORD kRemoveInUse = 9;
constexpr DWORD kRemoveFailed = 8;

constexpr std::size_t kAddressTypeMaxChars = 20;

int ReadInt(std::wstring_view key, std::wstring_view value) {
  // A value that ReadDWORD gives as 0xFFFFFFFF, which the panel treats as missing elsewhere,
  // becomes -1 here, and TemperatureText shows that as no information.
  return static_cast<int>(foundation::RegHandle::ReadDWORD(foundation::HKEY_LOCAL_MACHINE, key, L"", value));
}

std::string CobbrelCommand(std::string_view pattern, int esataKind) {
  std::string line(pattern);
  // The pattern must contain "%d". Only its first one is replaced by the kind number, so kind 2
  // turns "x %d" into "x 2"; without one, find returns npos and replace throws.
  line.replace(line.find("%d"), 2, std::to_string(esataKind));
  return line;
}

// Starts the tool hidden and waits for it without a time limit: its exit code, nothing when it
// could not be started.
std::optional<DWORD> RunCobbrel(const std::string& commandLine) {
  platform::process::StartOptions options;
  options.hide_window = true;
  std::unique_ptr<platform::process::Process> process;
  if (platform::process::Process::start(commandLine, options, process) != platform::kErrorSuccess) return std::nullopt;
  // The calling thread blocks until the tool exits.
  process->wait(platform::kInfinite);
  return process->exit_code();
}

void ShowRescanFailed() { platform::ui::app_message_box(kRescanFailed, platform::ui::kMbIconError); }

// The friendly name of the last present disk with `location`; a matching disk without a readable
// friendly name is named by its location. Empty when none matches.
std::wstring DisplayNameAt(const wchar_t* location) {
  namespace disks = platform::disks;
  std::wstring name;
  std::unique_ptr<disks::DiskDeviceList> list;
  if (disks::disk_class_access().present_devices(list) != platform::kErrorSuccess) {
    ShowRescanFailed();
    return name;
  }
  DWORD node = 0;
  // The loop does not stop at a match, so when several disks share one location the last one's
  // name wins.
  for (DWORD index = 0; list->device_at(index, node) == platform::kErrorSuccess; ++index) {
    const auto text = list->property(index, disks::DeviceProperty::kLocationInformation);
    if (!location || !text || *text != location) continue;
    name = list->property(index, disks::DeviceProperty::kFriendlyName).value_or(*text);
  }
  return name;
}

std::wstring TempStatusText(int tempStatus) {
  auto exceeding = [](std::wstring_view threshold, std::wstring_view tail) {
    return L"CPUの温度が、" + std::to_wstring(ReadInt(kTempKey, threshold)) + std::wstring(tail);
  };
  // 0 is normal; 1 and 16 say the CPU is above TEMPParam1 or TEMPParam2, and 256 says it has gone
  // above TEMPParam2. Each threshold is read anew from the registry when the text is built.
  switch (tempStatus) {
    case 0:
      return L"正常";
    case 1:
      return exceeding(L"TEMPParam1", L"℃を超えています");
    case 16:
      return exceeding(L"TEMPParam2", L"℃を超えています");
    case 256:
      return exceeding(L"TEMPParam2", L"℃を超えました");
    default:
      return std::wstring(kNoInformation);
  }
}

}  // namespace

std::wstring RaidStatusText(int sRaidInfo) {
  // Bits are tested in priority order: 0x3 shows 正常 because 0x1 wins, 0xA shows エラー, 0x4 alone
  // shows repairing, and 0 shows no information.
  if (sRaidInfo & 0x1) return L"正常";
  if (sRaidInfo & (0x2 | 0x8)) return L"エラー";
  if (sRaidInfo & 0x4) return L"修復中";
  return std::wstring(kNoInformation);
}

std::wstring AddressTypeText(int adressType) {
  switch (adressType) {
    case 0:
      return L"DHCP";
    case 1:
      return L"固定IPアドレス";
    case 2:
      return L"AUTOIP";
    default:
      // Any value outside 0 to 2, including -1 for a missing value, shows as not connected.
      return L"未接続";
  }
}

std::wstring TemperatureText(int degrees) {
  if (degrees == -1) return std::wstring(kNoInformation);
  std::wstring text = std::to_wstring(degrees);
  // 7 gives " 7℃", 45 gives "45℃" and -5 gives "-5℃".
  if (text.size() < 2) text.insert(0, 2 - text.size(), L' ');
  return text + L"℃";
}

CMarrowickDlg::CMarrowickDlg() : platform::ui::Dialog(OlderDialogTemplate()) {
  // The message map.
  on_command(IDM_ABOUTBOX, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
  on_command(older::IDC_CLOSE, [this] { OnBnClickedClose(); });
  on_command(older::IDC_RESCAN, [this] { OnBnClickedRescan(); });
  on_command(older::IDC_REMOVE, [this] { OnBnClickedRemove(); });
}

void CMarrowickDlg::do_data_exchange(platform::ui::DataExchange& exchange) {
  exchange.text(older::IDC_CPU1_TEMP, m_cpu1TempText);
  exchange.text(older::IDC_CPU2_TEMP, m_cpu2TempText);
  exchange.text(older::IDC_SYSTEM_TEMP, m_systemTempText);
  exchange.text(older::IDC_TEMP_STATUS, m_tempStatusText);
  exchange.text(older::IDC_ESATA, m_esataText);
  exchange.text(older::IDC_RAID, m_raidText);
  exchange.text(older::IDC_ADDRESS_TYPE, m_addressTypeText);
  // The address text is cut to 20 characters only when the exchange is saving.
  if (exchange.saving() && m_addressTypeText.size() > kAddressTypeMaxChars) m_addressTypeText.resize(kAddressTypeMaxChars);
}

bool CMarrowickDlg::on_init_dialog() {
  platform::ui::Dialog::on_init_dialog();
  // The About entry is added only when the template has a system menu, and an empty resource
  // string adds nothing.
  if (OlderDialogTemplate().system_menu) AppendAboutMenu(LoadResourceString(IDS_ABOUTBOX));
  m_esataKind = DecideEsataKind();
  RefreshStatus();
  return true;
}

void CMarrowickDlg::AppendAboutMenu(const std::wstring& aboutText) {
  if (aboutText.empty()) return;
  platform::ui::MenuItem separator;
  separator.separator = true;
  set_menu({{separator, {IDM_ABOUTBOX, aboutText, false, {}}}});
}

void CMarrowickDlg::OnSysCommand(int id, std::intptr_t) {
  // Every other system command is the window manager's own.
  if ((id & ~0xF) == IDM_ABOUTBOX) RunAboutBox();
}

void CMarrowickDlg::RunAboutBox() {
  CAboutDlg about;
  about.do_modal();
}

void CMarrowickDlg::RefreshStatus() {
  // The rescan button stays disabled for the whole refresh, which may wait on the external tool.
  item(older::IDC_RESCAN).enable(false);

  m_raidState = ReadInt(kRaidKey, L"SRaidInfo");
  m_raidText = RaidStatusText(m_raidState);

  m_tempStatus = ReadInt(kTempKey, L"TempStatus");
  m_systemTemp = ReadInt(kTempKey, L"SYSTEMP");
  m_cpu1Temp = ReadInt(kTempKey, L"CPU1TEMP");
  m_cpu2Temp = ReadInt(kTempKey, L"CPU2TEMP");
  m_tempStatusText = TempStatusText(m_tempStatus);
  m_systemTempText = TemperatureText(m_systemTemp);
  m_cpu1TempText = TemperatureText(m_cpu1Temp);
  m_cpu2TempText = TemperatureText(m_cpu2Temp);

  m_addressType = ReadInt(kLedConfigKey, L"AdressType");
  m_addressTypeText = AddressTypeText(m_addressType);

  // Kinds other than bus 1 and bus 0 have no eSATA port, so its frame, text and Remove button are
  // hidden.
  if (m_esataKind != kEsataKindBus1 && m_esataKind != kEsataKindBus0) {
    for (int id : {older::IDC_ESATA_FRAME, older::IDC_ESATA, older::IDC_REMOVE}) item(id).show(false);
  } else if (platform::files::file_exists(kCobbrelPath)) {
    QueryEsataConnection();
  } else {
    m_esataText = kNoInformation;
    item(older::IDC_REMOVE).enable(false);
    update_data(false);
  }

  item(older::IDC_RESCAN).enable(true);
  update_data(false);
}

void CMarrowickDlg::QueryEsataConnection() {
  // If the tool cannot be started, an error box is shown and the eSATA text and Remove state stay
  // as they were.
  if (const auto exitCode = RunCobbrel(CobbrelCommand(kCobbrelQueryCommand, m_esataKind))) {
    const bool connected = *exitCode == kQueryConnected;
    m_esataText = connected ? L"接続されています"
                  : *exitCode == kQueryNotConnected ? L"接続されていません"
                                                    : std::wstring(kNoInformation);
    item(older::IDC_REMOVE).enable(connected);
  } else {
    ShowRescanFailed();
  }
  update_data(false);
}

void CMarrowickDlg::OnBnClickedRemove() {
  update_data(true);
  item(older::IDC_REMOVE).enable(false);
  const std::string commandLine = CobbrelCommand(kCobbrelRemoveCommand, m_esataKind);
  // The name is looked up before the tool runs, while the disk is still listed as present; it is
  // empty when no disk matches.
  const std::wstring displayName = DisplayNameAt(EsataKindLocationText(m_esataKind));

  const auto exitCode = RunCobbrel(commandLine);
  // After a failed start, the failure code or an unknown code, Remove stays disabled until a
  // refresh sets it again.
  if (!exitCode) {
    ShowRescanFailed();
    return;
  }
  switch (*exitCode) {
    case kRemoveDone:
      // After the pause, the message names the disk; RefreshStatus then queries the port again and
      // sets Remove from the result.
      platform::time::sleep_ms(kRemovedPauseMs);
      platform::ui::message_box(this, displayName + std::wstring(kRemovedText), kRemovalCaption,
                                platform::ui::kMbOk | platform::ui::kMbIconInformation);
      RefreshStatus();
      break;
    case kRemoveInUse:
      platform::ui::message_box(this, displayName + std::wstring(kInUseText), kRemovalCaption,
                                platform::ui::kMbOk | platform::ui::kMbIconWarning);
      item(older::IDC_REMOVE).enable(true);
      break;
    case kRemoveFailed:
      platform::ui::app_message_box(kRemoveFailedText, platform::ui::kMbOk | platform::ui::kMbIconWarning);
      break;
    default:
      break;
  }
}

void CMarrowickDlg::OnBnClickedRescan() {
  update_data(true);
  RefreshStatus();
}

void CMarrowickDlg::OnBnClickedClose() { end_dialog(platform::ui::kIdCancel); }

}  // namespace status_panel
