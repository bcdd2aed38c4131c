/*
 * Keeps each service's configuration in a registry subkey under the machine's services key, one
 * value per field, converting UTF-8 names and text to wide strings for the registry. create writes
 * every field into a newly created key and refuses one that already exists. read rebuilds a
 * ServiceConfig, substituting defaults for absent or mistyped values and recovering the name's
 * stored spelling. fold lowercases names for case-insensitive comparison; mark_for_delete only
 * sets a DeleteFlag value that read reports, while remove deletes the whole key tree.
 */
#include "services/database.h"

#include <cstring>
#include <optional>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace platform::services::database {
namespace {

using registry::Key;
using registry::Root;

constexpr std::wstring_view kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";
constexpr std::size_t kMaxNameLength = 256;
constexpr std::string_view kLocalSystem = "LocalSystem";

std::wstring key_path(std::string_view name) {
  return std::wstring(kServicesKey) + L"\\" + codepage::utf8_to_wide(name);
}

DWORD open_service_key(std::string_view name, DWORD access, Key& key) {
  DWORD rc = registry::open_key(Root::kLocalMachine, key_path(name), access, key);
  // A missing key becomes the service-specific error, so callers can tell an absent service from
  // other registry failures.
  return rc == kErrorFileNotFound ? kErrorServiceDoesNotExist : rc;
}

DWORD set_dword(Key& key, std::wstring_view name, DWORD value) {
  return key.set_value(name, registry::kRegDword, &value, sizeof value);
}

DWORD set_text(Key& key, std::wstring_view name, DWORD type, std::string_view text) {
  // Text goes UTF-8 to wide to UTF-16LE bytes, and the byte count passed is that of the converted
  // buffer, not of the UTF-8 input.
  auto bytes = codepage::wide_to_utf16le(codepage::utf8_to_wide(text), true);
  return key.set_value(name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::optional<std::vector<unsigned char>> read_raw(const Key& key, std::wstring_view name, DWORD& type) {
  DWORD size = 0;
  // The first query passes no buffer to learn the size; the second fills it, and the resize keeps
  // only the size that second call reports.
  if (key.query_value(name, &type, nullptr, &size) != kErrorSuccess) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (key.query_value(name, &type, data.data(), &size) != kErrorSuccess) return std::nullopt;
  data.resize(size);
  return data;
}

std::optional<DWORD> read_dword(const Key& key, std::wstring_view name) {
  DWORD type = 0;
  auto data = read_raw(key, name, type);
  // A value of another type or width yields nullopt, e.g. an 8-byte value named Start, so read
  // falls back to its default.
  if (!data || type != registry::kRegDword || data->size() != sizeof(DWORD)) return std::nullopt;
  DWORD value;
  std::memcpy(&value, data->data(), sizeof value);
  return value;
}

std::string read_text(const Key& key, std::wstring_view name) {
  DWORD type = 0;
  auto data = read_raw(key, name, type);
  // Only plain and expandable strings are accepted, returned unexpanded; anything else, or a
  // missing value, reads as an empty string.
  if (!data || (type != registry::kRegSz && type != registry::kRegExpandSz)) return {};
  return codepage::wide_to_utf8(codepage::utf16le_to_wide(data->data(), data->size()));
}

// The subkey name as first spelled, for a name given in any case.
std::string stored_spelling(std::string_view name) {
  Key services;
  std::vector<std::wstring> subkeys;
  // If the services key cannot be opened or listed, the name is returned as given. Example:
  // "myservice" with a subkey "MyService" returns "MyService".
  if (registry::open_key(Root::kLocalMachine, kServicesKey, registry::kKeyRead, services) == kErrorSuccess &&
      services.enum_subkeys(subkeys) == kErrorSuccess) {
    const std::string wanted = fold(name);
    for (const auto& subkey : subkeys) {
      std::string spelled = codepage::wide_to_utf8(subkey);
      if (fold(spelled) == wanted) return spelled;
    }
  }
  return std::string(name);
}

}  // namespace

DWORD validate_name(std::string_view name) {
  // Length counts UTF-8 bytes: a 257-byte name, or one holding a slash, backslash, CR or LF, is
  // refused.
  if (name.empty() || name.size() > kMaxNameLength || name.find_first_of("/\\\r\n") != std::string_view::npos)
    return kErrorInvalidName;
  return kErrorSuccess;
}

std::string fold(std::string_view name) {
  std::wstring wide = codepage::utf8_to_wide(name);
  codepage::lower_wide_in_place(wide);
  return codepage::wide_to_utf8(wide);
}

DWORD create(const ServiceConfig& config) {
  if (DWORD rc = validate_name(config.name); rc != kErrorSuccess) return rc;
  Key key;
  bool created = false;
  DWORD rc = registry::create_key(Root::kLocalMachine, key_path(config.name), registry::kKeyAllAccess, key, &created);
  if (rc != kErrorSuccess) return rc;
  // An existing key is left untouched and reported as an existing service.
  if (!created) return kErrorServiceExists;
  // An empty display name is stored as the service name and an empty account as LocalSystem.
  const std::string& display = config.display_name.empty() ? config.name : config.display_name;
  const std::string_view account = config.account.empty() ? kLocalSystem : std::string_view(config.account);
  for (DWORD r : {set_dword(key, L"Type", config.service_type), set_dword(key, L"Start", config.start_type),
                  set_dword(key, L"ErrorControl", config.error_control),
                  set_text(key, L"ImagePath", registry::kRegExpandSz, config.image_path),
                  set_text(key, L"DisplayName", registry::kRegSz, display),
                  set_text(key, L"ObjectName", registry::kRegSz, account)}) {
    // The first failing write is returned and the later values are not written.
    if (r != kErrorSuccess) return r;
  }
  // An empty description writes no value, which read returns as an empty string.
  if (!config.description.empty()) return set_text(key, L"Description", registry::kRegSz, config.description);
  return kErrorSuccess;
}

DWORD read(std::string_view name, ServiceConfig& out) {
  // An invalid name is reported as a nonexistent service, not as an invalid name.
  if (validate_name(name) != kErrorSuccess) return kErrorServiceDoesNotExist;
  Key key;
  if (DWORD rc = open_service_key(name, registry::kKeyRead, key); rc != kErrorSuccess) return rc;
  // Reset first so nothing from the caller's previous contents survives.
  out = ServiceConfig{};
  out.name = stored_spelling(name);
  out.display_name = read_text(key, L"DisplayName");
  if (out.display_name.empty()) out.display_name = out.name;
  out.description = read_text(key, L"Description");
  out.image_path = read_text(key, L"ImagePath");
  out.account = read_text(key, L"ObjectName");
  out.service_type = read_dword(key, L"Type").value_or(kServiceWin32OwnProcess);
  out.start_type = read_dword(key, L"Start").value_or(kServiceDemandStart);
  out.error_control = read_dword(key, L"ErrorControl").value_or(kServiceErrorNormal);
  out.marked_for_delete = read_dword(key, L"DeleteFlag").value_or(0) != 0;
  return kErrorSuccess;
}

DWORD set_description(std::string_view name, std::string_view description) {
  Key key;
  if (DWORD rc = open_service_key(name, registry::kKeyAllAccess, key); rc != kErrorSuccess) return rc;
  if (description.empty()) {
    DWORD rc = key.delete_value(L"Description");
    // Clearing a description that was never set counts as success.
    return rc == kErrorFileNotFound ? kErrorSuccess : rc;
  }
  return set_text(key, L"Description", registry::kRegSz, description);
}

DWORD mark_for_delete(std::string_view name) {
  Key key;
  if (DWORD rc = open_service_key(name, registry::kKeyAllAccess, key); rc != kErrorSuccess) return rc;
  return set_dword(key, L"DeleteFlag", 1);
}

DWORD remove(std::string_view name) {
  // Subkeys go too; the DeleteFlag value is not consulted here.
  DWORD rc = registry::delete_key_tree(Root::kLocalMachine, key_path(name), 0);
  return rc == kErrorFileNotFound ? kErrorServiceDoesNotExist : rc;
}

DWORD names(std::vector<std::string>& out) {
  out.clear();
  Key services;
  std::vector<std::wstring> subkeys;
  DWORD rc = registry::open_key(Root::kLocalMachine, kServicesKey, registry::kKeyRead, services);
  // A missing services key means no services, not an error.
  if (rc == kErrorFileNotFound) return kErrorSuccess;
  if (rc == kErrorSuccess) rc = services.enum_subkeys(subkeys);
  if (rc != kErrorSuccess) return rc;
  for (const auto& subkey : subkeys) out.push_back(codepage::wide_to_utf8(subkey));
  return kErrorSuccess;
}

}  // namespace platform::services::database
