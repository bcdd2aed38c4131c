// Which entries are watched and the exact bytes of the mail text built for one.
#include "logwatch_service/mail_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "logwatch_service/string_table.h"
#include "platform/codepage.h"

namespace {

using platform::DWORD;
using platform::codepage::utf8_to_ansi;

// One parametrised case for the watched-code table. The level and message are written in UTF-8
// here and converted to the ANSI code page before comparing, because the table holds cp932 text.
struct CodeCase {
  const char* name;
  DWORD eventId;
  const char* level;  // nullptr: not watched
  const char* message;
};

// Lets gtest show a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class WatchedCodeTest : public ::testing::TestWithParam<CodeCase> {};

// FindWatchedEvent matches on the low 16 bits of the id only. For example, 0xC0070FAA has 0x0FAA =
// 4010 in its low half, so it gives the UpdateFound texts. 1050u << 16 carries 1050 only in the
// upper half, and its low half is 0, so it finds nothing.
TEST_P(WatchedCodeTest, LowSixteenBitsPickTheTexts) {
  const CodeCase& c = GetParam();
  const logwatch::WatchedEvent* event = logwatch::FindWatchedEvent(c.eventId);
  // A case with no level expects no entry and checks nothing else.
  if (!c.level) {
    EXPECT_EQ(event, nullptr);
    return;
  }
  // ASSERT rather than EXPECT, so the test stops before the pointer is dereferenced.
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->level, utf8_to_ansi(c.level));
  EXPECT_EQ(event->message, utf8_to_ansi(c.message));
}

// The name generator turns each case's name into the test's suffix, so a failure reads like
// WatchedCodeTest.Codes/Unwatched.
INSTANTIATE_TEST_SUITE_P(
    Codes, WatchedCodeTest,
    ::testing::Values(CodeCase{"ConnectFailed", 1050, "エラー", "サーバーへの接続に失敗しました。"},
                      CodeCase{"ConnectionLost", 1040, "警告", "サーバーとの接続が途切れました。"},
                      CodeCase{"UpdateFound", 4010, "情報", "のアップデートが見つかりました。"},
                      CodeCase{"ServiceStarted", 5010, "情報", "のサービスを開始しました。"},
                      CodeCase{"SeverityAndFacilityBitsIgnored", 0xC0070FAA, "情報", "のアップデートが見つかりました。"},
                      CodeCase{"Unwatched", 1051, nullptr, nullptr},
                      CodeCase{"WatchedCodeOnlyInTheUpperHalf", 1050u << 16, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The source is kept as raw cp932 bytes because IsWatchedSource is given ANSI text, not UTF-8.
struct SourceCase {
  const char* name;
  std::string source;  // cp932
  bool watched;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class WatchedSourceTest : public ::testing::TestWithParam<SourceCase> {};

// A source counts only if it contains the name with the exact case. The match must also start on a
// character boundary, not on a trail byte.
TEST_P(WatchedSourceTest, ContainsTheNameCaseSensitively) {
  EXPECT_EQ(logwatch::IsWatchedSource(GetParam().source), GetParam().watched);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WatchedSourceTest,
    ::testing::Values(SourceCase{"Exact", "Dorralin", true}, SourceCase{"WithinALongerName", "XDorralinAgent", true},
                      SourceCase{"AfterJapanese", utf8_to_ansi("監視Dorralin"), true},
                      SourceCase{"LowerCase", "dorralin", false}, SourceCase{"UpperCase", "DORRALIN", false},
                      SourceCase{"Other", "Fenlowe", false}, SourceCase{"Empty", "", false},
                      // 0x82 leads a double-byte character, so "D" here is its trail byte.
                      SourceCase{"InsideADoubleByteCharacter", "\x82" "Dorralin"
                                                               "\x82",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The subject line is IDS_MAIL_SUBJECT filled with the level. The body is IDS_MAIL_BODY filled in
// this order: computer name, address, message, pass time, computer name again. That gives one
// subject line plus six body lines, each ending in a bare LF.
TEST(MailTextTest, ConnectFailedMailIsTheSevenLinesInCp932) {
  const logwatch::WatchedEvent* event = logwatch::FindWatchedEvent(1050);
  ASSERT_NE(event, nullptr);
  const std::string mail =
      logwatch::BuildMailText(*event, {.computerName = "NAS01", .address = "192.168.1.20", .time = "2024/03/05 07:08:09"});
  EXPECT_EQ(mail, utf8_to_ansi("Dorralin@ZIZエラー\n"
                               "管理者様\n"
                               "\n"
                               "NAS01（192.168.1.20）にて、Dorralin@ZIZサーバーへの接続に失敗しました。\n"
                               "\n"
                               "2024/03/05 07:08:09\n"
                               "NAS01\n"));
  // The code page's own bytes: the level word and the full-width parentheses.
  EXPECT_EQ(mail.rfind("Dorralin@ZIZ\x83\x47\x83\x89\x81\x5B\n", 0), 0u);
  EXPECT_NE(mail.find("NAS01\x81\x69" "192.168.1.20\x81\x6A"), std::string::npos);
  // Lines end in LF only; no CR is added on the way to the code page.
  EXPECT_EQ(mail.find('\r'), std::string::npos);
  // The text carries no string terminator or other embedded NUL.
  EXPECT_EQ(mail.find('\0'), std::string::npos);
}

// An empty address is not dropped: the full-width parentheses stay, with nothing between them.
TEST(MailTextTest, NoAddressLeavesTheParenthesesEmpty) {
  const std::string mail = logwatch::BuildMailText(*logwatch::FindWatchedEvent(5010),
                                                   {.computerName = "NAS01", .address = "", .time = "t"});
  EXPECT_NE(mail.find(utf8_to_ansi("NAS01（）にて、Dorralin@ZIZのサービスを開始しました。\n")), std::string::npos);
  EXPECT_EQ(mail.rfind(utf8_to_ansi("Dorralin@ZIZ情報\n"), 0), 0u);
}

// Each byte is printed in decimal without padding, in the order given.
TEST(MailTextTest, AddressFirstByteFirst) {
  EXPECT_EQ(logwatch::FormatAddress({10, 0, 255, 7}), "10.0.255.7");
}

// mktime reads the fields as local time, so FormatPassTime must convert back to local time to get
// the same fields. tm_mon counts from 0, so 2 is March, and tm_year counts from 1900. tm_isdst =
// -1 lets mktime decide daylight saving.
TEST(MailTextTest, PassTimeIsLocalWithZeroPaddedFields) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  EXPECT_EQ(logwatch::FormatPassTime(std::mktime(&local)), "2024/03/05 07:08:09");
}

// LoadStringA returns the table's cp932 text, or std::nullopt for an id the table does not have.
TEST(StringTableTest, DescriptionAndFormatsInCp932) {
  EXPECT_EQ(logwatch::LoadStringA(logwatch::IDS_SERVICE_DESCRIPTION),
            utf8_to_ansi("Vorlane Dorralin Log Check Serviceに応答します。"));
  EXPECT_EQ(logwatch::LoadStringA(logwatch::IDS_MAIL_SUBJECT), "Dorralin@ZIZ%s");
  EXPECT_EQ(logwatch::LoadStringA(logwatch::IDS_MAIL_BODY),
            utf8_to_ansi("管理者様\n\n%s（%s）にて、Dorralin@ZIZ%s\n\n%s\n%s\n"));
  EXPECT_EQ(logwatch::LoadStringA(4), std::nullopt);
}

}  // namespace
