#pragma once
// Libraries loaded at run time by name, found with the usual search order over the machine's mapped
// folders, and their exports resolved by name.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::modules {

// A loaded library; unloaded when the object goes (or earlier with free_library).
class Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }

 private:
  explicit Module(void* handle) : handle_(handle) {}

  friend Module load_library(std::wstring_view name);
  friend void* get_proc_address(const Module& module, std::string_view name);
  friend bool free_library(Module& module);

  void* handle_ = nullptr;
};

// The file load_library would load for `name`. A bare name is looked up, ignoring case, in the
// program's own folder, C:\Windows\SysWOW64, C:\Windows, the current folder, then each folder of
// PATH; a name with a path ("C:\x\y.dll", "lib/y.so", "/opt/y.so") names that one file.
std::optional<std::filesystem::path> find_library(std::wstring_view name);

// Loads `name`; an empty Module with the last error kErrorModNotFound when no loadable file is found.
Module load_library(std::wstring_view name);

// The export `name`, or nullptr with the last error kErrorProcNotFound (kErrorInvalidHandle for an
// empty module).
void* get_proc_address(const Module& module, std::string_view name);

template <typename Function>
Function get_proc_address(const Module& module, std::string_view name) {
  return reinterpret_cast<Function>(get_proc_address(module, name));
}

// Unloads the library and empties `module`, in every case; false with the last error set when the
// module was empty (kErrorInvalidHandle) or the unload failed (kErrorGenFailure).
bool free_library(Module& module);

}  // namespace platform::modules
