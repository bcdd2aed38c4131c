/*
 * Implements BasicRegHandle for both character widths. Each instance method first checks that the
 * handle names a root and a non-empty subkey, then forwards to the matching static operation,
 * passing its subkey as the key and an empty subkey. Each static operation converts its texts to
 * the wide form through WideText, makes one platform::registry call that opens the key, acts and
 * closes it, and reduces the result to 1 or 0 (or the value or kMissing for DWORD reads).
 * IsOrvikaModel asks the probe key afresh on every call, so TreePath::Current follows any change
 * to it.
 */
#include "foundation/reg_handle.h"

#include <array>
#include <bit>

#include "foundation/maker_tree.h"
#include "platform/codepage.h"

namespace foundation {
namespace {

namespace registry = platform::registry;
using platform::kErrorSuccess;

// Returned by GetDWORD and ReadDWORD on any failure, so a stored value of 0xFFFFFFFF cannot be
// told apart from a failed read.
constexpr DWORD kMissing = 0xFFFFFFFF;
// Size in bytes of ReadString's buffer: room for 512 UTF-16 units, the terminator included.
constexpr std::size_t kStringCapacity = 1024;

// Example: a two-byte value 0x0005 is copied into the first two bytes of the all-ones result,
// giving 0xFFFF0005 on a little-endian machine.
static_assert(std::endian::native == std::endian::little,
              "ReadDWORD lays a short value over the low-order end of its result by copying bytes");

// The wide text the platform takes: wide callers' text passes through without a copy, narrow
// callers' cp932 text is converted. A key and a subkey are joined as they stand.
class WideText {
 public:
  // Holds only a view, so the caller's text must outlive this object; in every use here it is a
  // temporary within one call expression.
  explicit WideText(std::wstring_view text) : view_(text) {}
  // The narrow text is converted into copy_, and view_ then refers to that owned string.
  explicit WideText(std::string_view text) : copy_(platform::codepage::ansi_to_wide(text)), view_(copy_) {}
  // With an empty subkey the key passes through uncopied. Otherwise the two are concatenated with
  // no separator: key "SOFTWARE\\X" and subkey "Y" give "SOFTWARE\\XY".
  WideText(std::wstring_view key, std::wstring_view subkey) : view_(key) {
    if (subkey.empty()) return;
    copy_.reserve(key.size() + subkey.size());
    copy_.append(key).append(subkey);
    view_ = copy_;
  }
  // Narrow texts are joined in cp932 first and then converted once, through the single-text
  // constructor.
  WideText(std::string_view key, std::string_view subkey) : WideText(std::string(key).append(subkey)) {}
  // Copying is refused because a copied view_ would still point into the source's copy_.
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  operator std::wstring_view() const { return view_; }

 private:
  // Declared before view_ so that it is already constructed when view_ is initialised from it.
  std::wstring copy_;
  std::wstring_view view_;
};

// Reads raw UTF-16LE bytes from the registry and returns them wide, or converted to cp932 for
// narrow callers.
template <class CharT>
std::basic_string<CharT> text_from_utf16(const void* data, std::size_t size) {
  std::wstring wide = platform::codepage::utf16le_to_wide(data, size);
  if constexpr (std::is_same_v<CharT, char>) return platform::codepage::wide_to_ansi(wide);
  else return wide;
}

int succeeded(DWORD error) { return error == kErrorSuccess ? 1 : 0; }

// Existence means "opens with `access`": a key that exists but refuses that access counts as
// missing.
int key_exists(HKEY root, std::wstring_view path, DWORD access) {
  registry::Key key;
  return succeeded(registry::open_key(root, path, access, key));
}

// Opens the existing key with full access for the write; no key is created.
int write_value(HKEY root, std::wstring_view path, std::wstring_view value_name, DWORD type, const void* data,
                DWORD size) {
  return succeeded(registry::set_value_at(root, path, KEY_ALL_ACCESS, value_name, type, data, size));
}

}  // namespace

template <class CharT>
DWORD BasicRegHandle<CharT>::GetDWORD(StringView value_name) const {
  // On an unusable handle the registry is not touched and kMissing comes back at once.
  return usable() ? ReadDWORD(root_, subkey_, {}, value_name) : kMissing;
}

template <class CharT>
int BasicRegHandle<CharT>::SetDWORD(StringView value_name, DWORD value) const {
  return usable() ? WriteDWORD(root_, subkey_, {}, value_name, value) : 0;
}

template <class CharT>
int BasicRegHandle<CharT>::KeyExists() const {
  return usable() ? KeyExistsAt(root_, subkey_, {}) : 0;
}

template <class CharT>
int BasicRegHandle<CharT>::DeleteValue(StringView value_name) const {
  if (!usable()) return 0;
  registry::Key key;
  // Opened here directly because no static delete operation exists; a failed open returns 0 before
  // the delete is tried.
  if (registry::open_key(root_, WideText(StringView(subkey_)), KEY_ALL_ACCESS, key) != kErrorSuccess) return 0;
  return succeeded(key.delete_value(WideText(value_name)));
}

template <class CharT>
int BasicRegHandle<CharT>::GetString(StringView value_name, String* text) const {
  return usable() ? ReadString(root_, subkey_, {}, value_name, text) : 0;
}

template <class CharT>
int BasicRegHandle<CharT>::QueryValue(StringView value_name, void* buffer, DWORD* size) const {
  return usable() ? ReadValue(root_, subkey_, value_name, buffer, size) : 0;
}

template <class CharT>
int BasicRegHandle<CharT>::SetBinary(StringView value_name, const void* data, DWORD size) const {
  return usable() ? WriteBinary(root_, subkey_, value_name, data, size) : 0;
}

template <class CharT>
DWORD BasicRegHandle<CharT>::ReadDWORD(HKEY root, StringView key, StringView subkey, StringView value_name) {
  // A value of up to four bytes lands on the low-order end of the preset all-ones result.
  DWORD result = kMissing;
  DWORD size = sizeof result;
  // The type is not asked for (nullptr), so any value of up to four bytes is returned as its raw
  // bytes, whatever its registry type.
  const DWORD error =
      registry::query_value_at(root, WideText(key, subkey), KEY_READ, WideText(value_name), nullptr, &result, &size);
  return error == kErrorSuccess ? result : kMissing;
}

template <class CharT>
int BasicRegHandle<CharT>::WriteDWORD(HKEY root, StringView key, StringView subkey, StringView value_name,
                                      DWORD value) {
  return write_value(root, WideText(key, subkey), WideText(value_name), registry::kRegDword, &value, sizeof value);
}

template <class CharT>
int BasicRegHandle<CharT>::KeyExistsAt(HKEY root, StringView key, StringView subkey) {
  return key_exists(root, WideText(key, subkey), KEY_ALL_ACCESS);
}

template <class CharT>
int BasicRegHandle<CharT>::KeyExists64(StringView key, StringView subkey) {
  return KeyExists64(HKEY_LOCAL_MACHINE, key, subkey);
}

template <class CharT>
int BasicRegHandle<CharT>::KeyExists64(HKEY root, StringView key, StringView subkey) {
  return key_exists(root, WideText(key, subkey), KEY_ALL_ACCESS | KEY_WOW64_64KEY);
}

template <class CharT>
int BasicRegHandle<CharT>::ReadString(HKEY root, StringView key, StringView subkey, StringView value_name,
                                      String* text) {
  // A null `text` fails before any registry access. Clearing it first means a failed read leaves
  // `text` empty, unlike GetString on an unusable handle, which leaves it untouched.
  if (!text) return 0;
  text->clear();
  // Zero-filled, so the bytes after the value read in are zeroes.
  std::array<unsigned char, kStringCapacity> buffer{};
  DWORD size = buffer.size();
  if (registry::query_value_at(root, WideText(key, subkey), KEY_READ, WideText(value_name), nullptr, buffer.data(),
                               &size) != kErrorSuccess) {
    return 0;
  }
  *text = text_from_utf16<CharT>(buffer.data(), buffer.size());
  return 1;
}

template <class CharT>
int BasicRegHandle<CharT>::ReadValue(HKEY root, StringView key, StringView value_name, void* buffer, DWORD* size) {
  // `size` is in/out, in bytes: the buffer's capacity going in, the length of the value read
  // coming out.
  if (!size) return 0;
  // Unlike the other reads, this takes no subkey; `key` is used alone.
  return succeeded(registry::query_value_at(root, WideText(key), KEY_READ, WideText(value_name), nullptr, buffer, size));
}

template <class CharT>
int BasicRegHandle<CharT>::WriteBinary(HKEY root, StringView key, StringView value_name, const void* data,
                                       DWORD size) {
  return write_value(root, WideText(key), WideText(value_name), registry::kRegBinary, data, size);
}

template <class CharT>
bool BasicRegHandle<CharT>::IsOrvikaModel() {
  // Uses the 64-bit view with full access. A process lacking that access to the key is treated as
  // the Tamblor tree.
  return key_exists(HKEY_LOCAL_MACHINE, MakerTree::MakerProbeKey.View<wchar_t>(), KEY_ALL_ACCESS | KEY_WOW64_64KEY) !=
         0;
}

// These instantiations match the extern template declarations in the header.
template class BasicRegHandle<wchar_t>;
template class BasicRegHandle<char>;

}  // namespace foundation
