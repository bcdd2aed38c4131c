#pragma once
// RegHandle: the suite's one way into the registry. Every operation opens an existing key, makes
// one call and closes it; nothing is cached and no key is ever created.

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/types.h"

namespace foundation {

using platform::DWORD;

using HKEY = platform::registry::Root;
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::kLocalMachine;

inline constexpr DWORD KEY_READ = platform::registry::kKeyRead;
inline constexpr DWORD KEY_ALL_ACCESS = platform::registry::kKeyAllAccess;
inline constexpr DWORD KEY_WOW64_64KEY = platform::registry::kKeyWow64_64Key;

// CharT is wchar_t for the wide programs and char (cp932 text) for the narrow one.
template <class CharT>
class BasicRegHandle {
 public:
  using String = std::basic_string<CharT>;
  using StringView = std::basic_string_view<CharT>;

  // A handle that names no key: every method fails at once.
  BasicRegHandle() = default;
  explicit BasicRegHandle(StringView subkey) : root_(HKEY_LOCAL_MACHINE), subkey_(subkey) {}
  BasicRegHandle(HKEY root, StringView subkey) : root_(root), subkey_(subkey) {}
  virtual ~BasicRegHandle() = default;

  void SetSubKey(StringView subkey) { subkey_ = subkey; }

  // The value, or 0xFFFFFFFF when it cannot be read.
  DWORD GetDWORD(StringView value_name) const;
  // 1 on success, 0 on any failure, for these and the static operations below.
  int SetDWORD(StringView value_name, DWORD value) const;
  int KeyExists() const;
  int DeleteValue(StringView value_name) const;
  // Leaves `text` untouched on an unusable handle.
  int GetString(StringView value_name, String* text) const;
  int QueryValue(StringView value_name, void* buffer, DWORD* size) const;
  int SetBinary(StringView value_name, const void* data, DWORD size) const;

  // `key` and `subkey` are joined as they stand, with no separator added.
  static DWORD ReadDWORD(HKEY root, StringView key, StringView subkey, StringView value_name);
  static int WriteDWORD(HKEY root, StringView key, StringView subkey, StringView value_name, DWORD value);
  static int KeyExistsAt(HKEY root, StringView key, StringView subkey);
  // Existence with full access in the 64-bit view.
  static int KeyExists64(StringView key, StringView subkey);
  static int KeyExists64(HKEY root, StringView key, StringView subkey);
  static int ReadString(HKEY root, StringView key, StringView subkey, StringView value_name, String* text);
  static int ReadValue(HKEY root, StringView key, StringView value_name, void* buffer, DWORD* size);
  static int WriteBinary(HKEY root, StringView key, StringView value_name, const void* data, DWORD size);

  // True when "SOFTWARE\ORVIKA\NAS" opens with full access in the 64-bit view; asked anew each time.
  static bool IsOrvikaModel();

 private:
  bool usable() const { return root_ != HKEY::kNone && !subkey_.empty(); }

  HKEY root_ = HKEY::kNone;
  String subkey_;
};

extern template class BasicRegHandle<wchar_t>;
extern template class BasicRegHandle<char>;

using RegHandle = BasicRegHandle<wchar_t>;
using RegHandleA = BasicRegHandle<char>;

}  // namespace foundation
