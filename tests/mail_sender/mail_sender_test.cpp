// The mail sender's stand-in served in this process: the size cap, the numbering of clients served
// side by side, and what a stop leaves behind.
#include "mail_sender/mail_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "daemon.h"
#include "platform/pipes.h"
#include "temp_machine.h"

namespace {

using platform::DWORD;
using testing_support::eventually;

// Each test gets its own temporary machine and a running MailSender. The sender reports every
// finished client through one of three callbacks, on its own threads, so the lists behind them are
// guarded by mutex_.
class MailSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mail_sender::MailSender::Reports reports;
    // kept records the number the store gave the mail, failed records the error code, and refused
    // records a 0 placeholder so only the count matters.
    reports.kept = [this](const mail_sender::Mail& mail) { Note(kept_, mail.number); };
    reports.failed = [this](DWORD error) { Note(failed_, error); };
    reports.refused = [this] { Note(refused_, 0u); };
    ASSERT_EQ(mail_sender::MailSender::start(sender_, std::move(reports)), platform::kErrorSuccess);
  }

  // Uses EXPECT so a failed open is recorded but still returns the empty pointer; callers check
  // it.
  static std::unique_ptr<platform::devices::Device> Connect() {
    std::unique_ptr<platform::devices::Device> pipe;
    EXPECT_EQ(platform::pipes::open_for_writing(mail_sender::kPipeName, pipe), platform::kErrorSuccess);
    return pipe;
  }

  // Returns only the error code; the written count is not checked.
  static DWORD Write(platform::devices::Device& pipe, const std::string& bytes) {
    DWORD written = 0;
    return pipe.write({reinterpret_cast<const platform::BYTE*>(bytes.data()), bytes.size()}, written);
  }

  // One connection carrying `bytes`, closed after them.
  static DWORD Send(const std::string& bytes) {
    auto pipe = Connect();
    // A connection that could not be opened is reported as file-not-found, so Send always returns
    // a code.
    return pipe ? Write(*pipe, bytes) : platform::kErrorFileNotFound;
  }

  // Counts clients settled in any outcome. Tests wait for this to grow by one per send, so each
  // client is finished before the next one starts.
  std::size_t Settled() {
    std::lock_guard lock(mutex_);
    return kept_.size() + refused_.size() + failed_.size();
  }
  std::vector<unsigned> Kept() {
    std::lock_guard lock(mutex_);
    return kept_;
  }

  static std::vector<std::string> MailFiles() { return testing_support::file_names(mail_sender::mail_dir()); }

  testing_support::TempMachine machine_;
  std::unique_ptr<mail_sender::MailSender> sender_;
  std::mutex mutex_;
  std::vector<unsigned> kept_;
  std::vector<unsigned> refused_;
  std::vector<DWORD> failed_;

 private:
  // Called from the sender's threads, so every push takes the same lock that the readers take.
  template <typename T>
  void Note(std::vector<T>& list, T value) {
    std::lock_guard lock(mutex_);
    list.push_back(value);
  }
};

// The sizes 1 and the cap are kept, while cap + 1 and 8 × cap are refused. A refused mail takes no
// number, so the final 300-byte mail becomes number 3. The fill letter advances only when a mail
// is kept.
TEST_F(MailSenderTest, MailsUpToTheCapAreKeptWholeAndLongerOnesRefused) {
  struct Case {
    std::size_t size;
    bool kept;
  };
  const Case cases[] = {{1, true}, {mail_sender::kMaxMailBytes, true}, {mail_sender::kMaxMailBytes + 1, false},
                        {8 * mail_sender::kMaxMailBytes, false}, {300, true}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::size_t before = Settled();
    const std::string bytes(c.size, static_cast<char>('a' + expected.size()));
    Send(bytes);  // a refused client may find its pipe closed while it still writes
    // Waiting here keeps sends strictly one after another, so kept numbers follow the order of the
    // cases.
    ASSERT_TRUE(eventually([&] { return Settled() == before + 1; }));
    if (c.kept) expected.push_back(bytes);
  }
  EXPECT_EQ(refused_.size(), 2u);
  EXPECT_TRUE(failed_.empty());
  const auto mails = mail_sender::load_mails();
  ASSERT_EQ(mails.size(), expected.size());
  for (std::size_t i = 0; i < mails.size(); ++i) {
    EXPECT_EQ(mails[i].number, i + 1);
    EXPECT_TRUE(mails[i].bytes == expected[i]) << "mail " << mails[i].number << " differs";
  }
  // Files are named by number, padded with zeros to six digits; refused mails leave no file.
  EXPECT_EQ(MailFiles(), (std::vector<std::string>{"000001.mail", "000002.mail", "000003.mail"}));
}

// One connection stays open and silent the whole time. The others are still served and numbered in
// the order they close. The silent one, closed later without data, produces no mail and no number.
TEST_F(MailSenderTest, ClientsClosingOneAfterAnotherAreNumberedInThatOrderWhileAnotherStaysSilent) {
  auto silent = Connect();
  ASSERT_NE(silent, nullptr);
  // The first is larger than the pipe holds, so the server reads it over several rounds.
  const std::vector<std::string> texts{std::string(mail_sender::kMaxMailBytes, 'L'), "second", "third", "fourth"};
  for (const auto& text : texts) ASSERT_EQ(Send(text), platform::kErrorSuccess);
  ASSERT_TRUE(eventually([&] { return Settled() == texts.size(); }));
  silent.reset();  // sent nothing: no mail
  ASSERT_EQ(Send("fifth"), platform::kErrorSuccess);
  ASSERT_TRUE(eventually([&] { return Settled() == texts.size() + 1; }));

  EXPECT_EQ(Kept(), (std::vector<unsigned>{1, 2, 3, 4, 5}));
  const auto mails = mail_sender::load_mails();
  ASSERT_EQ(mails.size(), 5u);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(mails[i].bytes == texts[i]) << "mail " << i + 1;
  EXPECT_EQ(mails[4].bytes, "fifth");
}

// A mail still arriving when the sender stops is discarded. Its partial file, seen while arriving,
// is removed, and the client's next write finds the server end gone.
TEST_F(MailSenderTest, StopEndsAtOnceAndKeepsNothingOfAMailStillComing) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(Write(*client, "half a ma"), platform::kErrorSuccess);
  ASSERT_TRUE(eventually([] { return !MailFiles().empty(); }));  // the server has its first bytes

  const auto asked = std::chrono::steady_clock::now();
  sender_.reset();
  // Ten seconds is used as the bound: stop must not wait out a client that has stalled.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));  // not the idle limit
  EXPECT_EQ(MailFiles(), std::vector<std::string>{});
  EXPECT_EQ(Write(*client, "il"), platform::pipes::kErrorNoData);
}

}  // namespace
