#pragma once
// The process-wide reaper: children whose Process was dropped before their end was seen are
// reaped by one background thread as they end, so none stays a zombie while the caller lives on.

#include "platform/sync.h"

namespace platform::process {

// Takes over the pidfd of a child of this process that nobody will wait for; the child is reaped
// once it ends. Returns at once. Only this child is waited for, so other waits lose nothing.
void reap_when_ended(OwnedFd pidfd);

}  // namespace platform::process
