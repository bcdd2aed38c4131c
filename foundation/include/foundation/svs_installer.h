#pragma once
// SvsInstaller: what a service program's "-install" and "-remove" do: register the program with the
// service manager as an automatically started service of its own process, or delete that entry.

#include <string>
#include <string_view>

#include "platform/types.h"

namespace foundation {

using platform::DWORD;

template <class CharT>
class BasicSvsInstaller {
 public:
  using String = std::basic_string<CharT>;
  using StringView = std::basic_string_view<CharT>;

  // Each text holds at most 255 characters; a null description means none.
  static constexpr std::size_t kMaxTextLength = 255;
  // The longest program path the installer takes.
  static constexpr std::size_t kMaxPathLength = 259;

  BasicSvsInstaller(const CharT* serviceName, const CharT* displayName, const CharT* description = nullptr);

  // Registers the service unless it exists already (then nothing changes and nothing is printed).
  // The executable path is this program's own path in double quotes, followed by `imageArguments`
  // when given. False when it failed; the reason went to standard output through PrintError. A
  // program path longer than kMaxPathLength is refused with the "GetModuleFileName" line and
  // code 122 rather than registered cut short.
  bool Install(StringView imageArguments = {});
  // Deletes the service; a running one is only marked for deletion. False when it failed (printed).
  bool Remove();

  // Prints "<what> failed: <system message>\n", or "<what> failed: Unknown error <hex>\n" for a code
  // without text, on standard output; returns `code`.
  static DWORD PrintError(DWORD code, StringView what);

  String ServiceName;
  String DisplayName;
  String Description;
};

extern template class BasicSvsInstaller<wchar_t>;
extern template class BasicSvsInstaller<char>;

using SvsInstaller = BasicSvsInstaller<wchar_t>;
using SvsInstallerA = BasicSvsInstaller<char>;

}  // namespace foundation
