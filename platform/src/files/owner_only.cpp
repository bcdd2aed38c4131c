#include "files/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/app.h"
#include "platform/errors.h"

namespace fs = std::filesystem;

namespace platform::owner_only {
namespace {

Result failed(int err, std::string_view what, const fs::path& path) {
  // A symbolic link where a live object's file should be was planted: refuse it as such.
  if (err == ELOOP) return {kErrorAccessDenied, "cannot " + std::string(what) + " " + path.string() + ": it is a symbolic link"};
  return {error_from_errno(err), "cannot " + std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

// Another user's file is refused: whoever can open it can hold, drain or forge the object. Ours is
// given `mode`; root's is taken as it is, since only root could change it and root opens anything.
Result check(int fd, const fs::path& path, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno, "examine", path);
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    return {kErrorAccessDenied, path.string() + " belongs to user " + std::to_string(st.st_uid) +
                                    ", neither to this one (" + std::to_string(me) + ") nor to root; remove it"};
  }
  if (st.st_uid == me && (st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
    return failed(errno, "restrict", path);
  return {};
}

Result open_folder(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return failed(errno, "make", path);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return failed(errno, "open", path);
  return check(fd.get(), path, mode);
}

}  // namespace

Result open_file(const fs::path& path, int flags, OwnedFd& out) {
  OwnedFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd) return failed(errno, "open", path);
  Result result = check(fd.get(), path, kFileMode);
  if (result.ok()) out = std::move(fd);
  return result;
}

Result make_fifo(const fs::path& path) {
  // mkfifo's mode passes through the umask; chmod sets it exactly, in a folder only we can write.
  if (::mkfifo(path.c_str(), kFileMode) != 0 || ::chmod(path.c_str(), kFileMode) != 0)
    return failed(errno, "make", path);
  return {};
}

Result run_folder(const fs::path& relative, fs::path& out) {
  std::error_code ignored;  // a root that cannot be made fails below, naming run/
  fs::create_directories(app::machine_root(), ignored);
  fs::path dir = app::machine_root() / "run";
  Result result = open_folder(dir, kRunMode);
  for (const auto& part : relative) {
    if (!result.ok()) break;
    dir /= part;
    result = open_folder(dir, kFolderMode);
  }
  if (result.ok()) out = std::move(dir);
  return result;
}

}  // namespace platform::owner_only
