// Forward scan of a 100,000-entry Application log the way the log watcher reads it: a 56-byte probe
// that learns the size of the next entry, then a read into a buffer of exactly that size. Beside it
// its floor: one prepared SQLite scan of the same rows of the same file, every column read.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/eventlog.h"

namespace {

using namespace platform;
using namespace platform::eventlog;

// kEntries is both the number of entries the constructor writes and the count each scan must see;
// either benchmark skips with an error when a pass sees a different number.
constexpr int kEntries = 100000;

// A machine root holding a filled Application log, removed at exit.
class FilledMachine {
 public:
  // mkdtemp replaces the XXXXXX in place, so it gets the string's own buffer. set_machine_root
  // runs before EventSource::open so that the store is created under the new directory.
  FilledMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "appliance-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    app::set_machine_root(root_);
    auto source = EventSource::open(L"Dorralin");
    if (!source) throw std::runtime_error("cannot open the event log store under " + root_.string());
    for (int i = 0; i < kEntries; ++i) {
      // The id cycles through four values as 1040 + (i % 4) * 10: i = 6 gives 1040 + 2 * 10 =
      // 1060, and i = 7 gives 1070.
      if (!source->report(kInformationType, 0, 1040 + static_cast<DWORD>(i % 4) * 10,
                          {L"サーバーとの接続が途切れました。", std::to_wstring(i)})) {
        throw std::runtime_error("report failed");
      }
    }
  }
  const std::filesystem::path& root() const { return root_; }

  // The store is closed before its directory is removed. The error_code overload of remove_all
  // keeps a failed removal from throwing out of the destructor.
  ~FilledMachine() {
    close_store();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

// This function-local static fills the log once, on the first call, and both benchmarks share it.
// Each benchmark calls machine() before its timed loop, so the fill is never timed.
FilledMachine& machine() {
  static FilledMachine instance;
  return instance;
}

void BM_BareForwardScan(benchmark::State& state) {
  // The bare scan opens the event log's own database file under the machine root, read-only.
  const std::string file = (machine().root() / "eventlog.db").string();
  sqlite3* db = nullptr;
  sqlite3_stmt* scan = nullptr;
  if (::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      ::sqlite3_prepare_v2(db,
                           "SELECT record, time_generated, time_written, event_id, type, category, source, computer,"
                           " num_strings, strings, data FROM entries"
                           " WHERE log_id = (SELECT id FROM logs WHERE name = 'Application') ORDER BY record",
                           -1, &scan, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot prepare the bare scan");
  }
  for (auto _ : state) {
    if (!scan) break;
    int entries = 0;
    std::int64_t sum = 0;
    while (::sqlite3_step(scan) == SQLITE_ROW) {
      // Columns 0 to 5 are summed as integers. Columns 6 and 7 add their first character and
      // column 8 its integer. Columns 9 and 10 are fetched and their sizes added, so that every
      // column is really read.
      for (int column = 0; column < 6; ++column) sum += ::sqlite3_column_int64(scan, column);
      sum += ::sqlite3_column_text(scan, 6)[0] + ::sqlite3_column_text(scan, 7)[0] + ::sqlite3_column_int(scan, 8);
      benchmark::DoNotOptimize(::sqlite3_column_blob(scan, 9));
      benchmark::DoNotOptimize(::sqlite3_column_blob(scan, 10));
      sum += ::sqlite3_column_bytes(scan, 9) + ::sqlite3_column_bytes(scan, 10);
      ++entries;
    }
    ::sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
    if (entries != kEntries) state.SkipWithError("the bare scan did not see every entry");
  }
  ::sqlite3_finalize(scan);
  ::sqlite3_close(db);
  // Items are counted as iterations times kEntries, so the reported rate is per entry.
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_BareForwardScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ForwardScanProbeThenRead(benchmark::State& state) {
  machine();
  for (auto _ : state) {
    // A new reader is opened on each iteration, and the count check below expects every pass to
    // see all kEntries entries.
    auto reader = LogReader::open(kApplicationLog);
    if (!reader) {
      state.SkipWithError("cannot open the log");
      return;
    }
    int entries = 0;
    for (;;) {
      unsigned char probe[kRecordHeaderSize];
      DWORD read = 0;
      DWORD needed = 0;
      reader->read(kSequentialRead | kForwardsRead, 0, probe, sizeof probe, &read, &needed, false);
      // The probe's return value is ignored and only needed is looked at. A zero needed ends the
      // pass, and any other value is the size to read.
      if (needed == 0) break;
      // The second read uses the same sequential forwards flags and a buffer of exactly needed
      // bytes. If it fails, the benchmark stops with an error.
      std::vector<unsigned char> record(needed);
      if (!reader->read(kSequentialRead | kForwardsRead, 0, record.data(), needed, &read, &needed, false)) {
        state.SkipWithError("read with the needed size failed");
        return;
      }
      // DoNotOptimize keeps the read's result from being discarded.
      benchmark::DoNotOptimize(record.data());
      ++entries;
    }
    if (entries != kEntries) {
      state.SkipWithError("the scan did not see every entry");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ForwardScanProbeThenRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// BENCHMARK_MAIN supplies main and runs both registered benchmarks.
BENCHMARK_MAIN();
