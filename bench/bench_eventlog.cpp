// Forward scan of a 100,000-entry Application log the way the log watcher reads it: a 56-byte probe
// that learns the size of the next entry, then a read into a buffer of exactly that size.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/eventlog.h"

namespace {

using namespace platform;
using namespace platform::eventlog;

constexpr int kEntries = 100000;

// A machine root holding a filled Application log, removed at exit.
class FilledMachine {
 public:
  FilledMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "appliance-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    app::set_machine_root(root_);
    auto source = EventSource::open(L"Dorralin");
    if (!source) throw std::runtime_error("cannot open the event log store under " + root_.string());
    for (int i = 0; i < kEntries; ++i) {
      if (!source->report(kInformationType, 0, 1040 + static_cast<DWORD>(i % 4) * 10,
                          {L"サーバーとの接続が途切れました。", std::to_wstring(i)})) {
        throw std::runtime_error("report failed");
      }
    }
  }
  ~FilledMachine() {
    close_store();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

void BM_ForwardScanProbeThenRead(benchmark::State& state) {
  static FilledMachine machine;
  for (auto _ : state) {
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
      if (needed == 0) break;
      std::vector<unsigned char> record(needed);
      if (!reader->read(kSequentialRead | kForwardsRead, 0, record.data(), needed, &read, &needed, false)) {
        state.SkipWithError("read with the needed size failed");
        return;
      }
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

BENCHMARK_MAIN();
