/*
 * Picks the disk backends. Each is a lazily created machine backend unless a replacement is
 * installed. ScopedDiskAccess restores the backend it displaced when destroyed, so scopes nest.
 */
#include <atomic>

#include "platform/disks.h"

namespace platform::disks {
namespace {

DiskAccess& machine_access() {
  static const std::unique_ptr<DiskAccess> machine = make_machine_access();
  return *machine;
}

std::atomic<DiskAccess*> g_replacement{nullptr};

}  // namespace

DiskClassAccess& disk_class_access() {
  static const std::unique_ptr<DiskClassAccess> machine = make_machine_disk_class_access();
  DiskClassAccess* replacement = ScopedDiskClassAccess::current();
  return replacement ? *replacement : *machine;
}

DiskAccess& access() {
  DiskAccess* replacement = g_replacement.load();
  return replacement ? *replacement : machine_access();
}

ScopedDiskAccess::ScopedDiskAccess(DiskAccess& replacement) : previous_(g_replacement.exchange(&replacement)) {}

ScopedDiskAccess::~ScopedDiskAccess() { g_replacement.store(previous_); }

// Drive 2 gives \\.\PHYSICALDRIVE2.
std::wstring device_id_for(unsigned drive) { return L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(drive); }

}  // namespace platform::disks
