#pragma once
// MakerTree: the registry keys and the product folder of the two makers' trees, each kept whole as a
// constant text in both the wide and the narrow form, chosen by IsOrvikaModel at each use.

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "foundation/reg_handle.h"

namespace foundation {

// An ASCII text kept in both forms, converted when compiled.
template <std::size_t N>
struct ConstText {
  char narrow[N]{};
  wchar_t wide[N]{};

  consteval ConstText(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      narrow[i] = text[i];
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
  }

  template <class CharT = wchar_t>
  constexpr std::basic_string_view<CharT> View() const {
    if constexpr (std::is_same_v<CharT, char>) return {narrow, N - 1};
    else return {wide, N - 1};
  }
};

// A path that differs between the ORVIKA tree and the Tamblor tree.
template <std::size_t A, std::size_t B>
struct TreePath {
  ConstText<A> orvika;
  ConstText<B> tamblor;

  consteval TreePath(const char (&orvika_text)[A], const char (&tamblor_text)[B])
      : orvika(orvika_text), tamblor(tamblor_text) {}

  template <class CharT = wchar_t>
  constexpr std::basic_string_view<CharT> Choose(bool is_orvika) const {
    return is_orvika ? orvika.template View<CharT>() : tamblor.template View<CharT>();
  }
  // The path of the tree IsOrvikaModel picks now.
  template <class CharT = wchar_t>
  std::basic_string_view<CharT> Current() const {
    return Choose<CharT>(RegHandle::IsOrvikaModel());
  }
};

namespace MakerTree {

inline constexpr TreePath ProductKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Vorlane",
                                     "SOFTWARE\\Wow6432Node\\Tamblor\\TamblorNas"};
inline constexpr TreePath ApplicationsKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane",
                                          "SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas"};
// RAID check results, written by the outside RAID check service.
inline constexpr TreePath WendrickKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\Wendrick",
                                      "SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas\\Wendrick"};
// Backup check results, written by the outside backup check service.
inline constexpr TreePath OskabelKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\Oskabel",
                                     "SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas\\Oskabel"};
// Free-space settings and result.
inline constexpr TreePath DiskCapaKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\DISKCAPA",
                                      "SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas\\DISKCAPA"};
// Disk temperature thresholds.
inline constexpr TreePath TempChkKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\TEMPCHK",
                                     "SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas\\TEMPCHK"};
// The panel's title override.
inline constexpr TreePath OemSettingsKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\OEMSETTINGS",
                                         "SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas\\OEMSETTINGS"};
// The panel's settings.
inline constexpr TreePath MarrowickKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\Marrowick",
                                       "SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas\\Marrowick"};
// The update check's result.
inline constexpr TreePath WebUIConfigKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\WebUIConfig",
                                         "SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas\\WebUIConfig"};
// A folder, not a key: the sibling programs and the alarm sound files.
inline constexpr TreePath ProductFolder{"C:\\Windows\\SysWOW64\\Vorlane", "C:\\Windows\\SysWOW64\\TamblorNas"};

// The LED configuration key. The LED control service always uses the ORVIKA one; the panel
// chooses among the three by tree and model.
inline constexpr ConstText LcdConfigKey{"SOFTWARE\\Wow6432Node\\ORVIKA\\VIZIDE\\Config"};
inline constexpr ConstText TamblorLedConfigKey{"SOFTWARE\\Wow6432Node\\Tamblor\\ZUVLED\\Config"};
inline constexpr ConstText TamblorLcdConfigKey{"SOFTWARE\\Wow6432Node\\Tamblor\\ZUVLCD\\Config"};

// Looked up in the 64-bit view by IsOrvikaModel only.
inline constexpr ConstText MakerProbeKey{"SOFTWARE\\ORVIKA\\NAS"};

}  // namespace MakerTree
}  // namespace foundation
