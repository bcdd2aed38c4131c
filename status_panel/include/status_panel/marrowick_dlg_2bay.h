#pragma once
// CMarrowickDlg2Bay: the panel's main status dialog (template 130, menu 132) for model kinds 1 to
// 6: the layout for the kind, the label and list colours, and the handlers of its commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui.h"

namespace status_panel {

using platform::ui::ColorRef;

// Custom-draw rules: the text colour of a list cell from its column and text.
ColorRef CapacityListCellColor(int column, std::wstring_view text);
ColorRef SmartListCellColor(int column, std::wstring_view text);

class CMarrowickDlg2Bay : public platform::ui::Dialog {
 public:
  static constexpr std::uintptr_t kTimerId = 7778;
  static constexpr unsigned kTimerPeriodMs = 1000;
  static constexpr unsigned kNotifyWaitMs = 4000;

  CMarrowickDlg2Bay();

  std::wstring m_title;
  int m_modelKind = 0;
  int m_autoRescanOff = 0;
  platform::ui::Control m_autoRescanLabel;
  std::uintptr_t m_timerId = 0;
  bool m_menu = false;  // menu 132 is the menu bar
  int m_tickCount = 0;
  std::uint64_t m_rescanStartClock = 0;
  std::uint64_t m_rescanEndClock = 0;
  int m_lastRescanSeconds = 0;
  std::wstring m_statusText;
  std::wstring m_cpuTempText;
  std::wstring m_hwRow2Text;
  std::wstring m_hwRow3Text;
  std::wstring m_hwRow4Text;
  std::wstring m_backupText;
  std::wstring m_esataText;
  std::wstring m_raidText;
  platform::ui::ListView m_smartList;
  platform::ui::ListView m_capacityList;

  // Reads the registry and the machine into the labels and lists.
  void RefreshStatus();

  void OnBnClickedRescan();
  void OnTimer(std::uintptr_t timerId);
  void OnBnClickedStopAlarm();
  void OnAutoRescanEnable();
  void OnAutoRescanDisable();
  void OnBnClickedRaidBuilder();
  void OnBnClickedDiskCapacitySettings();
  void OnBnClickedRemove();
  void OnBnClickedClose();

 protected:
  bool on_init_dialog() override;
  void do_data_exchange(platform::ui::DataExchange& exchange) override;

 private:
  std::optional<ColorRef> OnCtlColor(int id) const;
  std::optional<ColorRef> OnCustomDrawCapacityList(int item, int subItem) const;
  std::optional<ColorRef> OnCustomDrawSmartList(int item, int subItem) const;
  void ShortenSmartGroup();
  void ShowBackPanelRows();
};

}  // namespace status_panel
