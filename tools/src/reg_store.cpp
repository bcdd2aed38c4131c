/*
 * Moves RegFile contents to and from the local machine hive. apply_reg_file flattens sections and
 * their entries into one list of changes for a single reg::apply_changes call. read_key_tree
 * builds sections from a key and every key below it, and read_value reads one value.
 */
#include "tool/reg_store.h"

namespace tool {
namespace {

namespace reg = platform::registry;
using platform::DWORD;

}  // namespace

DWORD apply_reg_file(const RegFile& file, std::wstring& failed_key) {
  std::vector<reg::Change> changes;
  std::vector<const RegSection*> origin;  // the section of each change
  for (const RegSection& section : file) {
    if (section.remove) {
      // A deleting section removes its whole tree; its entries are not looked at, and the parser
      // gives such sections none.
      changes.push_back({reg::Change::Kind::kDeleteTree, section.path, {}, reg::kRegNone, {}});
      origin.push_back(&section);
      continue;
    }
    // Every other section yields a kCreateKey change ahead of its value changes, even when it has
    // no entries.
    changes.push_back({reg::Change::Kind::kCreateKey, section.path, {}, reg::kRegNone, {}});
    origin.push_back(&section);
    for (const RegEntry& entry : section.entries) {
      const reg::Value& value = entry.value;
      if (entry.remove) {
        changes.push_back({reg::Change::Kind::kDeleteValue, section.path, value.name, reg::kRegNone, {}});
      } else {
        changes.push_back({reg::Change::Kind::kSetValue, section.path, value.name, value.type, value.data});
      }
      origin.push_back(&section);
    }
  }
  std::size_t failed = 0;
  const DWORD rc = reg::apply_changes(changes, kStoredView, &failed);
  // failed is the index of the change that failed; origin maps it back to that change's section,
  // and the bound check keeps an out-of-range index from being used.
  if (rc != platform::kErrorSuccess && failed < origin.size()) failed_key = origin[failed]->path;
  return rc;
}

DWORD read_key_tree(std::wstring_view path, RegFile& out) {
  // Depth first without recursion, so a deep tree cannot exhaust the stack: the stack holds the
  // keys still to visit, each one's subkeys pushed in reverse so that they come out in order.
  std::vector<std::wstring> pending{std::wstring(path)};
  std::vector<std::wstring> subkeys;
  while (!pending.empty()) {
    const std::wstring current = std::move(pending.back());
    pending.pop_back();
    reg::Key key;
    // Any error ends the walk and is returned; sections already pushed stay in out.
    if (DWORD rc = reg::open_key(reg::Root::kLocalMachine, current, reg::kKeyRead | kStoredView, key); rc) return rc;
    RegSection section;
    section.path = current;
    std::vector<reg::Value> values;
    if (DWORD rc = key.enum_values(values); rc) return rc;
    for (reg::Value& value : values) section.entries.push_back(RegEntry{std::move(value), false, 0});
    out.push_back(std::move(section));

    if (DWORD rc = key.enum_subkeys(subkeys); rc) return rc;
    // Example: subkeys B and C of A are pushed as A\C, then A\B, so A\B and everything below it
    // come out before A\C.
    for (auto name = subkeys.rbegin(); name != subkeys.rend(); ++name) pending.push_back(current + L"\\" + *name);
  }
  return platform::kErrorSuccess;
}

DWORD read_value(const reg::Key& key, std::wstring_view name, reg::Value& out) {
  DWORD type = 0;
  DWORD size = 0;
  // The first call, with no buffer, learns the type and size; the second fills the buffer, which
  // is then cut to the size that call reports.
  if (DWORD rc = key.query_value(name, &type, nullptr, &size); rc) return rc;
  out.name = name;
  out.type = type;
  out.data.resize(size);
  if (DWORD rc = key.query_value(name, &type, out.data.data(), &size); rc) return rc;
  out.data.resize(size);
  return platform::kErrorSuccess;
}

}  // namespace tool
