#pragma once
// WMI disk query: a connection to "root\cimv2" made on construction (which begins the thread's COM
// use in the multithreaded apartment) and the query of the physical disk drives.

#include <memory>

#include "platform/com.h"
#include "platform/types.h"

class WmiBase {
 public:
  WmiBase();
  virtual ~WmiBase();
  WmiBase(const WmiBase&) = delete;
  WmiBase& operator=(const WmiBase&) = delete;

  // Runs "SELECT * FROM Win32_DiskDrive": 1 with `enumerator` holding the rows, 0 when the query
  // failed or the object is not connected (then nothing is called and `enumerator` is left alone).
  int QueryDiskDrives(std::unique_ptr<platform::com::WbemEnumerator>& enumerator);

  platform::DWORD Connected = 0;
  platform::com::HRESULT LastResult = 0;
  std::unique_ptr<platform::com::WbemLocator> Locator;
  std::unique_ptr<platform::com::WbemServices> Services;

 private:
  int Connect();

  // Whether Connect's COM initialisation succeeded, so the destructor ends only the use it began.
  bool ComInitialized = false;
};
