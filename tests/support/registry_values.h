#pragma once
// Registry set-up and look-ups for tests: keys made and DWORD values put and read directly in the
// machine's store, apart from the suite's RegHandle under test.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/types.h"

namespace testing_support {

inline constexpr platform::DWORD kFullAccess64 = platform::registry::kKeyAllAccess | platform::registry::kKeyWow64_64Key;

// Creates `path` (and its parents) under HKEY_LOCAL_MACHINE, as given (64-bit view).
inline void make_key(std::wstring_view path) {
  platform::registry::Key key;
  ASSERT_EQ(platform::registry::create_key(platform::registry::Root::kLocalMachine, path, kFullAccess64, key, nullptr),
            platform::kErrorSuccess);
}

// Creates `path` when missing and sets the REG_DWORD `name` in it.
inline void put_dword(std::wstring_view path, std::wstring_view name, platform::DWORD value) {
  ASSERT_NO_FATAL_FAILURE(make_key(path));
  ASSERT_EQ(platform::registry::set_value_at(platform::registry::Root::kLocalMachine, path, kFullAccess64, name,
                                             platform::registry::kRegDword, &value, sizeof value),
            platform::kErrorSuccess);
}

// Creates `path` when missing and sets the REG_SZ `name` in it, with its terminator.
inline void put_string(std::wstring_view path, std::wstring_view name, std::wstring_view text) {
  ASSERT_NO_FATAL_FAILURE(make_key(path));
  const std::vector<unsigned char> data = platform::codepage::wide_to_utf16le(text, true);
  ASSERT_EQ(platform::registry::set_value_at(platform::registry::Root::kLocalMachine, path, kFullAccess64, name,
                                             platform::registry::kRegSz, data.data(),
                                             static_cast<platform::DWORD>(data.size())),
            platform::kErrorSuccess);
}

// The REG_DWORD `name` under `path`; nothing when the key or value is missing or is no DWORD.
inline std::optional<platform::DWORD> get_dword(std::wstring_view path, std::wstring_view name) {
  platform::DWORD type = 0;
  platform::DWORD value = 0;
  platform::DWORD size = sizeof value;
  const platform::DWORD rc =
      platform::registry::query_value_at(platform::registry::Root::kLocalMachine, path,
                                         platform::registry::kKeyRead | platform::registry::kKeyWow64_64Key, name,
                                         &type, &value, &size);
  if (rc != platform::kErrorSuccess || type != platform::registry::kRegDword) return std::nullopt;
  return value;
}

}  // namespace testing_support
