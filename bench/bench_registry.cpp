// Registry reads and writes the way the services make them (open the key, one call, close), beside
// a bare prepared SQLite point query on a similar table as the floor they are measured against.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "foundation/reg_handle.h"
#include "platform/app.h"
#include "platform/registry.h"

namespace {

using foundation::DWORD;
using foundation::HKEY_LOCAL_MACHINE;
using foundation::RegHandle;
namespace registry = platform::registry;

constexpr wchar_t kConfigKey[] = L"SOFTWARE\\Wow6432Node\\ORVIKA\\VIZIDE\\Config";
constexpr int kKeys = 200;
constexpr int kValuesPerKey = 40;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// A machine root whose registry holds a few hundred keys of a few dozen values, and a plain SQLite
// table of the same rows for the bare query; removed at exit.
class FilledMachine {
 public:
  FilledMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "appliance-bench-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    root_ = tmpl;
    platform::app::set_machine_root(root_);
    fill_registry();
    fill_plain_table();
  }
  ~FilledMachine() {
    if (plain_query_) ::sqlite3_finalize(plain_query_);
    if (plain_) ::sqlite3_close(plain_);
    registry::close_store();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FilledMachine(const FilledMachine&) = delete;
  FilledMachine& operator=(const FilledMachine&) = delete;

  sqlite3_stmt* plain_query() const { return plain_query_; }

 private:
  static std::wstring key_path(int k) {
    return k == 0 ? std::wstring(kConfigKey) : L"SOFTWARE\\Wow6432Node\\Bench\\Key" + std::to_wstring(k);
  }
  static std::wstring value_name(int v) { return v == 0 ? L"CpuTemp" : L"Value" + std::to_wstring(v); }

  void fill_registry() {
    for (int k = 0; k < kKeys; ++k) {
      registry::Key key;
      check(registry::create_key(registry::Root::kLocalMachine, key_path(k), registry::kKeyAllAccess, key, nullptr) == 0,
            "cannot create registry keys under " + root_.string());
      for (int v = 0; v < kValuesPerKey; ++v) {
        const DWORD value = static_cast<DWORD>(k * kValuesPerKey + v);
        check(key.set_value(value_name(v), registry::kRegDword, &value, sizeof value) == 0, "cannot set values");
      }
    }
  }

  void fill_plain_table() {
    const std::string file = (root_ / "plain.db").string();
    check(::sqlite3_open(file.c_str(), &plain_) == SQLITE_OK, "cannot open " + file);
    check(::sqlite3_exec(plain_,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE vals(path TEXT NOT NULL, name TEXT NOT NULL, data BLOB NOT NULL,"
                         " PRIMARY KEY(path, name)) WITHOUT ROWID;"
                         "BEGIN;",
                         nullptr, nullptr, nullptr) == SQLITE_OK,
          "cannot create the plain table");
    sqlite3_stmt* insert = nullptr;
    ::sqlite3_prepare_v2(plain_, "INSERT INTO vals VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
    for (int k = 0; k < kKeys; ++k) {
      for (int v = 0; v < kValuesPerKey; ++v) {
        const std::string path = "software\\wow6432node\\bench\\key" + std::to_string(k);
        const std::string name = "value" + std::to_string(v);
        const DWORD value = static_cast<DWORD>(k * kValuesPerKey + v);
        ::sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        ::sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        ::sqlite3_bind_blob(insert, 3, &value, sizeof value, SQLITE_TRANSIENT);
        check(::sqlite3_step(insert) == SQLITE_DONE, "cannot fill the plain table");
        ::sqlite3_reset(insert);
      }
    }
    ::sqlite3_finalize(insert);
    check(::sqlite3_exec(plain_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "cannot fill the plain table");
    ::sqlite3_prepare_v3(plain_, "SELECT data FROM vals WHERE path = ?1 AND name = ?2", -1, SQLITE_PREPARE_PERSISTENT,
                         &plain_query_, nullptr);
  }

  std::filesystem::path root_;
  sqlite3* plain_ = nullptr;
  sqlite3_stmt* plain_query_ = nullptr;
};

FilledMachine& machine() {
  static FilledMachine instance;
  return instance;
}

void BM_BareSqlitePointQuery(benchmark::State& state) {
  sqlite3_stmt* query = machine().plain_query();
  static constexpr char kPath[] = "software\\wow6432node\\bench\\key100";
  static constexpr char kName[] = "value7";
  for (auto _ : state) {
    ::sqlite3_bind_text(query, 1, kPath, sizeof kPath - 1, SQLITE_STATIC);
    ::sqlite3_bind_text(query, 2, kName, sizeof kName - 1, SQLITE_STATIC);
    if (::sqlite3_step(query) != SQLITE_ROW) state.SkipWithError("plain row missing");
    DWORD value = 0;
    std::memcpy(&value, ::sqlite3_column_blob(query, 0), sizeof value);
    benchmark::DoNotOptimize(value);
    ::sqlite3_reset(query);
  }
}
BENCHMARK(BM_BareSqlitePointQuery);

void BM_ReadDWORD(benchmark::State& state) {
  machine();
  for (auto _ : state) {
    const DWORD value = RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, kConfigKey, L"", L"CpuTemp");
    if (value == 0xFFFFFFFF) state.SkipWithError("ReadDWORD failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadDWORD);

void BM_GetDWORD(benchmark::State& state) {
  machine();
  const RegHandle handle(kConfigKey);
  for (auto _ : state) {
    const DWORD value = handle.GetDWORD(L"CpuTemp");
    if (value == 0xFFFFFFFF) state.SkipWithError("GetDWORD failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_GetDWORD);

void BM_WriteDWORD(benchmark::State& state) {
  machine();
  DWORD value = 0;
  for (auto _ : state) {
    if (!RegHandle::WriteDWORD(HKEY_LOCAL_MACHINE, kConfigKey, L"", L"SystemStatus", ++value))
      state.SkipWithError("WriteDWORD failed");
  }
}
BENCHMARK(BM_WriteDWORD);

}  // namespace

BENCHMARK_MAIN();
