/*
 * Implements the recording dispatcher, with every backend call the service framework makes stored
 * under one mutex. start_dispatcher runs no table, so a test drives the service itself through
 * control, which calls the registered handler on the test's own thread. Each status report is
 * appended together with the reporting thread and wakes any waiter on the condition variable.
 * Tests read copies through reports and registration, or block in wait_for_report until a matching
 * status arrives or the time bound passes.
 */
#include "recording_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/errors.h"

namespace testing_support {

namespace svc = platform::services;
using platform::DWORD;

namespace {
// Upper bound of each wait_for_report: a report that never comes makes the wait return false after
// this long instead of blocking the test.
constexpr auto kPatience = std::chrono::seconds(20);
}  // namespace

// Installing in the constructor and clearing in the destructor limits the backend to this object's
// lifetime.
RecordingDispatcher::RecordingDispatcher() { svc::set_dispatcher_backend(this); }

RecordingDispatcher::~RecordingDispatcher() { svc::set_dispatcher_backend(nullptr); }

// Fails without running any table entry, because the service is run in-process by the test rather
// than through a dispatch table.
bool RecordingDispatcher::start_dispatcher(const std::vector<svc::DispatchEntry>&) { return false; }

svc::StatusHandle RecordingDispatcher::register_handler(std::string_view service_name, svc::HandlerFunction handler,
                                                        void* context) {
  // A later registration overwrites the name, context and handler of an earlier one.
  std::lock_guard lock(mutex_);
  registration_.name = service_name;
  registration_.context = context;
  handler_ = std::move(handler);
  return kStatusHandle;
}

svc::DeviceNotifyHandle RecordingDispatcher::register_device_notification(svc::StatusHandle handle,
                                                                          const void* filter, DWORD flags) {
  std::lock_guard lock(mutex_);
  registration_.notify_status_handle = handle;
  DWORD size = 0;
  // The filter's first DWORD is read as its total size in bytes, header included, and that many
  // bytes are copied; a filter whose first DWORD is 32 stores 32 bytes. `filter` must point to at
  // least that many bytes.
  std::memcpy(&size, filter, sizeof size);
  const auto* bytes = static_cast<const unsigned char*>(filter);
  registration_.notify_filter.assign(bytes, bytes + size);
  registration_.notify_flags = flags;
  return kNotifyHandle;
}

bool RecordingDispatcher::unregister_device_notification(svc::DeviceNotifyHandle handle) {
  std::lock_guard lock(mutex_);
  // Always succeeds; a handle unregistered twice is recorded twice.
  registration_.unregistered.push_back(handle);
  return true;
}

bool RecordingDispatcher::set_service_status(svc::StatusHandle handle, const svc::ServiceStatus& status) {
  std::lock_guard lock(mutex_);
  // Only the value register_handler returned is accepted; any other handle fails without being
  // recorded.
  if (handle != kStatusHandle) return false;
  // The caller's thread id is kept so a test can check which thread reported each status.
  reports_.push_back({status, std::this_thread::get_id()});
  reported_.notify_all();
  return true;
}

void RecordingDispatcher::control(DWORD code, DWORD event_type) {
  svc::HandlerFunction handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied and then called outside the lock, so a handler that calls
    // set_service_status, which takes the same mutex, does not deadlock.
    handler = handler_;
  }
  // ASSERT_TRUE leaves only this function, so the test continues after the failure is recorded.
  ASSERT_TRUE(handler) << "no handler registered";
  EXPECT_EQ(handler(code, event_type, nullptr, nullptr), platform::kErrorSuccess) << "control " << code;
}

std::vector<RecordingDispatcher::Report> RecordingDispatcher::reports() {
  std::lock_guard lock(mutex_);
  return reports_;
}

RecordingDispatcher::Registration RecordingDispatcher::registration() {
  std::lock_guard lock(mutex_);
  return registration_;
}

bool RecordingDispatcher::has_report_locked(const StatusMatch& matches) const {
  for (const auto& report : reports_)
    if (matches(report.status)) return true;
  return false;
}

bool RecordingDispatcher::has_report(const StatusMatch& matches) {
  std::lock_guard lock(mutex_);
  return has_report_locked(matches);
}

bool RecordingDispatcher::wait_for_report(const StatusMatch& matches) {
  std::unique_lock lock(mutex_);
  // The predicate form checks reports already held before waiting, so a report made before this
  // call counts; false means none matched within kPatience.
  return reported_.wait_for(lock, kPatience, [&] { return has_report_locked(matches); });
}

bool RecordingDispatcher::wait_for_state(DWORD state) {
  return wait_for_report([state](const svc::ServiceStatus& s) { return s.current_state == state; });
}

}  // namespace testing_support
