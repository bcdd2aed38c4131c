// Fenlowe killed with SIGKILL at moments spread over its monitoring passes, then started again
// through the service manager: the registry store stays sound, every value a pass writes is whole,
// and the restarted service goes on with its passes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/maker_tree.h"
#include "platform/app.h"
#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "fenlowe_fixture.h"
#include "registry_values.h"

namespace {

using fenlowe_testing::FenloweService;
using platform::DWORD;
using testing_support::eventually;
using testing_support::read_file;
namespace svc = platform::services;
namespace reg = platform::registry;

constexpr int kKills = 5;
constexpr int kDisks = 5;
// Values every pass writes; a kill must never leave one torn.
const std::vector<std::wstring> kPassValues = {L"SystemStatus", L"CpuTemp", L"HDDTemp_1", L"HDDTemp_5"};

class FenloweKill : public FenloweService {
 protected:
  void SetUp() override { platform::app::set_bitness(platform::app::Bitness::k32); }

  void AskForAPass() {
    svc::ServiceStatus status;
    service->control(svc::kControlParamChange, 0, &status);  // may find the service already gone
  }
  DWORD ServicePid() {
    svc::ServiceStatus status;
    DWORD pid = 0;
    EXPECT_EQ(service->query_status(status, &pid), platform::kErrorSuccess);
    return pid;
  }
  std::optional<DWORD> Config(std::wstring_view name) {
    return testing_support::get_dword(foundation::MakerTree::LcdConfigKey.View(), name);
  }
  // A pass value is absent (not written yet) or a REG_DWORD of exactly four bytes.
  void ExpectWhole(const std::wstring& name) {
    DWORD type = 0;
    DWORD size = 0;
    const DWORD rc = reg::query_value_at(reg::Root::kLocalMachine, foundation::MakerTree::LcdConfigKey.View(),
                                         reg::kKeyRead | reg::kKeyWow64_64Key, name, &type, nullptr, &size);
    if (rc == platform::kErrorFileNotFound) return;
    ASSERT_EQ(rc, platform::kErrorSuccess);
    EXPECT_EQ(type, reg::kRegDword);
    EXPECT_EQ(size, sizeof(DWORD));
  }
  std::string IntegrityOfRegistryFile() {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    const std::string file = (machine.root() / "registry.db").string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
  }
};

TEST_F(FenloweKill, KilledMidPassItRestartsThroughTheManagerWithTheRegistryWhole) {
  ASSERT_NO_FATAL_FAILURE(SetUpDemo());
  for (int disk = 1; disk <= kDisks; ++disk) ASSERT_NO_FATAL_FAILURE(AddDisk(std::to_string(disk), std::to_string(disk), "40"));
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_TRUE(eventually([&] { return Config(L"HDDTemp_1") == 40u; })) << read_file(Log());

  std::mt19937 random(20240613);
  std::uniform_int_distribution<int> moment_ms(0, 60);
  for (int kill = 0; kill < kKills; ++kill) {
    const DWORD pid = ServicePid();
    ASSERT_GT(pid, 0u);
    // Passes asked for back to back, the kill at some moment among them.
    AskForAPass();
    AskForAPass();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(WaitForState(svc::kServiceStopped)) << "kill " << kill;
    EXPECT_EQ(Status().win32_exit_code, svc::kErrorProcessAborted);
    for (const auto& name : kPassValues) ASSERT_NO_FATAL_FAILURE(ExpectWhole(name));
    ASSERT_NO_FATAL_FAILURE(StartService());
  }

  EXPECT_EQ(IntegrityOfRegistryFile(), "ok");
  std::vector<platform::eventlog::Entry> deaths;
  ASSERT_TRUE(eventually([&] {
    deaths = platform::eventlog::query(platform::eventlog::kApplicationLog, L"Service Control Manager");
    return deaths.size() >= static_cast<std::size_t>(kKills);
  }));
  EXPECT_EQ(deaths.size(), static_cast<std::size_t>(kKills));
  for (const auto& entry : deaths) EXPECT_EQ(entry.event_id, 7034u);

  // The restarted service still monitors: a new temperature reaches the registry.
  ASSERT_NO_FATAL_FAILURE(Run({"disk", "set-attr", "1", "194", "--raw", "47"}));
  AskForAPass();
  EXPECT_TRUE(eventually([&] { return Config(L"HDDTemp_1") == 47u; })) << read_file(Log());
  for (const auto& name : kPassValues) ASSERT_NO_FATAL_FAILURE(ExpectWhole(name));
  ASSERT_NO_FATAL_FAILURE(StopService());
}

}  // namespace
