/*
 * Connects to the root\cimv2 namespace through COM at construction and keeps the locator and
 * services for queries such as the disk-drive listing. LastResult holds the result of the last
 * step tried, so a failure can be traced to its step.
 */
#include "led_service/wmi_base.h"

namespace com = platform::com;

WmiBase::WmiBase() { Connected = Connect(); }

WmiBase::~WmiBase() {
  // Services and Locator are released before COM is uninitialized, and uninitialize runs only when
  // initialize succeeded.
  Services.reset();
  Locator.reset();
  if (ComInitialized) com::uninitialize();
}

int WmiBase::Connect() {
  LastResult = com::kSOk;
  // Drops any earlier connection before building a new one.
  Services.reset();
  Locator.reset();

  LastResult = com::initialize(com::Apartment::kMultiThreaded);
  if (com::failed(LastResult)) return 0;
  ComInitialized = true;

  // Security is process-wide: a second connection in the process finds it set already, which is fine.
  LastResult = com::initialize_security({com::kRpcCAuthnLevelDefault, com::kRpcCImpLevelImpersonate, com::kEoacNone});
  if (com::failed(LastResult) && LastResult != com::kRpcETooLate) return 0;

  LastResult = com::create_wbem_locator(Locator);
  if (com::failed(LastResult)) return 0;

  LastResult = Locator->connect_server(L"root\\cimv2", Services);
  if (com::failed(LastResult)) return 0;

  LastResult = com::set_proxy_blanket(*Services, {com::kRpcCAuthnWinnt, com::kRpcCAuthzNone, com::kRpcCAuthnLevelCall,
                                                  com::kRpcCImpLevelImpersonate, com::kEoacNone});
  return com::succeeded(LastResult) ? 1 : 0;
}

int WmiBase::QueryDiskDrives(std::unique_ptr<com::WbemEnumerator>& enumerator) {
  LastResult = com::kSOk;
  // Without a connection the result is 0 while LastResult stays S_OK, which tells this case apart
  // from a failed query.
  if (!Connected) return 0;
  // Forward-only and return-immediately: the enumerator can be walked once, and results arrive as
  // it is read.
  LastResult = Services->exec_query(L"WQL", L"SELECT * FROM Win32_DiskDrive",
                                    com::kWbemFlagForwardOnly | com::kWbemFlagReturnImmediately, enumerator);
  return com::succeeded(LastResult) ? 1 : 0;
}
