#include "tool/reg_store.h"

namespace tool {
namespace {

namespace reg = platform::registry;
using platform::DWORD;

DWORD apply_section(const RegSection& section) {
  if (section.remove) {
    DWORD rc = reg::delete_key_tree(reg::Root::kLocalMachine, section.path, kStoredView);
    return rc == platform::kErrorFileNotFound ? platform::kErrorSuccess : rc;
  }
  reg::Key key;
  DWORD rc = reg::create_key(reg::Root::kLocalMachine, section.path, reg::kKeyAllAccess | kStoredView, key, nullptr);
  for (auto entry = section.entries.begin(); rc == platform::kErrorSuccess && entry != section.entries.end(); ++entry) {
    const reg::Value& value = entry->value;
    if (entry->remove) {
      rc = key.delete_value(value.name);
      if (rc == platform::kErrorFileNotFound) rc = platform::kErrorSuccess;
    } else {
      rc = key.set_value(value.name, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    }
  }
  return rc;
}

}  // namespace

DWORD apply_reg_file(const RegFile& file, std::wstring& failed_key) {
  for (const RegSection& section : file) {
    if (DWORD rc = apply_section(section); rc != platform::kErrorSuccess) {
      failed_key = section.path;
      return rc;
    }
  }
  return platform::kErrorSuccess;
}

DWORD read_key_tree(std::wstring_view path, RegFile& out) {
  reg::Key key;
  if (DWORD rc = reg::open_key(reg::Root::kLocalMachine, path, reg::kKeyRead | kStoredView, key); rc) return rc;
  RegSection section;
  section.path = path;
  std::vector<reg::Value> values;
  if (DWORD rc = key.enum_values(values); rc) return rc;
  for (reg::Value& value : values) section.entries.push_back(RegEntry{std::move(value), false, 0});
  out.push_back(std::move(section));

  std::vector<std::wstring> subkeys;
  if (DWORD rc = key.enum_subkeys(subkeys); rc) return rc;
  for (const std::wstring& name : subkeys) {
    if (DWORD rc = read_key_tree(std::wstring(path) + L"\\" + name, out); rc) return rc;
  }
  return platform::kErrorSuccess;
}

DWORD read_value(const reg::Key& key, std::wstring_view name, reg::Value& out) {
  DWORD type = 0;
  DWORD size = 0;
  if (DWORD rc = key.query_value(name, &type, nullptr, &size); rc) return rc;
  out.name = name;
  out.type = type;
  out.data.resize(size);
  if (DWORD rc = key.query_value(name, &type, out.data.data(), &size); rc) return rc;
  out.data.resize(size);
  return platform::kErrorSuccess;
}

}  // namespace tool
