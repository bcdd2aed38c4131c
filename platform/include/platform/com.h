#pragma once
// A small COM layer: per-thread apartment state, process-wide security state, the disk-drive query
// (locator -> namespace services -> forward-only row enumerator) answered from the disks module, and
// the default playback endpoint's name (device enumerator -> endpoint -> property store) from the audio module.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/types.h"

namespace platform::com {

// Result codes: negative means failure, as the suite's SUCCEEDED/FAILED tests expect.
using HRESULT = std::int32_t;

constexpr HRESULT hresult(std::uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kSFalse = 1;
inline constexpr HRESULT kRpcEChangedMode = hresult(0x80010106);
inline constexpr HRESULT kRpcETooLate = hresult(0x80010119);
inline constexpr HRESULT kCoENotInitialized = hresult(0x800401F0);
inline constexpr HRESULT kEAccessDenied = hresult(0x80070005);
inline constexpr HRESULT kENotFound = hresult(0x80070490);
inline constexpr HRESULT kWbemENotFound = hresult(0x80041002);
inline constexpr HRESULT kWbemEInvalidNamespace = hresult(0x8004100E);
inline constexpr HRESULT kWbemEInvalidQuery = hresult(0x80041017);
inline constexpr HRESULT kWbemEInvalidQueryType = hresult(0x80041018);

// ---- Apartments -------------------------------------------------------------------------------

enum class Apartment { kMultiThreaded, kSingleThreaded };

// Initialises COM on the calling thread: kSOk the first time, kSFalse when already initialised in
// the same mode (every success needs its own uninitialize), kRpcEChangedMode when the thread is in
// the other apartment (not counted).
HRESULT initialize(Apartment apartment);
// Ends one successful initialize of this thread; the last one leaves the apartment. Does nothing
// on a thread that is not initialised.
void uninitialize();

// The calling thread's apartment and how many initialisations are outstanding.
std::optional<Apartment> current_apartment();
unsigned initialize_count();

// ---- Process security ------------------------------------------------------------------------

// Authentication services, levels and capabilities, with the system's numbers.
inline constexpr DWORD kRpcCAuthnWinnt = 10;
inline constexpr DWORD kRpcCAuthzNone = 0;
inline constexpr DWORD kRpcCAuthnLevelDefault = 0;
inline constexpr DWORD kRpcCAuthnLevelCall = 3;
inline constexpr DWORD kRpcCImpLevelImpersonate = 3;
inline constexpr DWORD kEoacNone = 0;

struct SecuritySettings {
  DWORD authn_level = kRpcCAuthnLevelDefault;
  DWORD imp_level = kRpcCImpLevelImpersonate;
  DWORD capabilities = kEoacNone;
};

// Sets the process's security once: kSOk the first time, kRpcETooLate afterwards.
HRESULT initialize_security(const SecuritySettings& settings);
// What the first initialize_security set, if anything.
std::optional<SecuritySettings> security_settings();
// Forgets the process's security so a test can start clean.
void reset_security_for_tests();

// A property value: empty (null), a 32-bit integer, or text.
using Variant = std::variant<std::monostate, std::int32_t, std::wstring>;

// ---- The disk-drive query --------------------------------------------------------------------

// One result row. Property names match case-insensitively.
class WbemClassObject {
 public:
  struct Property {
    std::wstring name;
    Variant value;
  };
  explicit WbemClassObject(std::vector<Property> properties) : properties_(std::move(properties)) {}

  // kSOk with the value, or kWbemENotFound for a property the row does not have.
  HRESULT get(std::wstring_view name, Variant& value) const;

 private:
  std::vector<Property> properties_;
};

inline constexpr long kWbemInfinite = -1;

// The rows of one query, handed out once each, in order.
class WbemEnumerator {
 public:
  explicit WbemEnumerator(std::vector<WbemClassObject> rows) : rows_(std::move(rows)) {}

  // Appends up to `count` rows to `out` and sets `returned`: kSOk when all `count` came, kSFalse
  // when fewer did (none at the end). The rows are ready, so the time-out never expires.
  HRESULT next(long timeout, DWORD count, std::vector<WbemClassObject>& out, DWORD& returned);

 private:
  std::vector<WbemClassObject> rows_;
  std::size_t position_ = 0;
};

inline constexpr long kWbemFlagReturnImmediately = 0x10;
inline constexpr long kWbemFlagForwardOnly = 0x20;

struct ProxyBlanket {
  DWORD authn_service = kRpcCAuthnWinnt;
  DWORD authz_service = kRpcCAuthzNone;
  DWORD authn_level = kRpcCAuthnLevelCall;
  DWORD imp_level = kRpcCImpLevelImpersonate;
  DWORD capabilities = kEoacNone;
};

// A connected namespace.
class WbemServices {
 public:
  // "WQL" and "SELECT * FROM Win32_DiskDrive" (case-insensitive) give the present disk drives with
  // SCSIPort, SCSILogicalUnit, SCSITargetId, DeviceID and Model; another language gives
  // kWbemEInvalidQueryType, another query kWbemEInvalidQuery.
  HRESULT exec_query(std::wstring_view language, std::wstring_view query, long flags,
                     std::unique_ptr<WbemEnumerator>& out);

  const std::optional<ProxyBlanket>& blanket() const { return blanket_; }

 private:
  friend HRESULT set_proxy_blanket(WbemServices& services, const ProxyBlanket& blanket);
  std::optional<ProxyBlanket> blanket_;
};

// The entry point of the query.
class WbemLocator {
 public:
  // Only "root\cimv2" (case-insensitive) exists; any other namespace gives kWbemEInvalidNamespace.
  HRESULT connect_server(std::wstring_view namespace_path, std::unique_ptr<WbemServices>& out);
};

// Creates a locator; kCoENotInitialized when COM is not initialised on the calling thread.
HRESULT create_wbem_locator(std::unique_ptr<WbemLocator>& out);

// Sets the security used for calls through `services`.
HRESULT set_proxy_blanket(WbemServices& services, const ProxyBlanket& blanket);

// ---- The default playback endpoint ----------------------------------------------------------

enum class DataFlow { kRender, kCapture };
enum class Role { kConsole, kMultimedia, kCommunications };
enum class PropertyKey { kDeviceFriendlyName };

inline constexpr DWORD kStgmRead = 0x00000000;

// The properties of one endpoint, as they were when it was obtained.
class PropertyStore {
 public:
  explicit PropertyStore(std::wstring friendly_name) : friendly_name_(std::move(friendly_name)) {}

  // kSOk with the value: the friendly name as text.
  HRESULT get_value(PropertyKey key, Variant& value) const;

 private:
  std::wstring friendly_name_;
};

// An audio endpoint device.
class AudioEndpoint {
 public:
  explicit AudioEndpoint(std::wstring friendly_name) : friendly_name_(std::move(friendly_name)) {}

  // Its property store: kStgmRead only; other modes give kEAccessDenied.
  HRESULT open_property_store(DWORD storage_mode, std::unique_ptr<PropertyStore>& out) const;

 private:
  std::wstring friendly_name_;
};

class AudioDeviceEnumerator {
 public:
  // The default playback device (for every role) as audio::access() reports it now; kENotFound
  // when there is none. There are no capture devices.
  HRESULT get_default_audio_endpoint(DataFlow flow, Role role, std::unique_ptr<AudioEndpoint>& out) const;
};

// Creates the device enumerator; kCoENotInitialized when COM is not initialised on the calling thread.
HRESULT create_audio_device_enumerator(std::unique_ptr<AudioDeviceEnumerator>& out);

// Empties a property value.
inline void prop_variant_clear(Variant& value) { value = std::monostate{}; }

}  // namespace platform::com
