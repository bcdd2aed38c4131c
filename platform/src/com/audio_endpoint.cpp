// The default playback endpoint over the audio module: device enumerator, endpoint, property store.
#include "platform/audio.h"
#include "platform/com.h"

namespace platform::com {

HRESULT PropertyStore::get_value(PropertyKey /*key: the friendly name is the only one*/, Variant& value) const {
  value = friendly_name_;
  return kSOk;
}

HRESULT AudioEndpoint::open_property_store(DWORD storage_mode, std::unique_ptr<PropertyStore>& out) const {
  if (storage_mode != kStgmRead) return kEAccessDenied;
  out = std::make_unique<PropertyStore>(friendly_name_);
  return kSOk;
}

HRESULT AudioDeviceEnumerator::get_default_audio_endpoint(DataFlow flow, Role /*role*/,
                                                          std::unique_ptr<AudioEndpoint>& out) const {
  if (flow != DataFlow::kRender) return kENotFound;
  auto name = audio::access().default_playback_device();
  if (!name) return kENotFound;
  out = std::make_unique<AudioEndpoint>(std::move(*name));
  return kSOk;
}

HRESULT create_audio_device_enumerator(std::unique_ptr<AudioDeviceEnumerator>& out) {
  if (initialize_count() == 0) return kCoENotInitialized;
  out = std::make_unique<AudioDeviceEnumerator>();
  return kSOk;
}

}  // namespace platform::com
