#pragma once
// A dispatcher backend that records what a service framework asks of the dispatcher and plays the
// dispatcher toward it, so a service runs in-process without the service manager.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/services.h"

namespace testing_support {

// Installed as the dispatcher backend for its lifetime. Controls are sent from the calling thread,
// which thereby plays the dispatcher's thread.
class RecordingDispatcher final : public platform::services::DispatcherBackend {
 public:
  struct Report {
    platform::services::ServiceStatus status;
    std::thread::id thread;  // the thread that set it
  };
  struct Registration {
    std::string name;
    std::optional<void*> context;  // nothing until the handler is registered
    platform::services::StatusHandle notify_status_handle = 0;
    std::vector<unsigned char> notify_filter;  // as many bytes as the filter says it holds
    platform::DWORD notify_flags = 0;
    std::vector<platform::services::DeviceNotifyHandle> unregistered;
  };
  using StatusMatch = std::function<bool(const platform::services::ServiceStatus&)>;

  static constexpr platform::services::StatusHandle kStatusHandle = 0x51;
  static constexpr platform::services::DeviceNotifyHandle kNotifyHandle = 0x77;

  RecordingDispatcher();
  ~RecordingDispatcher() override;
  RecordingDispatcher(const RecordingDispatcher&) = delete;
  RecordingDispatcher& operator=(const RecordingDispatcher&) = delete;

  bool start_dispatcher(const std::vector<platform::services::DispatchEntry>& table) override;
  platform::services::StatusHandle register_handler(std::string_view service_name,
                                                    platform::services::HandlerFunction handler,
                                                    void* context) override;
  platform::services::DeviceNotifyHandle register_device_notification(platform::services::StatusHandle handle,
                                                                      const void* filter,
                                                                      platform::DWORD flags) override;
  bool unregister_device_notification(platform::services::DeviceNotifyHandle handle) override;
  // Refuses a handle it did not give out.
  bool set_service_status(platform::services::StatusHandle handle,
                          const platform::services::ServiceStatus& status) override;

  // A control as the dispatcher delivers it: the registered handler runs on the calling thread and
  // must answer success (a gtest failure otherwise, or when no handler is registered).
  void control(platform::DWORD code, platform::DWORD event_type = 0);

  std::vector<Report> reports();
  Registration registration();
  bool has_report(const StatusMatch& matches);
  // Waits (real time, bounded so a failing test does not hang) until a report matches.
  bool wait_for_report(const StatusMatch& matches);
  bool wait_for_state(platform::DWORD state);

 private:
  bool has_report_locked(const StatusMatch& matches) const;

  std::mutex mutex_;
  std::condition_variable reported_;
  platform::services::HandlerFunction handler_;
  Registration registration_;
  std::vector<Report> reports_;
};

}  // namespace testing_support
