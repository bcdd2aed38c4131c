#pragma once
// How the registry store spells key paths and names: the view a path lands in, and the
// case-folded UTF-8 form that every lookup compares (locale-independent, so all processes agree).

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform::registry::detail {

// A path split for the 32-bit view: `head` is the first element, `tail` the rest with its
// leading backslash; `redirect` says whether "\Wow6432Node" goes between them.
struct ViewedPath {
  std::wstring_view head;
  std::wstring_view tail;
  bool redirect = false;
};

// Trims surrounding backslashes and decides the view from the program's bitness and `access`.
ViewedPath view_path(std::wstring_view path, DWORD access);

// Appends the comparison form of `text` (lower-cased, UTF-8) to `out`.
void append_folded(std::wstring_view text, std::string& out);
// Appends `text` as UTF-8, spelling kept.
void append_utf8(std::wstring_view text, std::string& out);

// The comparison form of a whole viewed path, written over `out`.
void fold_path(const ViewedPath& path, std::string& out);

}  // namespace platform::registry::detail
