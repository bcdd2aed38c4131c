// `appliance mail ...`: the mail sender's stand-in served by the tool's own process, and the listing
// and decoding of the mails it kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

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

class MailTool : public tool_testing::ToolTest {
 protected:
  // `appliance mail serve` on this machine, its output in `output`.
  std::unique_ptr<platform::process::Process> Serve(const std::filesystem::path& output) {
    const std::string command =
        "\"" + (testing_support::bin_dir() / "appliance").string() + "\" --root \"" + machine_.root().string() + "\" mail serve";
    platform::process::StartOptions options;
    options.output = output;
    std::unique_ptr<platform::process::Process> process;
    EXPECT_EQ(platform::process::Process::start(command, options, process), platform::kErrorSuccess);
    return process;
  }

  DWORD Send(const std::string& text) {
    std::unique_ptr<platform::devices::Device> pipe;
    if (DWORD rc = platform::pipes::open_for_writing(mail_sender::kPipeName, pipe)) return rc;
    DWORD written = 0;
    return pipe->write({reinterpret_cast<const platform::BYTE*>(text.data()), text.size()}, written);
  }
};

TEST_F(MailTool, ServeKeepsEachConnectionAsOneMailUntilTerminated) {
  const auto output = machine_.root() / "serve.txt";
  auto server = Serve(output);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(eventually([&] { return read_file(output).find("serving") != std::string::npos; })) << read_file(output);

  const auto second = run({"mail", "serve"});
  EXPECT_EQ(second.rc, 1);
  EXPECT_NE(second.err.find("another mail sender serves"), std::string::npos) << second.err;

  ASSERT_EQ(Send(utf8_to_ansi("Dorralin@ZIZ警告\n本文\n")), platform::kErrorSuccess);
  ASSERT_EQ(Send("second"), platform::kErrorSuccess);
  ASSERT_TRUE(eventually([] { return mail_sender::load_mails().size() == 2; }));

  ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
  ASSERT_EQ(server->wait(60000), platform::kWaitObject0);
  EXPECT_EQ(server->exit_code(), 0u);
  EXPECT_EQ(Send("after"), platform::kErrorFileNotFound);
  EXPECT_NE(read_file(output).find("mail 1: 22 bytes: Dorralin@ZIZ警告\n"), std::string::npos) << read_file(output);
}

TEST_F(MailTool, ListAndShowDecodeTheKeptText) {
  unsigned number = 0;
  ASSERT_EQ(mail_sender::store_mail(utf8_to_ansi("Dorralin@ZIZエラー\n管理者様\n"), number), platform::kErrorSuccess);
  ASSERT_EQ(mail_sender::store_mail("plain", number), platform::kErrorSuccess);
  EXPECT_EQ(number, 2u);

  EXPECT_EQ(run({"mail", "list"}).out, "mail 1: 28 bytes: Dorralin@ZIZエラー\nmail 2: 5 bytes: plain\n");
  EXPECT_EQ(run({"mail", "list", "--json"}).out,
            "{\"mails\":[{\"number\":1,\"bytes\":28,\"subject\":\"Dorralin@ZIZエラー\"},"
            "{\"number\":2,\"bytes\":5,\"subject\":\"plain\"}]}\n");
  EXPECT_EQ(run({"mail", "show", "1"}).out, "Dorralin@ZIZエラー\n管理者様\n");
  EXPECT_EQ(run({"mail", "show", "1", "--json"}).out,
            "{\"number\":1,\"bytes\":28,\"text\":\"Dorralin@ZIZエラー\\n管理者様\\n\"}\n");

  const auto missing = run({"mail", "show", "3"});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find("no mail 3"), std::string::npos) << missing.err;
  EXPECT_EQ(run({"mail", "show", "0"}).rc, 2);
  EXPECT_EQ(run({"mail", "show"}).rc, 2);
}

TEST_F(MailTool, ListOfAMachineWithoutMailsIsEmpty) {
  const auto list = run({"mail", "list", "--json"});
  EXPECT_EQ(list.rc, 0) << list.err;
  EXPECT_EQ(list.out, "{\"mails\":[]}\n");
}

}  // namespace
