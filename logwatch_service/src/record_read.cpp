#include "record_read.h"

#include <array>
#include <new>

#include "platform/errors.h"

namespace logwatch {

namespace ev = platform::eventlog;

RecordRead ReadNextRecord(ev::LogReader& log, platform::DWORD direction, std::vector<platform::BYTE>& record) {
  const platform::DWORD flags = ev::kSequentialRead | direction;
  std::array<platform::BYTE, ev::kRecordHeaderSize> probe{};
  platform::DWORD read = 0;
  platform::DWORD needed = 0;
  const bool probed = log.read(flags, 0, probe.data(), static_cast<platform::DWORD>(probe.size()), &read, &needed, false);
  if (needed == 0) return RecordRead::End;
  if (probed || platform::last_error() != platform::kErrorInsufficientBuffer) return RecordRead::Failed;
  try {
    record.assign(needed, 0);
  } catch (const std::bad_alloc&) {
    return RecordRead::Failed;
  }
  platform::DWORD ignored = 0;
  return log.read(flags, 0, record.data(), needed, &read, &ignored, false) ? RecordRead::Entry : RecordRead::Failed;
}

}  // namespace logwatch
