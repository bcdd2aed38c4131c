// One pass over the new entries of the Application log: each entry of the watched source with a
// watched event code becomes one mail text, sent on its own pipe connection in the order of the log.

#include <vector>

#include "logwatch_service/mail_text.h"
#include "logwatch_service/send_pipe.h"
#include "logwatch_service/watch_sevent_log.h"
#include "record_read.h"

namespace {

namespace ev = platform::eventlog;

void ExamineRecord(const std::vector<platform::BYTE>& record) {
  const logwatch::WatchedEvent* event = logwatch::WatchedEventOf(record);
  if (!event) return;

  const std::string mail = logwatch::BuildMailText(*event, logwatch::CurrentMailContext());
  SendPipe pipe;
  pipe.Send(mail);  // a mail that cannot be sent is lost; the next entry is examined all the same
}

}  // namespace

int CheckNewRecords(ev::LogReader* log) {
  if (!log) return 0;
  std::vector<platform::BYTE> record;
  for (;;) {
    switch (logwatch::ReadNextRecord(*log, ev::kForwardsRead, record)) {
      case logwatch::RecordRead::End:
        return 1;
      case logwatch::RecordRead::Failed:
        return 0;
      case logwatch::RecordRead::Entry:
        ExamineRecord(record);
        break;
    }
  }
}
