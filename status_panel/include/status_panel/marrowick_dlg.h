#pragma once
// CMarrowickDlg: the older status dialog (template 102) for appliances without a model kind: the
// CPU and system temperatures and the external eSATA disk, which it queries and removes through the
// device-control tool Cobbrel. Its menu opens the About box.

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "platform/ui.h"

namespace status_panel {

// The device-control tool and its two command lines; %d is the EsataKind.
inline constexpr const wchar_t* kCobbrelPath = L"C:\\Windows\\SysWOW64\\TamblorNAS\\Cobbrel.exe";
inline constexpr const char* kCobbrelQueryCommand = "C:\\Windows\\SysWOW64\\TamblorNAS\\Cobbrel.exe 1 %d";
inline constexpr const char* kCobbrelRemoveCommand = "C:\\Windows\\SysWOW64\\TamblorNAS\\Cobbrel.exe 3 %d";

// The menu command of the About item; a command id with its low four bits cleared equal to this
// opens the About box.
inline constexpr int IDM_ABOUTBOX = 0x0010;

inline constexpr unsigned kRemovedPauseMs = 3000;

class CMarrowickDlg : public platform::ui::Dialog {
 public:
  CMarrowickDlg();

  int m_addressType = 0;
  int m_raidState = 0;
  int m_tempStatus = 0;
  int m_systemTemp = 0;
  int m_cpu1Temp = 0;
  int m_cpu2Temp = 0;
  int m_esataKind = -1;
  std::wstring m_addressTypeText;
  std::wstring m_raidText;
  std::wstring m_cpu1TempText;
  std::wstring m_cpu2TempText;
  std::wstring m_systemTempText;
  std::wstring m_tempStatusText;
  std::wstring m_esataText;

  void RefreshStatus();
  void QueryEsataConnection();

  // The menu's stand-in for the window system menu: a separator and the About item, none when
  // `aboutText` is empty.
  void AppendAboutMenu(const std::wstring& aboutText);
  void OnSysCommand(int id, std::intptr_t param);
  void OnBnClickedRescan();
  void OnBnClickedRemove();
  void OnBnClickedClose();

 protected:
  bool on_init_dialog() override;
  void do_data_exchange(platform::ui::DataExchange& exchange) override;
  // Runs the About box modally and destroys it.
  virtual void RunAboutBox();
};

// Texts of the refresh.
std::wstring RaidStatusText(int sRaidInfo);
std::wstring AddressTypeText(int adressType);
std::wstring TemperatureText(int degrees);

}  // namespace status_panel
