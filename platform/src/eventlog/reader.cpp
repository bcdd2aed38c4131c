// Sequential and seek reads of one log. Rows are fetched a batch at a time so that a scan costs one
// query per batch, not per read; the position is a record number, so a refetch lands exactly.

#include <cstring>
#include <limits>

#include "eventlog/db.h"
#include "eventlog/store.h"
#include "platform/errors.h"
#include "platform/eventlog.h"

namespace platform::eventlog {
namespace {

constexpr std::size_t kBatchRows = 256;

}  // namespace

struct LogReader::State {
  std::string log;
  std::int64_t last = 0;  // record last read; 0 before the first read

  // The batch: rows[next] is the entry that follows record `after` in the batch's direction.
  // `after` is -1 while the batch is not tied to the position (a seek that read nothing).
  std::vector<detail::StoredEntry> rows;  // reused batch to batch, with their buffers
  std::size_t next = 0;
  bool forwards = true;
  std::int64_t after = -1;
  std::uint64_t writes = 0;  // this process's writes when fetched; any write may have removed rows

  // rows[next] as an ANSI and a wide record, each built on first use; the buffers outlive the row.
  std::vector<unsigned char> forms[2];
  bool formed[2] = {false, false};

  DWORD fetch(std::int64_t from, bool fwd) {
    next = 0;
    formed[0] = formed[1] = false;
    forwards = fwd;
    after = -1;
    writes = detail::local_writes();
    return detail::fetch(log, from, fwd, kBatchRows, rows);
  }

  const std::vector<unsigned char>& record(bool wide) {
    if (!formed[wide]) detail::build_record(rows[next], wide, forms[wide]);
    formed[wide] = true;
    return forms[wide];
  }

  // The entry that follows the position in direction `fwd`, refetching when the batch cannot tell;
  // false at the end of the log or on failure (`error` set).
  bool peek(bool fwd, DWORD& error) {
    const bool serves = next < rows.size() && forwards == fwd && after == last && writes == detail::local_writes();
    if (!serves) {
      std::int64_t from = fwd ? last + 1 : (last == 0 ? std::numeric_limits<std::int64_t>::max() : last - 1);
      error = fetch(from, fwd);
      if (error != kErrorSuccess) return false;
      after = last;
    }
    return next < rows.size();
  }

  void consume() {
    last = after = rows[next].record_number;
    ++next;
    formed[0] = formed[1] = false;
  }
};

std::unique_ptr<LogReader> LogReader::open(std::string_view log_name) {
  if (!detail::succeeded(detail::check_store())) return nullptr;
  auto state = std::make_unique<State>();
  state->log = std::string(log_name);
  return std::make_unique<LogReader>(Token{}, std::move(state));
}

LogReader::LogReader(Token, std::unique_ptr<State> state) : state_(std::move(state)) {}

LogReader::~LogReader() = default;

bool LogReader::read(DWORD flags, DWORD record_offset, void* buffer, DWORD size, DWORD* read, DWORD* needed,
                     bool wide) {
  const bool sequential = flags & kSequentialRead;
  const bool seek = flags & kSeekRead;
  const bool forwards = flags & kForwardsRead;
  const bool backwards = flags & kBackwardsRead;
  if (sequential == seek || forwards == backwards || !read || !needed || (!buffer && size != 0)) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  *read = 0;
  State& s = *state_;

  if (seek) {
    if (!detail::succeeded(s.fetch(record_offset, forwards))) return false;
    if (s.rows.empty() || s.rows.front().record_number != record_offset) {
      set_last_error(kErrorInvalidParameter);
      return false;
    }
    s.after = s.last;  // serve this batch now; untied again below if nothing fits
  }

  auto* out = static_cast<unsigned char*>(buffer);
  DWORD used = 0;
  DWORD error = kErrorSuccess;
  while (s.peek(forwards, error)) {
    const auto& record = s.record(wide);
    if (record.size() > size - used) {
      if (used == 0) {
        *needed = static_cast<DWORD>(record.size());
        error = kErrorInsufficientBuffer;
      }
      break;
    }
    std::memcpy(out + used, record.data(), record.size());
    used += static_cast<DWORD>(record.size());
    s.consume();
  }
  if (seek && used == 0) s.after = -1;

  if (used > 0) {
    *read = used;
    return true;
  }
  set_last_error(error == kErrorSuccess ? kErrorHandleEof : error);
  return false;
}

DWORD LogReader::count() {
  DWORD n = 0;
  return detail::succeeded(detail::count(state_->log, n)) ? n : 0;
}

DWORD LogReader::oldest_record() {
  DWORD oldest = 0;
  return detail::succeeded(detail::oldest(state_->log, oldest)) ? oldest : 0;
}

}  // namespace platform::eventlog
