// Brindock end to end: the service manager daemon with a time scale, the program installed with
// "-install" and started through the manager, entries written to the Application log and the mails
// the mail sender's stand-in keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "daemon.h"
#include "logwatch_service/mail_text.h"
#include "mail_sender/mail_sender.h"
#include "platform/codepage.h"
#include "platform/eventlog.h"
#include "platform/process.h"
#include "platform/services.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
namespace ev = platform::eventlog;
namespace svc = platform::services;
using platform::DWORD;
using testing_support::eventually;
using testing_support::read_file;
using namespace std::chrono_literals;

constexpr char kService[] = "Brindock";

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The mails made for event `code`, told by the message text ending their fourth line.
std::vector<mail_sender::Mail> MailsFor(DWORD code) {
  std::vector<mail_sender::Mail> found;
  for (auto& mail : mail_sender::load_mails()) {
    const auto lines = LinesOf(mail.bytes);
    if (lines.size() > 3 && lines[3].ends_with(logwatch::FindWatchedEvent(code)->message)) found.push_back(mail);
  }
  return found;
}

class BrindockService : public ::testing::Test {
 protected:
  ~BrindockService() override { daemon_.reset(); }

  // Runs `program` with `args` on this machine to its end; its exit code, output in `output`.
  DWORD Run(const char* program, const std::vector<std::string>& args, std::string& output) {
    std::string command = "\"" + (testing_support::bin_dir() / program).string() + "\"";
    for (const auto& arg : args) command += " \"" + arg + "\"";
    platform::process::StartOptions options;
    options.output = machine.root() / "program-output.txt";
    options.environment = {{"APPLIANCE_ROOT", machine.root().string()}};
    std::unique_ptr<platform::process::Process> process;
    if (platform::process::Process::start(command, options, process) != platform::kErrorSuccess) return platform::kStillActive;
    if (process->wait(60000) != platform::kWaitObject0) process->terminate();
    output = read_file(*options.output);
    return process->exit_code();
  }

  // An empty machine, the daemon with `scale`, Brindock installed.
  void SetUpService(const char* scale) {
    std::string output;
    ASSERT_EQ(Run("appliance", {"init"}, output), 0u) << output;
    daemon_ = std::make_unique<testing_support::Daemon>(
        machine.root(), std::vector<std::pair<std::string, std::string>>{{"APPLIANCE_TIME_SCALE", scale}});
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    ASSERT_EQ(Run(kService, {"-install"}, output), 0u) << output;
    std::unique_ptr<svc::ManagerHandle> manager;
    ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerConnect, manager), platform::kErrorSuccess);
    ASSERT_EQ(manager->open_service(kService, svc::kServiceAllAccess, service), platform::kErrorSuccess);
  }

  bool WaitForState(DWORD state, std::vector<svc::ServiceStatus>* seen = nullptr) {
    return testing_support::poll_status(
        *service, [state](const svc::ServiceStatus& s) { return s.current_state == state; }, seen);
  }
  fs::path Log() const { return machine.root() / "logs" / (std::string(kService) + ".log"); }
  void StartService() {
    ASSERT_EQ(service->start({}), platform::kErrorSuccess);
    ASSERT_TRUE(WaitForState(svc::kServiceRunning)) << read_file(Log());
  }

  void Write(DWORD id) {
    auto source = ev::EventSource::open(L"Dorralin");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->report(ev::kErrorType, 0, id, {L"text"}));
  }

  // Writes service-start entries until the first of them comes back as a mail: from then on the
  // watch thread has skipped to the newest entry and every entry written is read.
  void WaitUntilWatching() {
    for (int attempt = 0; attempt < 20 && MailsFor(5010).empty(); ++attempt) {
      ASSERT_NO_FATAL_FAILURE(Write(5010));
      eventually([] { return !MailsFor(5010).empty(); }, 5s);
    }
    ASSERT_FALSE(MailsFor(5010).empty()) << "the service never mailed an entry written after its start";
  }

  testing_support::TempMachine machine;
  std::unique_ptr<svc::ServiceHandle> service;
  std::unique_ptr<mail_sender::MailSender> sender;

 private:
  std::unique_ptr<testing_support::Daemon> daemon_;
};

TEST_F(BrindockService, InstallsWithItsNamesAndDescription) {
  ASSERT_NO_FATAL_FAILURE(SetUpService("100"));
  svc::ServiceConfig config;
  ASSERT_EQ(service->query_config(config), platform::kErrorSuccess);
  EXPECT_EQ(config.display_name, "Vorlane Dorralin Log Check Service");
  EXPECT_EQ(config.description, "Vorlane Dorralin Log Check Serviceに応答します。");
  EXPECT_EQ(config.start_type, svc::kServiceAutoStart);
}

TEST_F(BrindockService, MailsOnlyEntriesWrittenAfterTheStartAsTheSevenLines) {
  ASSERT_NO_FATAL_FAILURE(SetUpService("100"));
  ASSERT_EQ(mail_sender::MailSender::start(sender), platform::kErrorSuccess);
  ASSERT_NO_FATAL_FAILURE(Write(1040));  // before the start
  ASSERT_NO_FATAL_FAILURE(StartService());
  svc::ServiceStatus status;
  ASSERT_EQ(service->query_status(status), platform::kErrorSuccess);
  EXPECT_EQ(status.controls_accepted, svc::kAcceptStop);
  ASSERT_NO_FATAL_FAILURE(WaitUntilWatching());

  const std::string before = logwatch::FormatPassTime(std::time(nullptr));
  ASSERT_NO_FATAL_FAILURE(Write(1050));
  ASSERT_TRUE(eventually([] { return !MailsFor(1050).empty(); }));
  const std::string after = logwatch::FormatPassTime(std::time(nullptr));

  const std::string mail = MailsFor(1050).front().bytes;
  const auto lines = LinesOf(mail);
  ASSERT_EQ(lines.size(), 7u) << mail;
  EXPECT_GE(lines[5], before);
  EXPECT_LE(lines[5], after);
  // This computer's name and address; the time as the mail gives it.
  logwatch::MailContext context = logwatch::CurrentMailContext();
  context.time = lines[5];
  EXPECT_EQ(mail, logwatch::BuildMailText(*logwatch::FindWatchedEvent(1050), context));
  EXPECT_EQ(mail.rfind(platform::codepage::utf8_to_ansi("Dorralin@ZIZエラー\n管理者様\n\n"), 0), 0u);
  EXPECT_EQ(mail.find('\r'), std::string::npos);
  EXPECT_EQ(mail.find('\0'), std::string::npos);
  EXPECT_TRUE(MailsFor(1040).empty()) << "an entry written before the start was mailed";

  // Three entries, whatever passes they fall into, come as three mails in the log's order.
  const std::size_t earlier = mail_sender::load_mails().size();
  for (const DWORD id : {0xC0000000u | 4010u, 1040u, 1050u}) ASSERT_NO_FATAL_FAILURE(Write(id));
  ASSERT_TRUE(eventually([&] { return mail_sender::load_mails().size() >= earlier + 3; }));
  const auto mails = mail_sender::load_mails();
  ASSERT_EQ(mails.size(), earlier + 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto mailLines = LinesOf(mails[earlier + i].bytes);
    ASSERT_GT(mailLines.size(), 3u);
    EXPECT_TRUE(mailLines[3].ends_with(logwatch::FindWatchedEvent(std::vector<DWORD>{4010, 1040, 1050}[i])->message))
        << i;
  }

  std::vector<svc::ServiceStatus> seen;
  ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  ASSERT_TRUE(WaitForState(svc::kServiceStopped, &seen));
}

TEST_F(BrindockService, StopDuringTheMinuteWaitEndsAtOnce) {
  // At the real pace a pass that the stop did not cut short would hold the stop for a minute.
  ASSERT_NO_FATAL_FAILURE(SetUpService("1"));
  ASSERT_NO_FATAL_FAILURE(StartService());
  svc::ServiceStatus status;
  ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  std::vector<svc::ServiceStatus> seen = {status};
  ASSERT_TRUE(WaitForState(svc::kServiceStopped, &seen)) << read_file(Log());
  for (const auto& s : seen) {
    if (s.current_state == svc::kServiceStopPending) {
      EXPECT_EQ(s.check_point, 1u);
    }
  }
}

TEST_F(BrindockService, WithoutMailSenderKeepsRunningAndStops) {
  ASSERT_NO_FATAL_FAILURE(SetUpService("100"));
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(Write(1050));
  ASSERT_NO_FATAL_FAILURE(Write(5010));
  svc::ServiceStatus status;
  ASSERT_EQ(service->query_status(status), platform::kErrorSuccess);
  EXPECT_EQ(status.current_state, svc::kServiceRunning);
  ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  ASSERT_TRUE(WaitForState(svc::kServiceStopped)) << read_file(Log());
  EXPECT_TRUE(mail_sender::load_mails().empty());
}

}  // namespace
