/*
 * Keeps each thread's last error code, maps some of those codes to message text and translates
 * POSIX errno values into them. set_last_error and last_error work on a thread_local, so a code
 * set on one thread is never seen by another. format_message looks codes up in a table built once
 * on first use. error_from_errno is how file system failures, such as those from remove or
 * statvfs, become these codes.
 */
#include "platform/errors.h"

#include <cerrno>
#include <unordered_map>

namespace platform {
namespace {

// Every thread starts at kErrorSuccess until it sets a code.
thread_local DWORD t_last_error = kErrorSuccess;

// As a function-local static, the table is built once on the first call with thread-safe
// initialization. Each text ends in CRLF, and callers receive it that way.
const std::unordered_map<DWORD, const char*>& message_table() {
  static const std::unordered_map<DWORD, const char*> table{
      {0, "The operation completed successfully.\r\n"},
      {1, "Incorrect function.\r\n"},
      {2, "The system cannot find the file specified.\r\n"},
      {3, "The system cannot find the path specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {6, "The handle is invalid.\r\n"},
      {8, "Not enough memory resources are available to process this command.\r\n"},
      {14, "Not enough memory resources are available to complete this operation.\r\n"},
      {21, "The device is not ready.\r\n"},
      {31, "A device attached to the system is not functioning.\r\n"},
      {38, "Reached the end of the file.\r\n"},
      {50, "The request is not supported.\r\n"},
      {87, "The parameter is incorrect.\r\n"},
      {122, "The data area passed to a system call is too small.\r\n"},
      {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
      {126, "The specified module could not be found.\r\n"},
      {127, "The specified procedure could not be found.\r\n"},
      {161, "The specified path is invalid.\r\n"},
      {183, "Cannot create a file when that file already exists.\r\n"},
      {234, "More data is available.\r\n"},
      {259, "No more data is available.\r\n"},
      {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
      {1052, "The requested control is not valid for this service.\r\n"},
      {1053, "The service did not respond to the start or control request in a timely fashion.\r\n"},
      {1054, "A thread could not be created for the service.\r\n"},
      {1056, "An instance of the service is already running.\r\n"},
      {1057, "The account name is invalid or does not exist, or the password is invalid for the account name "
             "specified.\r\n"},
      {1058, "The service cannot be started, either because it is disabled or because it has no enabled devices "
             "associated with it.\r\n"},
      {1060, "The specified service does not exist as an installed service.\r\n"},
      {1061, "The service cannot accept control messages at this time.\r\n"},
      {1062, "The service has not been started.\r\n"},
      {1063, "The service process could not connect to the service controller.\r\n"},
      {1067, "The process terminated unexpectedly.\r\n"},
      {1072, "The specified service has been marked for deletion.\r\n"},
      {1073, "The specified service already exists.\r\n"},
      {1392, "The file or directory is corrupted and unreadable.\r\n"},
      {1722, "The RPC server is unavailable.\r\n"},
      {1723, "The RPC server is too busy to complete this operation.\r\n"},
  };
  return table;
}

}  // namespace

DWORD last_error() { return t_last_error; }
void set_last_error(DWORD code) { t_last_error = code; }

std::optional<std::string> format_message(DWORD code) {
  const auto& table = message_table();
  // Codes missing from the table give nullopt rather than a generic text, so callers choose their
  // own fallback.
  if (auto it = table.find(code); it != table.end()) return std::string(it->second);
  return std::nullopt;
}

// Several errno values share a code: EACCES and EPERM both become access denied, and ENXIO and
// ENODEV both become not ready. Any value not listed becomes kErrorGenFailure. ENOENT maps to
// file-not-found, while ENOTDIR maps to path-not-found.
DWORD error_from_errno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENAMETOOLONG: return kErrorInvalidName;
    case ENXIO:
    case ENODEV: return kErrorNotReady;
    case EOPNOTSUPP: return kErrorNotSupported;
    default: return kErrorGenFailure;
  }
}

}  // namespace platform
