/*
 * Tracks the COM apartment and its initialisation count for each thread, and the process-wide
 * security settings, which can be set once. initialize and uninitialize nest like a reference
 * count. The first call fixes the apartment, later calls must name the same one, and the apartment
 * is forgotten when the count falls back to zero.
 */
#include "platform/com.h"

#include <mutex>

namespace platform::com {
namespace {

struct ThreadApartment {
  std::optional<Apartment> apartment;
  unsigned count = 0;
};

thread_local ThreadApartment t_apartment;

struct ProcessSecurity {
  std::mutex lock;
  std::optional<SecuritySettings> settings;
};

ProcessSecurity& process_security() {
  static ProcessSecurity security;
  return security;
}

}  // namespace

// Returns kSOk the first time and kSFalse for a nested call. A different apartment gives
// kRpcEChangedMode and leaves the count unchanged.
HRESULT initialize(Apartment apartment) {
  if (t_apartment.count == 0) {
    t_apartment = {apartment, 1};
    return kSOk;
  }
  if (t_apartment.apartment != apartment) return kRpcEChangedMode;
  ++t_apartment.count;
  return kSFalse;
}

void uninitialize() {
  if (t_apartment.count == 0) return;
  if (--t_apartment.count == 0) t_apartment.apartment.reset();
}

std::optional<Apartment> current_apartment() { return t_apartment.apartment; }

unsigned initialize_count() { return t_apartment.count; }

HRESULT initialize_security(const SecuritySettings& settings) {
  auto& security = process_security();
  std::lock_guard guard(security.lock);
  // A second call fails until reset_security_for_tests clears the settings.
  if (security.settings) return kRpcETooLate;
  security.settings = settings;
  return kSOk;
}

std::optional<SecuritySettings> security_settings() {
  auto& security = process_security();
  std::lock_guard guard(security.lock);
  return security.settings;
}

void reset_security_for_tests() {
  auto& security = process_security();
  std::lock_guard guard(security.lock);
  security.settings.reset();
}

}  // namespace platform::com
