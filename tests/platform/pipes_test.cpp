// Named pipes on Unix sockets under run/pipe/: where a name lands, the client's open and write, the
// server's order of clients, and one server per name.
#include "platform/pipes.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/app.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
namespace pipes = platform::pipes;
using platform::BYTE;
using platform::DWORD;
using namespace std::chrono_literals;

// The backslash after the pipe prefix becomes %5C in the socket file name, as the MailSender case
// shows.
constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\test\\One";

class PipesTest : public ::testing::Test {
 protected:
  fs::path PipeFolder() const { return machine.root() / "run" / "pipe"; }

  // Reads one whole connection from `server`, waiting for the client to come.
  std::string ReceiveOne(pipes::PipeServer& server) {
    // Waits up to 30 s for the server to signal a waiting client before calling accept, because
    // accept with no client returns kErrorPipeListening instead of blocking.
    std::array<platform::Waitable*, 1> objects{&server};
    EXPECT_EQ(platform::wait_any(objects, 30000), platform::kWaitObject0);
    std::unique_ptr<pipes::PipeConnection> client;
    EXPECT_EQ(server.accept(client), platform::kErrorSuccess);
    std::string bytes;
    // If accept failed, the expectation above has already reported it, and an empty string is
    // returned.
    if (client) {
      EXPECT_EQ(client->read_to_end(bytes, 30s), platform::kErrorSuccess);
    }
    return bytes;
  }

  // Returns the error from the open if the open fails, otherwise the error from the write; the
  // client closes when it goes out of scope, which ends the connection for the reader.
  DWORD Send(std::wstring_view pipe, std::string_view text) {
    std::unique_ptr<platform::devices::Device> client;
    if (DWORD rc = pipes::open_for_writing(pipe, client)) return rc;
    DWORD written = 0;
    const DWORD rc = client->write({reinterpret_cast<const BYTE*>(text.data()), text.size()}, written);
    // The full count is checked only when the write succeeds.
    EXPECT_EQ(written, rc == platform::kErrorSuccess ? text.size() : written);
    return rc;
  }

  testing_support::TempMachine machine;
};

// 200 characters after the prefix, which is too long for a Unix socket path.
const std::wstring kLongPipe = L"\\\\.\\pipe\\" + std::wstring(200, L'a');

struct NameCase {
  const char* name;
  std::wstring_view pipe;
  const char* file;  // nullptr: not a pipe name
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PipeNameTest : public PipesTest, public ::testing::WithParamInterface<NameCase> {};

// Each name after the prefix is lowercased and characters such as \, / and . are percent-encoded,
// so it stays a single file in run/pipe; for example ..\..\registry.db becomes
// %2E%2E%5C%2E%2E%5Cregistry%2Edb.
TEST_P(PipeNameTest, LandsInsideRunPipeOrIsRefused) {
  const NameCase& c = GetParam();
  fs::path path;
  const DWORD rc = pipes::socket_path(c.pipe, path);
  if (!c.file) {
    EXPECT_EQ(rc, platform::kErrorInvalidName);
    return;
  }
  ASSERT_EQ(rc, platform::kErrorSuccess);
  EXPECT_EQ(path, PipeFolder() / c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PipeNameTest,
    ::testing::Values(NameCase{"MailSender", L"\\\\.\\pipe\\mailsendersvc\\TamblorDefaultPipeName",
                               "mailsendersvc%5Ctamblordefaultpipename"},
                      NameCase{"CaseOfPrefixAndName", L"\\\\?\\PIPE\\Name", "name"},
                      NameCase{"ClimbingStaysInside", L"\\\\.\\pipe\\..\\..\\registry.db", "%2E%2E%5C%2E%2E%5Cregistry%2Edb"},
                      NameCase{"SlashesStayInside", L"\\\\.\\pipe\\/etc/passwd", "%2Fetc%2Fpasswd"},
                      NameCase{"EmptyName", L"\\\\.\\pipe\\", nullptr},
                      NameCase{"OtherDevice", L"\\\\.\\BeepDev", nullptr},
                      NameCase{"RemoteServer", L"\\\\server\\pipe\\x", nullptr},
                      NameCase{"DrivePath", L"C:\\pipe\\x", nullptr},
                      NameCase{"TooLongForASocket", kLongPipe, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipesTest, OpenWithoutServerFailsAtOnceWithFileNotFound) {
  std::unique_ptr<platform::devices::Device> client;
  // With no listening server the open fails at once, without waiting, and client stays null.
  EXPECT_EQ(pipes::open_for_writing(kPipe, client), platform::kErrorFileNotFound);
  EXPECT_EQ(client, nullptr);
}

TEST_F(PipesTest, ClientBytesArriveWholeAndTheServerSeesTheClose) {
  std::unique_ptr<pipes::PipeServer> server;
  ASSERT_EQ(pipes::PipeServer::create(kPipe, server), platform::kErrorSuccess);
  // The explicit length 15 ends the text at the \xa0 byte and leaves off the final newline; the
  // two bytes above 0x7F must arrive unchanged.
  const std::string text("subject\nbody \x82\xa0\n", 15);
  // Names ignore case, the way the namespace does.
  ASSERT_EQ(Send(L"\\\\.\\PIPE\\TEST\\one", text), platform::kErrorSuccess);
  // ReceiveOne reads until the close, which comes when Send's client is destroyed.
  EXPECT_EQ(ReceiveOne(*server), text);
}

TEST_F(PipesTest, ClientsAreAcceptedInTheOrderTheyCame) {
  std::unique_ptr<pipes::PipeServer> server;
  ASSERT_EQ(pipes::PipeServer::create(kPipe, server), platform::kErrorSuccess);
  // All three clients connect, write and close before any accept, so they wait queued at the
  // server.
  for (const char* text : {"first", "second", "third"}) ASSERT_EQ(Send(kPipe, text), platform::kErrorSuccess);
  EXPECT_EQ(ReceiveOne(*server), "first");
  EXPECT_EQ(ReceiveOne(*server), "second");
  EXPECT_EQ(ReceiveOne(*server), "third");
  std::unique_ptr<pipes::PipeConnection> none;
  // With the queue drained, accept reports kErrorPipeListening instead of waiting.
  EXPECT_EQ(server->accept(none), pipes::kErrorPipeListening);
}

TEST_F(PipesTest, OneServerPerNameAndAStaleSocketIsReplaced) {
  std::unique_ptr<pipes::PipeServer> first;
  ASSERT_EQ(pipes::PipeServer::create(kPipe, first), platform::kErrorSuccess);
  std::unique_ptr<pipes::PipeServer> second;
  // While the first server lives, a second server for the same name is refused with
  // kErrorPipeBusy.
  EXPECT_EQ(pipes::PipeServer::create(kPipe, second), pipes::kErrorPipeBusy);
  first.reset();

  fs::path path;
  ASSERT_EQ(pipes::socket_path(kPipe, path), platform::kErrorSuccess);
  EXPECT_FALSE(fs::exists(path));  // a server that ends removes its socket
  // A plain file left at the socket path stands in as a stale socket, which create must replace.
  std::ofstream(path) << "left behind";
  ASSERT_EQ(pipes::PipeServer::create(kPipe, second), platform::kErrorSuccess);
  ASSERT_EQ(Send(kPipe, "after"), platform::kErrorSuccess);
  EXPECT_EQ(ReceiveOne(*second), "after");
}

TEST_F(PipesTest, WriteAfterTheServerWentFailsWithoutEndingTheProcess) {
  std::unique_ptr<pipes::PipeServer> server;
  ASSERT_EQ(pipes::PipeServer::create(kPipe, server), platform::kErrorSuccess);
  std::unique_ptr<platform::devices::Device> client;
  ASSERT_EQ(pipes::open_for_writing(kPipe, client), platform::kErrorSuccess);
  server.reset();  // closes the listener and with it the connection still waiting
  const std::string big(1 << 20, 'x');
  DWORD written = 0;
  // The 1 MiB write to a server that is gone must come back as kErrorNoData, and the test process
  // must keep running.
  EXPECT_EQ(client->write({reinterpret_cast<const BYTE*>(big.data()), big.size()}, written), pipes::kErrorNoData);
}

TEST_F(PipesTest, StalledClientEndsTheReadWithWhatItSent) {
  std::unique_ptr<pipes::PipeServer> server;
  ASSERT_EQ(pipes::PipeServer::create(kPipe, server), platform::kErrorSuccess);
  std::unique_ptr<platform::devices::Device> client;
  ASSERT_EQ(pipes::open_for_writing(kPipe, client), platform::kErrorSuccess);
  DWORD written = 0;
  // The client writes four bytes and stays open, so the reader never sees a close.
  ASSERT_EQ(client->write({reinterpret_cast<const BYTE*>("part"), 4}, written), platform::kErrorSuccess);
  std::unique_ptr<pipes::PipeConnection> connection;
  ASSERT_EQ(server->accept(connection), platform::kErrorSuccess);
  std::string bytes;
  // After 50 ms with no more data and no close, the read stops with kErrorSemTimeout but keeps the
  // bytes it already read.
  EXPECT_EQ(connection->read_to_end(bytes, 50ms), pipes::kErrorSemTimeout);
  EXPECT_EQ(bytes, "part");
}

TEST_F(PipesTest, ReadAvailableNeverWaitsAndTellsTheCloseFromNothingYet) {
  std::unique_ptr<pipes::PipeServer> server;
  ASSERT_EQ(pipes::PipeServer::create(kPipe, server), platform::kErrorSuccess);
  std::unique_ptr<platform::devices::Device> client;
  ASSERT_EQ(pipes::open_for_writing(kPipe, client), platform::kErrorSuccess);
  std::unique_ptr<pipes::PipeConnection> connection;
  ASSERT_EQ(server->accept(connection), platform::kErrorSuccess);

  // A three-byte buffer, so the five bytes of hello take two reads, first 3 and then 2.
  std::array<char, 3> buffer{};
  // Starts at 99 so the check shows that read_available really sets it to zero.
  std::size_t got = 99;
  EXPECT_EQ(connection->read_available(buffer, got), platform::kErrorSuccess);
  EXPECT_EQ(got, 0u);  // nothing sent yet
  DWORD written = 0;
  ASSERT_EQ(client->write({reinterpret_cast<const BYTE*>("hello"), 5}, written), platform::kErrorSuccess);
  // Closing the client marks the end of the data on the server side.
  client.reset();
  std::array<platform::Waitable*, 1> objects{connection.get()};
  ASSERT_EQ(platform::wait_any(objects, 30000), platform::kWaitObject0);
  std::string bytes;
  DWORD rc = platform::kErrorSuccess;
  // Bytes sent before the close all come before it, a buffer at a time.
  while ((rc = connection->read_available(buffer, got)) == platform::kErrorSuccess && got > 0) {
    bytes.append(buffer.data(), got);
  }
  // After hello comes the close, reported as kErrorBrokenPipe; this is how the close differs from
  // the zero-byte success seen before anything was sent.
  EXPECT_EQ(rc, pipes::kErrorBrokenPipe);
  EXPECT_EQ(bytes, "hello");
}

}  // namespace
