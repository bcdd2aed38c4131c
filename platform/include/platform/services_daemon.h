#pragma once
// The service manager daemon behind `appliance svc daemon`: one per machine root, listening on
// run/scm.sock; it owns the service database, starts and supervises service processes, relays controls.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/types.h"

namespace platform::services {

// Runs the manager of the current machine root in the foreground until SIGTERM, SIGINT or a
// shutdown request, then stops the services and returns 0. Returns 1 after reporting why when
// another manager holds the machine root or the socket cannot be made; automatic services that
// fail to start are reported too. Peers with uid 0 or the daemon's own uid are administrators;
// others may connect and query. `ready`, when given, is called with the socket's path once
// automatic services have been started and clients are served.
int run_daemon(const std::function<void(const std::string&)>& report,
               const std::function<void(const std::filesystem::path& socket)>& ready = {});

// Asks the running manager to shut down and waits until it has closed the connection.
// kErrorServiceManagerUnavailable when none runs, kErrorAccessDenied for a non-administrator.
DWORD stop_daemon();

}  // namespace platform::services
