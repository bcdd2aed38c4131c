// `appliance mail ...`: the mail sender's stand-in served by the tool's own process, and the listing
// and decoding of the mails it kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "daemon.h"
#include "mail_sender/mail_sender.h"
#include "platform/codepage.h"
#include "platform/pipes.h"
#include "platform/process.h"
#include "tool_runner.h"

namespace {

using platform::DWORD;
using platform::codepage::utf8_to_ansi;
using testing_support::eventually;
using testing_support::read_file;

// Runs `appliance mail serve` as a child process and talks to it through the mail sender's named
// pipe; tests start and stop that server through the helpers below.
class MailTool : public tool_testing::ToolTest {
 protected:
  // Any server still held is terminated, so a test that fails before StopServing leaves no process
  // behind.
  ~MailTool() override {
    if (server_) server_->terminate();
  }

  // `appliance mail serve` as server_, once it serves; its output in output_.
  void StartServing() {
    server_ = Serve(output_);
    ASSERT_NE(server_, nullptr);
    // The server counts as ready only once "serving" appears in its output file, so sends that
    // follow find its pipe.
    ASSERT_TRUE(eventually([&] { return read_file(output_).find("serving") != std::string::npos; })) << read_file(output_);
  }

  // SIGTERM to the server; it must end at once, well within any idle limit, and cleanly.
  void StopServing() {
    ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
    // kWaitObject0 means the process ended before the wait limit ran out.
    ASSERT_EQ(server_->wait(20000), platform::kWaitObject0);
    // Exit code 0 shows SIGTERM was handled as a clean stop, not as a kill.
    EXPECT_EQ(server_->exit_code(), 0u);
  }

  // Polls until a kept mail has exactly `bytes`.
  static bool Kept(const std::string& bytes) {
    // Compares whole contents, so a mail that is only partly written does not count.
    return eventually([&] {
      const auto mails = mail_sender::load_mails();
      return std::ranges::any_of(mails, [&](const mail_sender::Mail& mail) { return mail.bytes == bytes; });
    });
  }

  // Opens the pipe and writes nothing, acting as a silent client; the returned handle keeps the
  // connection open until it is destroyed. A failed open is recorded, and the pointer returned is
  // then null.
  static std::unique_ptr<platform::devices::Device> Connect() {
    std::unique_ptr<platform::devices::Device> pipe;
    EXPECT_EQ(platform::pipes::open_for_writing(mail_sender::kPipeName, pipe), platform::kErrorSuccess);
    return pipe;
  }

  // `appliance mail serve` on this machine, its output in `output`.
  std::unique_ptr<platform::process::Process> Serve(const std::filesystem::path& output) {
    // The binary path and the root are quoted, so paths with spaces survive the command line.
    const std::string command =
        "\"" + (testing_support::bin_dir() / "appliance").string() + "\" --root \"" + machine_.root().string() + "\" mail serve";
    platform::process::StartOptions options;
    // The server's output goes to output_, where the tests look for its log lines.
    options.output = output;
    std::unique_ptr<platform::process::Process> process;
    EXPECT_EQ(platform::process::Process::start(command, options, process), platform::kErrorSuccess);
    return process;
  }

  // Opens a new connection for each call, writes the whole text and drops the connection on
  // return, which ends one mail. Returns the open error, such as kErrorFileNotFound once no server
  // serves, or else the write's result.
  DWORD Send(const std::string& text) {
    std::unique_ptr<platform::devices::Device> pipe;
    if (DWORD rc = platform::pipes::open_for_writing(mail_sender::kPipeName, pipe)) return rc;
    DWORD written = 0;
    return pipe->write({reinterpret_cast<const platform::BYTE*>(text.data()), text.size()}, written);
  }

  std::filesystem::path output_ = machine_.root() / "serve.txt";
  std::unique_ptr<platform::process::Process> server_;
};

// The process's peak resident size (VmHWM) in kB; -1 when it cannot be read.
long PeakResidentKb(pid_t pid) {
  // Reads the kernel's status file for the pid; stol skips the spaces after the six-character
  // "VmHWM:" label and stops before " kB".
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(MailTool, ServeKeepsEachConnectionAsOneMailUntilTerminated) {
  StartServing();

  // A second server on the same machine must refuse while the first one serves.
  const auto second = run({"mail", "serve"});
  EXPECT_EQ(second.rc, 1);
  EXPECT_NE(second.err.find("another mail sender serves"), std::string::npos) << second.err;

  // Converted to the ANSI code page, as the stored bytes are; the 22 bytes logged are 12 ASCII
  // bytes, two per kanji and two newlines.
  ASSERT_EQ(Send(utf8_to_ansi("Dorralin@ZIZ警告\n本文\n")), platform::kErrorSuccess);
  ASSERT_EQ(Send("second"), platform::kErrorSuccess);
  ASSERT_TRUE(eventually([] { return mail_sender::load_mails().size() == 2; }));

  StopServing();
  // Once the server has stopped, opening the pipe fails with file-not-found.
  EXPECT_EQ(Send("after"), platform::kErrorFileNotFound);
  // The log line shows only the first line of the mail, as its subject.
  EXPECT_NE(read_file(output_).find("mail 1: 22 bytes: Dorralin@ZIZ警告\n"), std::string::npos) << read_file(output_);
}

TEST_F(MailTool, NumbersGoOnPastSixDigitsAndListInNumericOrder) {
  std::filesystem::create_directories(mail_sender::mail_dir());
  // A kept mail numbered 999999 makes the server continue from it, so the next number needs seven
  // digits.
  std::ofstream(mail_sender::mail_dir() / "999999.mail", std::ios::binary) << "last of six digits\n";
  StartServing();
  ASSERT_EQ(Send("seventh digit\n"), platform::kErrorSuccess);
  ASSERT_EQ(Send("after it\n"), platform::kErrorSuccess);
  ASSERT_TRUE(Kept("after it\n"));

  // The listing is in numeric order, 1000000 after 999999, where sorting the file names would put
  // 1000000.mail first.
  EXPECT_EQ(run({"mail", "list"}).out,
            "mail 999999: 19 bytes: last of six digits\n"
            "mail 1000000: 14 bytes: seventh digit\n"
            "mail 1000001: 9 bytes: after it\n");
  EXPECT_EQ(run({"mail", "show", "1000000"}).out, "seventh digit\n");
  StopServing();
  EXPECT_NE(read_file(output_).find("mail 1000001: 9 bytes: after it\n"), std::string::npos) << read_file(output_);
}

TEST_F(MailTool, SilentClientsHoldUpNoMailAndLeaveNone) {
  StartServing();
  std::vector<std::unique_ptr<platform::devices::Device>> silent;
  // Three connections are opened and held with nothing written.
  for (int i = 0; i < 3; ++i) silent.push_back(Connect());
  ASSERT_EQ(Send("real\n"), platform::kErrorSuccess);
  // Far sooner than any of the silent ones would be let go.
  ASSERT_TRUE(eventually([] { return mail_sender::load_mails().size() == 1; }, std::chrono::seconds(10)));

  silent.clear();  // closed having sent nothing
  ASSERT_EQ(Send("next\n"), platform::kErrorSuccess);
  ASSERT_TRUE(Kept("next\n"));  // the closes came first, so they are settled by now
  // Neither the silent clients nor their closes left a mail or used a number, so the two real
  // mails are 1 and 2.
  EXPECT_EQ(run({"mail", "list"}).out, "mail 1: 5 bytes: real\nmail 2: 5 bytes: next\n");
  StopServing();
}

TEST_F(MailTool, MailOverTheCapIsRefusedLoggedAndNotKeptAndTheSenderStaysSmall) {
  StartServing();
  // The peak before the flood, to compare with the peak after it.
  const long peak_before = PeakResidentKb(server_->pid());
  ASSERT_GT(peak_before, 0);
  // 64 MiB, 64 times the 1048576-byte cap named in the log line.
  const std::string huge(64u << 20, 'x');
  EXPECT_EQ(Send(huge), platform::pipes::kErrorNoData);  // the sender closed its end on it
  ASSERT_TRUE(eventually([&] {
    return read_file(output_).find("appliance: a mail of more than 1048576 bytes was refused") != std::string::npos;
  })) << read_file(output_);

  ASSERT_EQ(Send("after\n"), platform::kErrorSuccess);
  ASSERT_TRUE(Kept("after\n"));
  EXPECT_EQ(run({"mail", "list"}).out, "mail 1: 6 bytes: after\n");
  // Only the later mail's file exists: nothing of the refused mail is left, and it used no number.
  EXPECT_EQ(testing_support::file_names(mail_sender::mail_dir()), std::vector<std::string>{"000001.mail"});
  // Streamed to its file and cut off at the cap: nothing near the 64 MiB sent was ever held.
  EXPECT_LT(PeakResidentKb(server_->pid()) - peak_before, 16 * 1024);
  StopServing();
}

TEST_F(MailTool, TerminateEndsPromptlyWhileAClientStaysConnected) {
  StartServing();
  // A connection held open without writing, still open when SIGTERM arrives.
  auto silent = Connect();
  ASSERT_NE(silent, nullptr);
  ASSERT_EQ(Send("real\n"), platform::kErrorSuccess);
  ASSERT_TRUE(eventually([] { return mail_sender::load_mails().size() == 1; }, std::chrono::seconds(10)));
  // StopServing requires an exit within its wait and with code 0 even while this client is
  // connected.
  StopServing();
  // The connected but silent client left no file behind.
  EXPECT_EQ(testing_support::file_names(mail_sender::mail_dir()), std::vector<std::string>{"000001.mail"});
}

TEST_F(MailTool, ListAndShowDecodeTheKeptText) {
  unsigned number = 0;
  // Stores through the library directly, without a server; number receives the new mail's number.
  ASSERT_EQ(mail_sender::store_mail(utf8_to_ansi("Dorralin@ZIZエラー\n管理者様\n"), number), platform::kErrorSuccess);
  ASSERT_EQ(mail_sender::store_mail("plain", number), platform::kErrorSuccess);
  // Numbers start at 1 on an empty machine, so the second mail is 2.
  EXPECT_EQ(number, 2u);

  // 28 bytes are 12 ASCII bytes, three katakana and four kanji at two bytes each, and two
  // newlines; list shows the first line as the subject, decoded to UTF-8.
  EXPECT_EQ(run({"mail", "list"}).out, "mail 1: 28 bytes: Dorralin@ZIZエラー\nmail 2: 5 bytes: plain\n");
  EXPECT_EQ(run({"mail", "list", "--json"}).out,
            "{\"mails\":[{\"number\":1,\"bytes\":28,\"subject\":\"Dorralin@ZIZエラー\"},"
            "{\"number\":2,\"bytes\":5,\"subject\":\"plain\"}]}\n");
  EXPECT_EQ(run({"mail", "show", "1"}).out, "Dorralin@ZIZエラー\n管理者様\n");
  EXPECT_EQ(run({"mail", "show", "1", "--json"}).out,
            "{\"number\":1,\"bytes\":28,\"text\":\"Dorralin@ZIZエラー\\n管理者様\\n\"}\n");

  // A number that no mail has is a runtime failure, rc 1.
  const auto missing = run({"mail", "show", "3"});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find("no mail 3"), std::string::npos) << missing.err;
  // A number of 0, or no number at all, is an argument error, rc 2.
  EXPECT_EQ(run({"mail", "show", "0"}).rc, 2);
  EXPECT_EQ(run({"mail", "show"}).rc, 2);
}

TEST_F(MailTool, ListOfAMachineWithoutMailsIsEmpty) {
  // A machine with no mails still succeeds and lists an empty array.
  const auto list = run({"mail", "list", "--json"});
  EXPECT_EQ(list.rc, 0) << list.err;
  EXPECT_EQ(list.out, "{\"mails\":[]}\n");
}

}  // namespace
