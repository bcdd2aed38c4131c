// The kept mails: numbering past six digits without loss, which names count as mails, and mails
// received but never kept leaving nothing behind.
#include "mail_sender/mail_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
using mail_sender::Mail;

// Seed writes files straight into the mail directory of the temporary machine. This lets a test
// set up any numbering or stray names before calling the store.
class MailStore : public ::testing::Test {
 protected:
  void Seed(const std::string& name, const std::string& bytes) {
    fs::create_directories(mail_sender::mail_dir());
    // Written in binary mode so the bytes on disk are exactly those given.
    std::ofstream(mail_sender::mail_dir() / name, std::ios::binary) << bytes;
  }

  static std::vector<unsigned> Numbers() {
    std::vector<unsigned> numbers;
    for (const Mail& mail : mail_sender::load_mails()) numbers.push_back(mail.number);
    return numbers;
  }

  testing_support::TempMachine machine;
};

// A new number is the highest listed number + 1. After 999999 that gives 1000000, whose name
// simply grows to seven digits. The gap at 1 is never refilled.
TEST_F(MailStore, NumbersGoOnPastSixDigitsWithoutReplacingAMail) {
  Seed("000002.mail", "two");
  Seed("999999.mail", "last of six digits");
  unsigned first = 0;
  unsigned second = 0;
  ASSERT_EQ(mail_sender::store_mail("seventh digit", first), platform::kErrorSuccess);
  ASSERT_EQ(mail_sender::store_mail("after it", second), platform::kErrorSuccess);
  EXPECT_EQ(first, 1000000u);
  EXPECT_EQ(second, 1000001u);

  const auto mails = mail_sender::load_mails();
  // Mails are listed by numeric value: a plain sort by name would put "1000000.mail" before
  // "999999.mail".
  ASSERT_EQ(Numbers(), (std::vector<unsigned>{2, 999999, 1000000, 1000001}));  // numeric, not by name
  EXPECT_EQ(mails[1].bytes, "last of six digits");
  EXPECT_EQ(mails[2].bytes, "seventh digit");
  EXPECT_EQ(mails[3].bytes, "after it");
  EXPECT_EQ(mail_sender::load_mail(1000000)->bytes, "seventh digit");
}

// Only 000007 and 1234567 are accepted. Rejected are 0000008 (padded past six digits), 9 (not
// padded), 000000 (zero), 00001x (not a number), temporary or incoming names, and an eleven-digit
// number.
TEST_F(MailStore, OnlyNamesTheStoreWritesAreMails) {
  // Zero-padded to six digits, longer numbers as they are; anything else is not a mail.
  for (const char* name : {"000007.mail", "1234567.mail", "0000008.mail", "9.mail", "000000.mail", "00001x.mail",
                           "000010.mail.tmp", ".incoming-1-1", "99999999999.mail"}) {
    Seed(name, name);
  }
  EXPECT_EQ(Numbers(), (std::vector<unsigned>{7, 1234567}));
  unsigned number = 0;
  ASSERT_EQ(mail_sender::store_mail("next", number), platform::kErrorSuccess);
  // The next number comes after the highest accepted one; rejected names do not raise it.
  EXPECT_EQ(number, 1234568u);
}

// An incoming mail gets its number only at keep(), not at create(). So the mail stored meanwhile
// takes 1 and the kept one takes 2. A mail released without keep() leaves no file.
TEST_F(MailStore, AMailIsSeenOnlyOnceKeptAndLeavesNothingWhenDropped) {
  std::unique_ptr<mail_sender::IncomingMail> kept;
  std::unique_ptr<mail_sender::IncomingMail> dropped;
  ASSERT_EQ(mail_sender::IncomingMail::create(kept), platform::kErrorSuccess);
  ASSERT_EQ(mail_sender::IncomingMail::create(dropped), platform::kErrorSuccess);
  ASSERT_EQ(kept->append("sub"), platform::kErrorSuccess);
  ASSERT_EQ(kept->append("ject\n"), platform::kErrorSuccess);
  ASSERT_EQ(dropped->append("half a mail"), platform::kErrorSuccess);
  // size() adds up every append: 3 + 5 = 8 bytes.
  EXPECT_EQ(kept->size(), 8u);
  EXPECT_TRUE(mail_sender::load_mails().empty());  // nothing half received is listed

  unsigned stored = 0;
  ASSERT_EQ(mail_sender::store_mail("stored meanwhile", stored), platform::kErrorSuccess);
  unsigned number = 0;
  ASSERT_EQ(kept->keep(number), platform::kErrorSuccess);
  EXPECT_EQ(number, stored + 1);
  kept.reset();
  dropped.reset();
  // Only the two kept mails remain; the dropped mail's file is gone once its object is released.
  EXPECT_EQ(testing_support::file_names(mail_sender::mail_dir()), (std::vector<std::string>{"000001.mail", "000002.mail"}));
  EXPECT_EQ(mail_sender::load_mail(2)->bytes, "subject\n");
}

}  // namespace
