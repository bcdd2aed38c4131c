// One pass of the log watcher over 100,000 entries of which none is mailed: other sources with the
// watched codes, the watched source in another case, and the watched source with other codes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "logwatch_service/watch_sevent_log.h"
#include "platform/app.h"
#include "platform/eventlog.h"

namespace {

namespace ev = platform::eventlog;

constexpr int kEntries = 100000;

struct Unmatched {
  const wchar_t* source;
  platform::DWORD id;
};

constexpr std::array<Unmatched, 4> kUnmatched{{
    {L"Fenlowe", 1050},
    {L"dorralin", 1040},
    {L"Dorralin", 1041},
    {L"DorralinAgent", 0x40000000 | 7010},
}};

// A temporary machine root whose Application log holds the entries; removed at exit.
class WatchedMachine {
 public:
  WatchedMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "appliance-logwatch-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    platform::app::set_machine_root(root_);
    std::array<std::unique_ptr<ev::EventSource>, kUnmatched.size()> sources;
    for (std::size_t i = 0; i < kUnmatched.size(); ++i) {
      sources[i] = ev::EventSource::open(kUnmatched[i].source);
      if (!sources[i]) throw std::runtime_error("cannot open the event log under " + root_.string());
    }
    for (int n = 0; n < kEntries; ++n) {
      const std::size_t pick = static_cast<std::size_t>(n) % kUnmatched.size();
      if (!sources[pick]->report(ev::kWarningType, 0, kUnmatched[pick].id, {L"entry " + std::to_wstring(n)})) {
        throw std::runtime_error("cannot write entry " + std::to_string(n));
      }
    }
  }
  ~WatchedMachine() {
    ev::close_store();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

void BM_PassOverUnmatchedEntries(benchmark::State& state) {
  static WatchedMachine machine;
  for (auto _ : state) {
    auto log = ev::LogReader::open(ev::kApplicationLog);  // a fresh handle reads from the oldest entry
    if (!log || CheckNewRecords(log.get()) != 1) {
      state.SkipWithError("the pass did not reach the end of the log");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["entries_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kEntries, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PassOverUnmatchedEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
