/*
 * Writes small files that other processes read. A whole file is replaced by writing a temporary
 * file beside it and renaming it over the target. A line is appended with a single O_APPEND write.
 * Both create the parent folder first and return system error codes.
 */
#include "files/machine_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/sync.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

DWORD make_parent(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  return ec ? error_from_errno(ec.value()) : kErrorSuccess;
}

}  // namespace

DWORD replace_machine_file(const fs::path& target, std::string_view contents) {
  if (DWORD rc = make_parent(target)) return rc;
  // The process id in the name keeps two processes that replace the same target from sharing a
  // temporary file. Being in the same folder keeps the rename on one filesystem.
  const fs::path temp = target.string() + ".tmp" + std::to_string(::getpid());
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << contents;
    // Any failure to write is reported as access denied, and the temporary file is removed.
    if (!out.flush()) {
      fs::remove(temp, ec);
      return kErrorAccessDenied;
    }
  }
  // If the rename fails, the target keeps its old contents and the temporary file is removed.
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return error_from_errno(ec.value());
  }
  return kErrorSuccess;
}

DWORD append_machine_line(const fs::path& target, std::string_view line) {
  if (DWORD rc = make_parent(target)) return rc;
  OwnedFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return error_from_errno(errno);
  std::string whole(line);
  whole += '\n';
  // A short write is reported as a general failure and is not retried.
  const ssize_t written = ::write(fd.get(), whole.data(), whole.size());
  if (written < 0) return error_from_errno(errno);
  return static_cast<std::size_t>(written) == whole.size() ? kErrorSuccess : kErrorGenFailure;
}

}  // namespace platform
