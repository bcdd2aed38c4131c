#pragma once
// The registry editor's text format (.reg): a whole file parsed before anything is applied, and key
// trees written back in the same form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace tool {

struct RegEntry {
  platform::registry::Value value;  // an empty name is the key's default value
  bool remove = false;              // "name"=-
  int line = 0;
};

struct RegSection {
  std::wstring path;    // below HKEY_LOCAL_MACHINE
  bool remove = false;  // [-path]: delete the key and its subtree
  std::vector<RegEntry> entries;
  int line = 0;
};

using RegFile = std::vector<RegSection>;

struct RegParseError {
  int line = 0;
  std::string message;
};

struct RegParseResult {
  RegFile file;
  std::optional<RegParseError> error;  // set when the file is malformed; `file` is then incomplete
};

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";
// The older header: its file is cp932 text, text values' hex data included.
inline constexpr std::string_view kRegedit4Header = "REGEDIT4";

// Parses a file's bytes: under kRegFileHeader UTF-8 (with or without a byte-order mark) or UTF-16LE
// with its mark; under kRegedit4Header cp932 without a mark. Either stores the same for the same text.
RegParseResult parse_reg_file(std::string_view bytes);

// The sections as UTF-8 text, header first, long hex data wrapped with line continuations.
std::string write_reg_file(const RegFile& file);

}  // namespace tool
