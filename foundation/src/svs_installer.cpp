/*
 * Registers and removes a service with the platform's service manager, in either character width.
 * The constructor stores the three texts, each capped at kMaxTextLength. Install first checks
 * whether the service already exists. If not, it builds a quoted image path from this program's
 * own path plus any arguments and creates an auto-start, own-process service. Remove opens the
 * service and deletes it. Every failure is printed by PrintError as one UTF-8 line on stdout and
 * becomes a false result.
 */
#include "foundation/svs_installer.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/errors.h"
#include "platform/services.h"
#include "svs_text.h"

namespace foundation {
namespace {

namespace svc = platform::services;
using svs_text::FromAscii;

template <class CharT>
std::basic_string<CharT> TextOrEmpty(const CharT* text) {
  // A null pointer gives an empty string, so the constructor accepts null texts. Longer text is
  // cut to kMaxTextLength, and cp932 text is never cut inside a double-byte character.
  std::basic_string<CharT> out = text ? text : std::basic_string<CharT>();
  svs_text::TruncateInPlace(out, BasicSvsInstaller<CharT>::kMaxTextLength);
  return out;
}

// This program's full path in the program's width; a system error code on failure.
template <class CharT>
DWORD OwnProgramPath(std::basic_string<CharT>& path) {
  std::error_code ec;
  // /proc/self/exe is a symlink to the running executable, so reading it gives the program's own
  // path.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return platform::error_from_errno(ec.value());
  path = svs_text::FromUtf8<CharT>(exe.string());
  // The limit is checked after conversion, so it counts units of the program's width. A path of
  // kMaxPathLength+1 units fails with insufficient buffer.
  return path.size() > BasicSvsInstaller<CharT>::kMaxPathLength ? platform::kErrorInsufficientBuffer
                                                                 : platform::kErrorSuccess;
}

}  // namespace

template <class CharT>
BasicSvsInstaller<CharT>::BasicSvsInstaller(const CharT* serviceName, const CharT* displayName,
                                            const CharT* description)
    : ServiceName(TextOrEmpty(serviceName)),
      DisplayName(TextOrEmpty(displayName)),
      Description(TextOrEmpty(description)) {}

template <class CharT>
bool BasicSvsInstaller<CharT>::Install(StringView imageArguments) {
  const std::string name = svs_text::ToUtf8<CharT>(ServiceName);
  {
    // Installed already? A manager that cannot be reached counts as "not installed".
    std::unique_ptr<svc::ManagerHandle> manager;
    std::unique_ptr<svc::ServiceHandle> service;
    // An existing service counts as success and is left as it is, whatever its configuration or
    // arguments.
    if (svc::ManagerHandle::open(svc::kScManagerConnect, manager) == platform::kErrorSuccess &&
        manager->open_service(name, svc::kServiceQueryConfig, service) == platform::kErrorSuccess)
      return true;
  }

  std::unique_ptr<svc::ManagerHandle> manager;
  // The manager is opened again here, this time with create-service rights; the connect-only
  // handle above could not create a service.
  if (DWORD error = svc::ManagerHandle::open(svc::kScManagerCreateService, manager)) {
    PrintError(error, FromAscii<CharT>("OpenSCManager"));
    return false;
  }

  String path;
  if (DWORD error = OwnProgramPath(path)) {
    PrintError(error, FromAscii<CharT>("GetModuleFileName"));
    return false;
  }
  // The quotes keep a path with blanks as one word. For example, path /opt/a b/svc with arguments
  // -x gives "/opt/a b/svc" -x.
  String imagePath = CharT('"') + path + CharT('"');
  if (!imageArguments.empty()) imagePath += CharT(' ') + String(imageArguments);

  svc::ServiceConfig config;
  config.name = name;
  config.display_name = svs_text::ToUtf8<CharT>(DisplayName);
  config.image_path = svs_text::ToUtf8<CharT>(imagePath);
  config.service_type = svc::kServiceWin32OwnProcess;
  config.start_type = svc::kServiceAutoStart;
  config.error_control = svc::kServiceErrorNormal;
  std::unique_ptr<svc::ServiceHandle> service;
  if (DWORD error = manager->create_service(config, svc::kServiceAllAccess, service)) {
    PrintError(error, FromAscii<CharT>("CreateService"));
    return false;
  }
  // The service already exists at this point, so Install returns true even if setting the
  // description fails.
  if (!Description.empty()) service->set_description(svs_text::ToUtf8<CharT>(Description));  // not reported
  return true;
}

template <class CharT>
bool BasicSvsInstaller<CharT>::Remove() {
  std::unique_ptr<svc::ManagerHandle> manager;
  if (DWORD error = svc::ManagerHandle::open(svc::kScManagerConnect, manager)) {
    PrintError(error, FromAscii<CharT>("OpenSCManager"));
    return false;
  }
  std::unique_ptr<svc::ServiceHandle> service;
  // Only delete access is requested, which is all that remove needs.
  if (DWORD error = manager->open_service(svs_text::ToUtf8<CharT>(ServiceName), svc::kDelete, service)) {
    PrintError(error, FromAscii<CharT>("OpenService"));
    return false;
  }
  if (DWORD error = service->remove()) {
    PrintError(error, FromAscii<CharT>("DeleteService"));
    return false;
  }
  return true;
}

template <class CharT>
DWORD BasicSvsInstaller<CharT>::PrintError(DWORD code, StringView what) {
  // The console shows UTF-8, whatever the program's width.
  const std::string line = svs_text::ToUtf8<CharT>(svs_text::FailureText<CharT>(what, code, true) + CharT('\n'));
  // An explicit byte count writes the UTF-8 text exactly as converted, with no format parsing.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // Returns the code unchanged so that a caller can pass it on.
  return code;
}

// These explicit instantiations let other files link against both widths without seeing these
// definitions.
template class BasicSvsInstaller<wchar_t>;
template class BasicSvsInstaller<char>;

}  // namespace foundation
