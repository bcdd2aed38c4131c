// Tolquin end to end: installed with "-install" on a fresh machine, run by the service manager
// daemon with a time scale, searching the update source that `appliance sim update` shapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/maker_tree.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/update_search.h"
#include "daemon.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
namespace svc = platform::services;
using platform::DWORD;
using testing_support::eventually;
using testing_support::read_file;

// The name under which the tests open the service after -install.
constexpr char kService[] = "Tolquin";
// An hour of searching: 180 s of real time at the fast scale, far beyond the test.
constexpr char kLongSearchMs[] = "3600000";

// Runs the appliance tool and the Tolquin program as separate processes against one temporary
// machine, with the service manager daemon between them.
class TolquinService : public ::testing::Test {
 protected:
  // Ends the daemon in the destructor body, before the service handle and the temporary machine
  // are released.
  ~TolquinService() override { daemon_.reset(); }

  // Runs the tool or the program to its end on this machine; its exit code, output in `output`.
  DWORD Run(const char* program, const std::vector<std::string>& args, std::string* output = nullptr) {
    // The program and every argument are put in double quotes, so arguments with spaces stay
    // whole.
    std::string command = "\"" + (testing_support::bin_dir() / program).string() + "\"";
    for (const auto& arg : args) command += " \"" + arg + "\"";
    const fs::path outputFile = machine.root() / "run-output.txt";
    // Removed first so that a run which writes nothing is not read as the previous run's output.
    fs::remove(outputFile);
    platform::process::StartOptions options;
    options.output = outputFile;
    options.environment = {{"APPLIANCE_ROOT", machine.root().string()}};
    std::unique_ptr<platform::process::Process> process;
    // A process that cannot start gives 0xFFFFFFFF, which no check against 0 accepts.
    if (platform::process::Process::start(command, options, process) != platform::kErrorSuccess) return 0xFFFFFFFF;
    // After 60 s the process is killed, and its exit code is still returned.
    if (process->wait(60000) != platform::kWaitObject0) process->terminate();
    if (output) *output = read_file(outputFile);
    return process->exit_code();
  }

  // A first maker's machine with its "WebUIConfig" key, the daemon at `scale`, Tolquin installed.
  void SetUpMachine(const char* scale) {
    std::string output;
    ASSERT_EQ(Run("appliance", {"init"}, &output), 0u) << output;
    // Both keys are created in the 64-bit view before the daemon starts and Tolquin is installed.
    for (const std::wstring& path : {std::wstring(foundation::MakerTree::MakerProbeKey.View()), Config()}) {
      registry::Key key;
      ASSERT_EQ(registry::create_key(registry::Root::kLocalMachine, path,
                                     registry::kKeyAllAccess | registry::kKeyWow64_64Key, key, nullptr),
                platform::kErrorSuccess);
    }
    // The time scale reaches the daemon through its environment; at scale 20 a minute passes in 3
    // s of real time.
    daemon_ = std::make_unique<testing_support::Daemon>(
        machine.root(), std::vector<std::pair<std::string, std::string>>{{"APPLIANCE_TIME_SCALE", scale}});
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    // -install registers the service with the running daemon, which is then opened with full
    // access into service for the tests.
    ASSERT_EQ(Run("Tolquin", {"-install"}, &output), 0u) << output;
    std::unique_ptr<svc::ManagerHandle> manager;
    ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerConnect, manager), platform::kErrorSuccess);
    ASSERT_EQ(manager->open_service(kService, svc::kServiceAllAccess, service), platform::kErrorSuccess);
  }

  // All values read and written by the helpers below live under this one key.
  static std::wstring Config() { return std::wstring(foundation::MakerTree::WebUIConfigKey.orvika.View()); }

  static void PutDword(std::wstring_view name, DWORD value) {
    ASSERT_EQ(registry::set_value_at(registry::Root::kLocalMachine, Config(), registry::kKeyAllAccess, name,
                                     registry::kRegDword, &value, sizeof value),
              platform::kErrorSuccess);
  }
  // A moment the service wrote a minute ago, so without the start's deletion no search would run.
  static void PutFreshMoment() {
    // Sixteen bytes as eight two-byte fields, low byte first: year, month, weekday, day, hour,
    // minute, second and a zero; a minute of 45 becomes the bytes 45 and 0.
    std::vector<unsigned char> record(16, 0);
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // The fields are filled from local time, not UTC.
    localtime_r(&t, &local);
    const int fields[] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_wday, local.tm_mday,
                          local.tm_hour,        local.tm_min,     local.tm_sec,  0};
    for (int i = 0; i < 8; ++i) {
      record[2 * i] = static_cast<unsigned char>(fields[i]);
      record[2 * i + 1] = static_cast<unsigned char>(fields[i] >> 8);
    }
    ASSERT_EQ(registry::set_value_at(registry::Root::kLocalMachine, Config(), registry::kKeyAllAccess,
                                     L"LastUpdateCheck", registry::kRegBinary, record.data(), 16),
              platform::kErrorSuccess);
  }
  // The value's size, or nothing when it is missing.
  static std::optional<DWORD> ValueSize(std::wstring_view name) {
    unsigned char data[64];
    // size goes in as the buffer's 64 bytes and comes back as the value's length, which is what is
    // returned.
    DWORD size = sizeof data;
    if (registry::query_value_at(registry::Root::kLocalMachine, Config(), registry::kKeyRead, name, nullptr, data,
                                 &size) != platform::kErrorSuccess) {
      return std::nullopt;
    }
    return size;
  }
  static std::optional<DWORD> Dword(std::wstring_view name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (registry::query_value_at(registry::Root::kLocalMachine, Config(), registry::kKeyRead, name, nullptr, &value,
                                 &size) != platform::kErrorSuccess) {
      return std::nullopt;
    }
    return value;
  }
  // One entry is logged for each search begun, so the count shows that a search started even if it
  // never finished.
  static std::size_t Searches() { return platform::updates::load_search_log().size(); }

  void SimUpdate(std::vector<std::string> args) {
    // Each call replaces the whole update source, as set with no options does.
    args.insert(args.begin(), {"sim", "update", "set"});
    std::string output;
    ASSERT_EQ(Run("appliance", args, &output), 0u) << output;
  }
  void StartService() {
    ASSERT_EQ(service->start({}), platform::kErrorSuccess);
    // On failure the service's own log is printed.
    ASSERT_TRUE(testing_support::poll_status(*service, [](const svc::ServiceStatus& s) {
      return s.current_state == svc::kServiceRunning;
    })) << read_file(machine.root() / "logs" / "Tolquin.log");
  }
  // Sends stop and polls until STOPPED; every status seen.
  std::vector<svc::ServiceStatus> StopService() {
    svc::ServiceStatus status;
    EXPECT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
    // The status returned by the stop control is kept as the first one seen; polling appends the
    // rest.
    std::vector<svc::ServiceStatus> seen = {status};
    EXPECT_TRUE(testing_support::poll_status(
        *service, [](const svc::ServiceStatus& s) { return s.current_state == svc::kServiceStopped; }, &seen));
    return seen;
  }

  testing_support::TempMachine machine;
  std::unique_ptr<svc::ServiceHandle> service;

 private:
  std::unique_ptr<testing_support::Daemon> daemon_;
};

TEST_F(TolquinService, SearchesAMinuteAfterTheStartWhateverTheLastSearch) {
  ASSERT_NO_FATAL_FAILURE(SetUpMachine("20"));
  ASSERT_NO_FATAL_FAILURE(SimUpdate({"--update", "2:first", "--update", "1:second"}));
  // A recent moment would otherwise hold off a search; the start deletes it, so the search runs
  // anyway.
  ASSERT_NO_FATAL_FAILURE(PutFreshMoment());
  ASSERT_NO_FATAL_FAILURE(StartService());
  svc::ServiceStatus status;
  ASSERT_EQ(service->query_status(status), platform::kErrorSuccess);
  EXPECT_EQ(status.controls_accepted, 0x1u) << "stop only";

  // The search's moment is written after its results.
  ASSERT_TRUE(eventually([] { return Dword(L"ReqReboot").has_value() && ValueSize(L"LastUpdateCheck"); }));
  // Two updates with behaviours 2 and 1 give an UpdateNum of 2 and a ReqReboot of 2.
  EXPECT_EQ(Dword(L"UpdateNum"), 2u);
  EXPECT_EQ(Dword(L"ReqReboot"), 2u);
  EXPECT_EQ(ValueSize(L"LastUpdateCheck"), 16u);
  EXPECT_EQ(Searches(), 1u);

  // Parameter change is not accepted; stop is.
  EXPECT_EQ(service->control(svc::kControlParamChange, 0, &status), platform::kErrorInvalidServiceControl);
  // StopService itself checks that the service reaches STOPPED.
  StopService();
  EXPECT_EQ(Searches(), 1u) << "the day is not over";
}

TEST_F(TolquinService, StopWithinTheFirstMinuteSearchesNothing) {
  // A minute lasts 30 s of real time here, so the stop comes well within it.
  ASSERT_NO_FATAL_FAILURE(SetUpMachine("2"));
  ASSERT_NO_FATAL_FAILURE(PutFreshMoment());
  // UpdateNum is preset to 5 so that an unchanged value shows no search wrote it.
  ASSERT_NO_FATAL_FAILURE(PutDword(L"UpdateNum", 5));
  ASSERT_NO_FATAL_FAILURE(StartService());
  // Waiting for the deletion shows the service has begun its work before the stop is sent.
  ASSERT_TRUE(eventually([] { return !ValueSize(L"LastUpdateCheck"); })) << "deleted at the start";
  StopService();
  EXPECT_EQ(Searches(), 0u);
  EXPECT_EQ(Dword(L"UpdateNum"), 5u);
}

TEST_F(TolquinService, StopDuringALongSearchStopsWithoutItsResults) {
  ASSERT_NO_FATAL_FAILURE(SetUpMachine("20"));
  // A one-hour search with one update keeps the search running when the stop comes.
  ASSERT_NO_FATAL_FAILURE(SimUpdate({"--search-ms", kLongSearchMs, "--update", "1"}));
  ASSERT_NO_FATAL_FAILURE(PutDword(L"UpdateNum", 5));
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_TRUE(eventually([] { return Searches() == 1; })) << "the search has begun";
  // The preset 5 going away is the sign that the worker has cleared the old results.
  ASSERT_TRUE(eventually([] { return !Dword(L"UpdateNum"); })) << "deleted just before the search";

  const auto seen = StopService();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().current_state, svc::kServiceStopped);
  // Stop re-reported its pending state while Run gave the worker its minute.
  std::vector<DWORD> checkpoints;
  // Keeps the check points of STOP_PENDING statuses, dropping repeats of the same one, since
  // polling sees each status many times.
  for (const auto& s : seen) {
    if (s.current_state == svc::kServiceStopPending && (checkpoints.empty() || checkpoints.back() != s.check_point)) {
      checkpoints.push_back(s.check_point);
    }
  }
  // At least two distinct check points means the pending state was reported again, and the first
  // of them is 1.
  ASSERT_GE(checkpoints.size(), 2u);
  EXPECT_EQ(checkpoints.front(), 1u);
  // None of the search's results, nor its moment, were written before the service stopped.
  EXPECT_FALSE(Dword(L"UpdateNum"));
  EXPECT_FALSE(Dword(L"ReqReboot"));
  EXPECT_FALSE(ValueSize(L"LastUpdateCheck"));
}

}  // namespace
