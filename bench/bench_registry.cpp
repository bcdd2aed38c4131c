// Registry reads and writes the way the services make them (open the key, one call, close), beside
// their floors on the same file: a bare prepared SQLite point query and a bare prepared upsert.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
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

// A machine root whose registry holds a few hundred keys of a few dozen values, and a bare SQLite
// connection to the same file for the floors; removed at exit.
class FilledMachine {
 public:
  FilledMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "appliance-bench-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    root_ = tmpl;
    platform::app::set_machine_root(root_);
    fill_registry();
    open_bare_connection();
  }
  ~FilledMachine() {
    ::sqlite3_finalize(bare_query_);
    ::sqlite3_finalize(bare_upsert_);
    ::sqlite3_close(bare_);
    registry::close_store();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FilledMachine(const FilledMachine&) = delete;
  FilledMachine& operator=(const FilledMachine&) = delete;

  sqlite3_stmt* bare_query() const { return bare_query_; }
  sqlite3_stmt* bare_upsert() const { return bare_upsert_; }
  std::int64_t config_id() const { return config_id_; }
  const std::string& config_path() const { return config_path_; }
  const std::string& cpu_temp_name() const { return cpu_temp_name_; }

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

  // A second connection to the registry's own file, set up as the registry sets up its own, with
  // the statements the anchors run: the read's lookup and the write's upsert, prepared once.
  void open_bare_connection() {
    const std::string file = (root_ / "registry.db").string();
    check(::sqlite3_open(file.c_str(), &bare_) == SQLITE_OK, "cannot open " + file);
    check(::sqlite3_exec(bare_, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) ==
              SQLITE_OK,
          "cannot set up the bare connection");
    bare_query_ = prepare(
        "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key_id = k.id AND v.folded_name = ?2 WHERE k.path = ?1");
    bare_upsert_ = prepare(
        "INSERT INTO vals(key_id, folded_name, name, type, data) VALUES(?1, ?2, ?3, 4, ?4) "
        "ON CONFLICT(key_id, folded_name) DO UPDATE SET type = excluded.type, data = excluded.data");
    // The stored (folded) spellings of the key and value the registry benchmarks use.
    sqlite3_stmt* find = prepare("SELECT k.id, k.path, v.folded_name FROM keys k JOIN vals v ON v.key_id = k.id"
                                 " WHERE k.name = 'Config' AND v.name = 'CpuTemp'");
    check(::sqlite3_step(find) == SQLITE_ROW, "the configuration key is missing");
    config_id_ = ::sqlite3_column_int64(find, 0);
    config_path_ = reinterpret_cast<const char*>(::sqlite3_column_text(find, 1));
    cpu_temp_name_ = reinterpret_cast<const char*>(::sqlite3_column_text(find, 2));
    ::sqlite3_finalize(find);
  }

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(::sqlite3_prepare_v3(bare_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) == SQLITE_OK,
          std::string("cannot prepare ") + sql);
    return statement;
  }

  std::filesystem::path root_;
  sqlite3* bare_ = nullptr;
  sqlite3_stmt* bare_query_ = nullptr;
  sqlite3_stmt* bare_upsert_ = nullptr;
  std::int64_t config_id_ = 0;
  std::string config_path_;
  std::string cpu_temp_name_;
};

FilledMachine& machine() {
  static FilledMachine instance;
  return instance;
}

// The floor of a read: the registry's own lookup (key by path, value by name) as one prepared query.
void BM_BareSqlitePointQuery(benchmark::State& state) {
  auto& m = machine();
  sqlite3_stmt* query = m.bare_query();
  for (auto _ : state) {
    ::sqlite3_bind_text(query, 1, m.config_path().data(), static_cast<int>(m.config_path().size()), SQLITE_STATIC);
    ::sqlite3_bind_text(query, 2, m.cpu_temp_name().data(), static_cast<int>(m.cpu_temp_name().size()),
                        SQLITE_STATIC);
    if (::sqlite3_step(query) != SQLITE_ROW) state.SkipWithError("the value is missing");
    DWORD value = 0;
    std::memcpy(&value, ::sqlite3_column_blob(query, 1), sizeof value);
    benchmark::DoNotOptimize(value);
    ::sqlite3_reset(query);
  }
}
BENCHMARK(BM_BareSqlitePointQuery);

// The floor of a write: one prepared upsert of a DWORD into the same key, its own transaction.
void BM_BareSqliteUpsert(benchmark::State& state) {
  auto& m = machine();
  sqlite3_stmt* upsert = m.bare_upsert();
  static constexpr char kName[] = "bareupsert";
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    ::sqlite3_bind_int64(upsert, 1, m.config_id());
    ::sqlite3_bind_text(upsert, 2, kName, sizeof kName - 1, SQLITE_STATIC);
    ::sqlite3_bind_text(upsert, 3, kName, sizeof kName - 1, SQLITE_STATIC);
    ::sqlite3_bind_blob(upsert, 4, &value, sizeof value, SQLITE_STATIC);
    if (::sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError("the upsert failed");
    ::sqlite3_reset(upsert);
  }
}
BENCHMARK(BM_BareSqliteUpsert);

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
