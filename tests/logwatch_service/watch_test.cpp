// The watcher over a real Application log on a temporary machine, with the mail sender's stand-in
// on its pipe and the fake clock: which entries become mails, in which order, and the watch
// thread's start, passes and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "daemon.h"
#include "logwatch_service/mail_text.h"
#include "logwatch_service/send_pipe.h"
#include "logwatch_service/watch_sevent_log.h"
#include "mail_sender/mail_sender.h"
#include "platform/codepage.h"
#include "platform/eventlog.h"
#include "platform/time.h"
#include "temp_machine.h"

namespace {

namespace ev = platform::eventlog;
using platform::DWORD;
using platform::codepage::utf8_to_ansi;
using testing_support::eventually;
using namespace std::chrono_literals;
using Step = CWatchSEventLog::WatchStep;

// Line `index` (0-based) of a mail.
std::string LineOf(const mail_sender::Mail& mail, int index) {
  std::istringstream lines(mail.bytes);
  std::string line;
  for (int i = 0; i <= index; ++i) std::getline(lines, line);
  return line;
}

// The event code a mail was made for, told by its message text; 0 when none matches.
DWORD CodeOf(const mail_sender::Mail& mail) {
  for (const DWORD code : {1050u, 1040u, 4010u, 5010u}) {
    if (LineOf(mail, 3).ends_with(logwatch::FindWatchedEvent(code)->message)) return code;
  }
  return 0;
}

std::vector<DWORD> CodesOf(const std::vector<mail_sender::Mail>& mails) {
  std::vector<DWORD> codes;
  for (const auto& mail : mails) codes.push_back(CodeOf(mail));
  return codes;
}

class WatchTest : public ::testing::Test {
 protected:
  WatchTest() : clock(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())) {}
  ~WatchTest() override { CWatchSEventLog::WatchObserver = nullptr; }

  void Write(const std::wstring& source, DWORD id) {
    auto log = ev::EventSource::open(source);
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(log->report(ev::kErrorType, 0, id, {L"text"}));
  }
  void StartMailSender() { ASSERT_EQ(mail_sender::MailSender::start(sender), platform::kErrorSuccess); }
  std::unique_ptr<ev::LogReader> OpenLog() { return ev::LogReader::open(ev::kApplicationLog); }
  std::vector<mail_sender::Mail> Mails() { return mail_sender::load_mails(); }

  // Records the watch thread's steps.
  void ObserveSteps() {
    CWatchSEventLog::WatchObserver = [this](Step step) {
      std::lock_guard lock(stepsLock);
      steps.push_back(step);
    };
  }
  std::vector<Step> Steps() {
    std::lock_guard lock(stepsLock);
    return steps;
  }
  std::size_t CountOf(Step step) {
    const auto seen = Steps();
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), step));
  }

  testing_support::TempMachine machine;
  platform::time::FakeClock clock;
  platform::time::ScopedFakeClock installedClock{clock};
  std::unique_ptr<mail_sender::MailSender> sender;
  std::mutex stepsLock;
  std::vector<Step> steps;
};

TEST_F(WatchTest, PassMailsTheWatchedEntriesInLogOrderOneConnectionEach) {
  StartMailSender();
  auto log = OpenLog();
  Write(L"Dorralin", 4010);
  Write(L"Fenlowe", 1050);              // another source
  Write(L"dorralin", 1050);             // the name in another case
  Write(L"DorralinAgent", 0x80000000 | 1040);  // contains the name; severity bits set
  Write(L"Dorralin", 1041);             // not a watched code
  Write(L"Dorralin", 0xC0070000 | 1050);
  Write(L"Dorralin", 5010);
  EXPECT_EQ(CheckNewRecords(log.get()), 1);
  ASSERT_TRUE(eventually([&] { return Mails().size() >= 4; }));
  sender.reset();  // every connection taken
  const auto mails = Mails();
  EXPECT_EQ(CodesOf(mails), (std::vector<DWORD>{4010, 1040, 1050, 5010}));
  // The whole text, with this computer's name and address and the time of the pass.
  EXPECT_EQ(mails[2].bytes, logwatch::BuildMailText(*logwatch::FindWatchedEvent(1050), logwatch::CurrentMailContext()));
}

TEST_F(WatchTest, WithoutMailSenderTheMailIsLostAndTheNextEntryStillExamined) {
  auto log = OpenLog();
  Write(L"Dorralin", 1050);
  Write(L"Dorralin", 1040);
  EXPECT_EQ(CheckNewRecords(log.get()), 1);  // both read to the end of the log
  StartMailSender();
  Write(L"Dorralin", 5010);
  EXPECT_EQ(CheckNewRecords(log.get()), 1);
  ASSERT_TRUE(eventually([&] { return !Mails().empty(); }));
  sender.reset();
  EXPECT_EQ(CodesOf(Mails()), std::vector<DWORD>{5010});  // nothing sent again
}

TEST_F(WatchTest, PassOverAnEmptyLogEndsAtOnceAndNoHandleFails) {
  auto log = OpenLog();
  EXPECT_EQ(CheckNewRecords(log.get()), 1);
  EXPECT_EQ(CheckNewRecords(nullptr), 0);
  EXPECT_EQ(SkipToLatestRecord(nullptr), 0);
}

TEST_F(WatchTest, SkipPassesOverEverythingAlreadyLogged) {
  StartMailSender();
  Write(L"Dorralin", 1050);
  Write(L"Dorralin", 1040);
  auto log = OpenLog();
  EXPECT_EQ(SkipToLatestRecord(log.get()), 1);
  Write(L"Dorralin", 4010);
  EXPECT_EQ(CheckNewRecords(log.get()), 1);
  ASSERT_TRUE(eventually([&] { return !Mails().empty(); }));
  sender.reset();
  EXPECT_EQ(CodesOf(Mails()), std::vector<DWORD>{4010});
}

TEST_F(WatchTest, SkipOnAnEmptyLogLeavesTheFirstEntryToThePass) {
  StartMailSender();
  auto log = OpenLog();
  EXPECT_EQ(SkipToLatestRecord(log.get()), 0);
  EXPECT_EQ(CheckNewRecords(log.get()), 1);
  Write(L"Dorralin", 1050);
  EXPECT_EQ(CheckNewRecords(log.get()), 1);
  ASSERT_TRUE(eventually([&] { return !Mails().empty(); }));
  sender.reset();
  EXPECT_EQ(CodesOf(Mails()), std::vector<DWORD>{1050});
}

TEST_F(WatchTest, SendWithoutServerFailsAtOnceAndTheNextSendStartsClean) {
  SendPipe pipe;
  EXPECT_EQ(pipe.PipeName(), "\\\\.\\pipe\\mailsendersvc\\TamblorDefaultPipeName");
  EXPECT_EQ(pipe.Send("text"), 0);
  EXPECT_EQ(pipe.ErrorText(), utf8_to_ansi("サービスに接続できません。"));

  StartMailSender();
  const std::string text = utf8_to_ansi("件名\n本文\n");
  EXPECT_EQ(pipe.Send(text), 1);
  EXPECT_EQ(pipe.ErrorText(), "");
  ASSERT_TRUE(eventually([&] { return !Mails().empty(); }));
  EXPECT_EQ(Mails().front().bytes, text);  // exactly its bytes: no NUL, no header
}

TEST_F(WatchTest, ThreadSkipsOldEntriesThenPassesAtOnceAndEveryMinute) {
  StartMailSender();
  Write(L"Dorralin", 1050);  // before the start: never mailed
  ObserveSteps();
  CWatchSEventLog watcher;
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(eventually([&] { return CountOf(Step::PassDone) == 1; }));

  Write(L"Dorralin", 4010);
  const std::time_t written = platform::time::now_time_t();
  // Each look moves the clock a whole wait on, however the thread stands in its wait.
  ASSERT_TRUE(eventually([&] {
    clock.advance(60s);
    return !Mails().empty();
  }));
  EXPECT_GE(CountOf(Step::PassDone), 2u);
  watcher.Stop();
  sender.reset();
  const auto mails = Mails();
  EXPECT_EQ(CodesOf(mails), std::vector<DWORD>{4010});
  // The time of the pass that found it, a wait or more after the entry.
  EXPECT_GE(LineOf(mails.front(), 5), logwatch::FormatPassTime(written + 60));
  EXPECT_EQ(Steps().back(), Step::ThreadEnded);
}

TEST_F(WatchTest, StopDuringTheWaitEndsTheThreadWithoutAnotherPass) {
  ObserveSteps();
  CWatchSEventLog watcher;
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(eventually([&] { return CountOf(Step::PassDone) == 1; }));
  watcher.Stop();  // the clock stands: only the stop can end the wait
  EXPECT_EQ(Steps(), (std::vector<Step>{Step::LogOpened, Step::SkipDone, Step::PassDone, Step::LogClosed,
                                        Step::ThreadEnded}));
}

TEST_F(WatchTest, RestartAfterStopSkipsAgain) {
  StartMailSender();
  CWatchSEventLog watcher;
  ObserveSteps();
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(eventually([&] { return CountOf(Step::PassDone) == 1; }));
  watcher.Stop();
  Write(L"Dorralin", 1050);  // while stopped
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(eventually([&] { return CountOf(Step::PassDone) == 2; }));
  watcher.Stop();
  sender.reset();
  EXPECT_TRUE(Mails().empty());
}

TEST_F(WatchTest, LogThatCannotBeOpenedEndsTheThreadWithoutWatching) {
  std::filesystem::create_directories(machine.root() / "eventlog.db");  // no store can open there
  ObserveSteps();
  CWatchSEventLog watcher;
  EXPECT_TRUE(watcher.Start());
  ASSERT_TRUE(eventually([&] { return CountOf(Step::ThreadEnded) == 1; }));
  EXPECT_EQ(Steps(), std::vector<Step>{Step::ThreadEnded});
}

}  // namespace
