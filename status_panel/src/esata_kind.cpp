/*
 * Decides which eSATA layout the machine has by matching the registered owner name against a list
 * of model series names, read from a REG_MULTI_SZ value or else taken from the built-in defaults.
 * A name's position in the list picks the kind, and EsataKindLocationText turns a kind into the
 * device location text used to find the eSATA disk.
 */
#include "status_panel/esata_kind.h"

#include <cstddef>
#include <optional>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace status_panel {
namespace {

namespace registry = platform::registry;
using platform::DWORD;

constexpr std::wstring_view kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::size_t kOwnerBufferBytes = 512;

constexpr std::array<std::wstring_view, kModelSeriesCount> kDefaultNames = {
    L"Halvern HS-2",     L"Halvern HS-4",     L"Corrimel CX-2E",  L"Corrimel CX-4E",
    L"Corrimel CX-2ER",  L"Corrimel CX-4ER",  L"Ostwyn OW-5200",  L"Ostwyn OW-5400",
    L"Ostwyn OW-5400R",  L"Ostwyn OW-6200",   L"Ostwyn OW-6400",  L"Ostwyn OW-6400R",
};

// The items of a REG_MULTI_SZ in UTF-16LE: up to the empty item that ends the list.
std::vector<std::wstring> MultiSzItems(const std::vector<unsigned char>& data) {
  std::vector<std::wstring> items;
  std::size_t start = 0;
  // Steps over two-byte units, so a trailing odd byte is never read. Example: bytes 41 00 00 00 42
  // 00 00 00 00 00 give "A" at the NUL at offset 2 and "B" at offset 6, then stop at the empty
  // item at offset 8. An item without a closing NUL pair is dropped.
  for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
    if (data[at] != 0 || data[at + 1] != 0) continue;
    if (at == start) break;
    items.push_back(platform::codepage::utf16le_to_wide(data.data() + start, at - start));
    start = at + 2;
  }
  return items;
}

std::optional<std::vector<std::wstring>> SetModelSeriesNames() {
  const DWORD access = registry::kKeyRead | registry::kKeyWow64_64Key;
  DWORD type = 0;
  DWORD size = 0;
  // The first call, with no buffer, only asks for the size and type; anything but a REG_MULTI_SZ
  // falls back to the defaults.
  if (registry::query_value_at(registry::Root::kLocalMachine, kModelSeriesKey, access, kModelSeriesValue, &type,
                               nullptr, &size) != platform::kErrorSuccess ||
      type != registry::kRegMultiSz) {
    return std::nullopt;
  }
  std::vector<unsigned char> data(size);
  if (registry::query_value_at(registry::Root::kLocalMachine, kModelSeriesKey, access, kModelSeriesValue, &type,
                               data.data(), &size) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  // The second call may report fewer bytes than the first; only those are parsed.
  data.resize(size);
  std::vector<std::wstring> names = MultiSzItems(data);
  // A list of the wrong length is rejected whole, since positions decide the kind.
  if (names.size() != kModelSeriesCount) return std::nullopt;
  return names;
}

}  // namespace

const std::array<std::wstring_view, kModelSeriesCount>& DefaultModelSeriesNames() { return kDefaultNames; }

std::vector<std::wstring> ModelSeriesNames() {
  if (auto names = SetModelSeriesNames()) return *std::move(names);
  return {kDefaultNames.begin(), kDefaultNames.end()};
}

int EsataKindOfOwner(std::wstring_view owner, const std::vector<std::wstring>& names) {
  // Only the first match counts. Items 0 and 1 have no port, 2 to 5 are bus 1, and 6 onward are
  // bus 0; an owner equal to item 3 gives kEsataKindBus1.
  for (std::size_t i = 0; i < names.size() && i < kModelSeriesCount; ++i) {
    if (names[i] != owner) continue;
    if (i < 2) return kEsataKindNoPort;
    if (i < 6) return kEsataKindBus1;
    return kEsataKindBus0;
  }
  return kEsataKindNone;
}

int DecideEsataKind() {
  registry::Key key;
  // A missing CurrentVersion key or RegisteredOwner value gives kEsataKindNone.
  if (registry::open_key(registry::Root::kLocalMachine, kCurrentVersionKey,
                         registry::kKeyRead | registry::kKeyWow64_64Key, key) != platform::kErrorSuccess) {
    return kEsataKindNone;
  }
  // The value's type is not looked at; the text runs to its first NUL, and a value that fills the
  // buffer without one still ends at the buffer's end.
  std::array<unsigned char, kOwnerBufferBytes> buffer{};
  DWORD size = static_cast<DWORD>(buffer.size());
  if (key.query_value(L"RegisteredOwner", nullptr, buffer.data(), &size) != platform::kErrorSuccess)
    return kEsataKindNone;
  const std::wstring owner = platform::codepage::utf16le_to_wide(buffer.data(), size);
  return EsataKindOfOwner(owner, ModelSeriesNames());
}

// These texts are compared exactly with a disk's location information; any other kind gets
// nullptr, which matches no disk.
const wchar_t* EsataKindLocationText(int esataKind) {
  switch (esataKind) {
    case kEsataKindBus1:
      return L"Bus Number 1, Target ID 0, LUN 0";
    case kEsataKindBus0:
      return L"Bus Number 0, Target ID 0, LUN 0";
    default:
      return nullptr;
  }
}

}  // namespace status_panel
