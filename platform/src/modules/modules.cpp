/*
 * Loads shared libraries by Windows-style names with dlopen. find_library resolves a name in one
 * of three ways: a drive-letter path through files::map_path, a path with slashes as a host path,
 * or a bare file name by searching a list of folders. Failures are reported through
 * set_last_error. Module owns the dlopen handle and closes it when destroyed or assigned over, and
 * free_library closes it early.
 */
#include "platform/modules.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/types.h"

namespace fs = std::filesystem;

namespace platform::modules {
namespace {

std::wstring folded(std::wstring text) {
  codepage::lower_wide_in_place(text);
  return text;
}

// The regular file in `dir` named `name` ignoring case, preferring the exact spelling.
std::optional<fs::path> find_in(const fs::path& dir, const std::wstring& name) {
  std::error_code ec;
  // The exact spelling is tried first.
  const fs::path exact = dir / codepage::wide_to_utf8(name);
  if (fs::is_regular_file(exact, ec)) return exact;
  const std::wstring wanted = folded(name);
  // Both sides are folded with lower_wide_in_place. An error from is_regular_file also ends the
  // scan, because it shares ec with the iterator.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (folded(codepage::utf8_to_wide(it->path().filename().string())) == wanted &&
        fs::is_regular_file(it->path(), ec)) {
      return it->path();
    }
  }
  return std::nullopt;
}

// Searched in order: the executable's folder, the mapped C:\Windows\SysWOW64, C:\Windows, the
// current directory, then each PATH entry. The first match wins.
std::vector<fs::path> search_folders() {
  std::vector<fs::path> folders;
  std::error_code ec;
  if (fs::path exe = fs::read_symlink("/proc/self/exe", ec); !ec) folders.push_back(exe.parent_path());
  for (const wchar_t* windows : {L"C:\\Windows\\SysWOW64", L"C:\\Windows"}) {
    if (auto mapped = files::map_path(windows)) folders.push_back(*mapped);
  }
  if (fs::path cwd = fs::current_path(ec); !ec) folders.push_back(cwd);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Empty PATH entries are skipped rather than read as the current directory.
      if (const auto entry = rest.substr(0, colon); !entry.empty()) folders.emplace_back(entry);
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  return folders;
}

bool has_drive_letter(std::wstring_view name) {
  if (name.size() < 2 || name[1] != L':') return false;
  // Setting 0x20 lowers an ASCII letter and leaves digits unchanged: '1' stays '1'.
  const wchar_t letter = name[0] | 0x20;  // ASCII lower case
  return letter >= L'a' && letter <= L'z';
}

}  // namespace

Module::~Module() {
  if (handle_) ::dlclose(handle_);
}

// The handle already held is closed first. Assigning a Module to itself does nothing.
Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

std::optional<fs::path> find_library(std::wstring_view name) {
  if (name.empty()) return std::nullopt;
  if (has_drive_letter(name)) {
    auto mapped = files::map_path(name);
    std::error_code ec;
    if (mapped && fs::is_regular_file(*mapped, ec)) return mapped;
    return std::nullopt;
  }
  // A relative path containing a slash is made absolute against the current directory.
  if (name.find_first_of(L"\\/") != std::wstring_view::npos) {
    std::string native = codepage::wide_to_utf8(name);
    for (char& c : native) {
      if (c == '\\') c = '/';
    }
    std::error_code ec;
    if (fs::is_regular_file(native, ec)) return fs::absolute(native, ec);
    return std::nullopt;
  }
  const std::wstring bare(name);
  for (const auto& folder : search_folders()) {
    if (auto found = find_in(folder, bare)) return found;
  }
  return std::nullopt;
}

Module load_library(std::wstring_view name) {
  const auto file = find_library(name);
  // The path always holds a slash, so dlopen takes it as given and does no search of its own.
  void* handle = file ? ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  // Both "not found" and a dlopen failure are reported as kErrorModNotFound.
  if (!handle) {
    set_last_error(kErrorModNotFound);
    return Module{};
  }
  return Module(handle);
}

void* get_proc_address(const Module& module, std::string_view name) {
  if (!module.handle_) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  // The name is copied into a std::string so that dlsym gets a NUL-terminated string.
  void* symbol = ::dlsym(module.handle_, std::string(name).c_str());
  if (!symbol) set_last_error(kErrorProcNotFound);
  return symbol;
}

bool free_library(Module& module) {
  if (!module.handle_) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  // The handle is cleared before the result is checked, so the Module is empty even when dlclose
  // fails.
  const int rc = ::dlclose(std::exchange(module.handle_, nullptr));
  if (rc != 0) {
    set_last_error(kErrorGenFailure);
    return false;
  }
  return true;
}

}  // namespace platform::modules
