// .reg parsing and writing, without a registry.
#include "tool/reg_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "tool/reg_value.h"

namespace {

namespace reg = platform::registry;
using platform::DWORD;
using tool::parse_reg_file;
using tool::RegFile;
using tool::write_reg_file;

using Bytes = std::vector<unsigned char>;

Bytes utf16(std::wstring_view text) { return platform::codepage::wide_to_utf16le(text, true); }

// Every value kind, escapes, the default value, deletions and a continued hex line.
constexpr std::string_view kSample = R"(Windows Registry Editor Version 5.00

; a comment
[-HKEY_LOCAL_MACHINE\SOFTWARE\Old]

[HKEY_LOCAL_MACHINE\SOFTWARE\Sample]
@="default"
"Text"="C:\\Windows \"quoted\" 温度"
"Count"=dword:00200008
"Raw"=hex:01,ff,00
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Multi"=hex(7):61,00,00,00,62,00,00,00,\
  00,00
"Big"=hex(b):01,00,00,00,00,00,00,80
"Empty"=hex:
"Gone"=-

[HKLM\SOFTWARE\Sample\Child]
)";

bool same(const RegFile& a, const RegFile& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].remove != b[i].remove || a[i].entries.size() != b[i].entries.size())
      return false;
    for (std::size_t j = 0; j < a[i].entries.size(); ++j) {
      const auto& x = a[i].entries[j];
      const auto& y = b[i].entries[j];
      if (x.remove != y.remove || x.value.name != y.value.name ||
          (!x.remove && (x.value.type != y.value.type || x.value.data != y.value.data))) {
        return false;
      }
    }
  }
  return true;
}

TEST(RegFileParse, ReadsEveryValueKind) {
  auto parsed = parse_reg_file(kSample);
  ASSERT_FALSE(parsed.error) << parsed.error->line << ": " << parsed.error->message;
  const RegFile& file = parsed.file;
  ASSERT_EQ(file.size(), 3u);
  EXPECT_TRUE(file[0].remove);
  EXPECT_EQ(file[0].path, L"SOFTWARE\\Old");
  EXPECT_EQ(file[2].path, L"SOFTWARE\\Sample\\Child");

  const auto& e = file[1].entries;
  ASSERT_EQ(e.size(), 9u);
  struct Expected {
    std::wstring name;
    DWORD type;
    Bytes data;
  };
  const Expected expected[] = {
      {L"", reg::kRegSz, utf16(L"default")},
      {L"Text", reg::kRegSz, utf16(L"C:\\Windows \"quoted\" 温度")},
      {L"Count", reg::kRegDword, {0x08, 0x00, 0x20, 0x00}},
      {L"Raw", reg::kRegBinary, {0x01, 0xff, 0x00}},
      {L"Expand", reg::kRegExpandSz, utf16(L"%A%")},
      {L"Multi", reg::kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {L"Big", reg::kRegQword, {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {L"Empty", reg::kRegBinary, {}},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(e[i].remove);
    EXPECT_EQ(e[i].value.name, expected[i].name);
    EXPECT_EQ(e[i].value.type, expected[i].type);
    EXPECT_EQ(e[i].value.data, expected[i].data);
  }
  EXPECT_TRUE(e[8].remove);
  EXPECT_EQ(e[8].value.name, L"Gone");
}

TEST(RegFileParse, Utf16WithBomReadsLikeUtf8) {
  std::wstring wide = platform::codepage::utf8_to_wide(kSample);
  Bytes bytes = {0xFF, 0xFE};
  Bytes body = platform::codepage::wide_to_utf16le(wide, false);
  bytes.insert(bytes.end(), body.begin(), body.end());
  auto from_utf16 = parse_reg_file(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto from_utf8 = parse_reg_file("\xEF\xBB\xBF" + std::string(kSample));
  ASSERT_FALSE(from_utf16.error) << from_utf16.error->message;
  ASSERT_FALSE(from_utf8.error) << from_utf8.error->message;
  EXPECT_TRUE(same(from_utf16.file, from_utf8.file));
  EXPECT_TRUE(same(from_utf8.file, parse_reg_file(kSample).file));
}

TEST(RegFileWrite, RoundTripsThroughParse) {
  RegFile file = parse_reg_file(kSample).file;
  // Values the quoted and dword forms cannot carry must come back byte for byte too.
  Bytes long_binary(200);
  for (std::size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<unsigned char>(i);
  auto& entries = file[1].entries;
  entries.push_back({{L"Long", reg::kRegBinary, long_binary}, false, 0});
  entries.push_back({{L"NoTerminator", reg::kRegSz, {'a', 0}}, false, 0});
  entries.push_back({{L"Lines", reg::kRegSz, utf16(L"one\r\ntwo")}, false, 0});
  entries.push_back({{L"ShortDword", reg::kRegDword, {1, 2}}, false, 0});
  entries.push_back({{L"Odd\"Name\\", reg::kRegNone, {}}, false, 0});
  entries.push_back({{L"Typed", 0x12345, {7}}, false, 0});

  std::string text = write_reg_file(file);
  auto reparsed = parse_reg_file(text);
  ASSERT_FALSE(reparsed.error) << reparsed.error->line << ": " << reparsed.error->message << "\n" << text;
  EXPECT_TRUE(same(file, reparsed.file)) << text;
  EXPECT_EQ(write_reg_file(reparsed.file), text);
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    EXPECT_LE(end - start, 80u) << "long hex data is wrapped";
  }
}

TEST(RegFileWrite, UsesTheReadableFormsWherePossible) {
  RegFile file = {{L"SOFTWARE\\K",
                   false,
                   {{{L"", reg::kRegSz, utf16(L"a\"b")}, false, 0},
                    {{L"D", reg::kRegDword, {0x08, 0, 0x20, 0}}, false, 0},
                    {{L"X", reg::kRegNone, {}}, true, 0}},
                   0}};
  EXPECT_EQ(write_reg_file(file),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n"
            "@=\"a\\\"b\"\n"
            "\"D\"=dword:00200008\n"
            "\"X\"=-\n\n");
}

struct BadFile {
  std::string text;
  int line;
  std::string message_part;
};

void PrintTo(const BadFile& bad, std::ostream* os) { *os << testing::PrintToString(bad.text); }

class RegFileMalformed : public testing::TestWithParam<BadFile> {};

TEST_P(RegFileMalformed, IsRefusedWithItsLine) {
  auto parsed = parse_reg_file(GetParam().text);
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error->line, GetParam().line);
  EXPECT_NE(parsed.error->message.find(GetParam().message_part), std::string::npos) << parsed.error->message;
}

const std::string kHead = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n";

const BadFile kBadFiles[] = {
    BadFile{"REGEDIT4\n", 1, "first line"},
    BadFile{"", 1, "first line"},
    BadFile{"Windows Registry Editor Version 5.00\n\"a\"=dword:1\n", 2, "[key]"},
    BadFile{kHead + "\"a\"=dword:123456789\n", 4, "dword"},
    BadFile{kHead + "\"a\"=dword:xyz\n", 4, "dword"},
    BadFile{kHead + "\"a\"=hex:01,zz\n", 4, "\"zz\""},
    BadFile{kHead + "\"a\"=hex:01,\\\n 02,\\\n 123\n", 6, "\"123\""},
    BadFile{kHead + "\"a\"=hex(2:00\n", 4, "hex"},
    BadFile{kHead + "\"a\"=hex:01,\\\n", 4, "end of the file"},
    BadFile{kHead + "\"a\"=\"unterminated\n", 4, "not closed"},
    BadFile{kHead + "\"a\"=\"bad \\n escape\"\n", 4, "escape"},
    BadFile{kHead + "\"a\"=\"text\" trailing\n", 4, "after"},
    BadFile{kHead + "a=\"x\"\n", 4, "quoted name"},
    BadFile{kHead + "\\\n\n", 4, "quoted name"},
    BadFile{kHead + "\"a\" \"x\"\n", 4, "'='"},
    BadFile{kHead + "\"a\"=word:1\n", 4, "unknown value data"},
    BadFile{kHead + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\L\n", 5, "']'"},
    BadFile{kHead + "[HKEY_CURRENT_USER\\Software]\n", 4, "HKEY_LOCAL_MACHINE"},
    BadFile{kHead + "[SOFTWARE\\NoRoot]\n", 4, "HKEY_LOCAL_MACHINE"},
    BadFile{kHead + "[HKEY_LOCAL_MACHINE]\n", 4, "below"},
    BadFile{kHead + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n\"a\"=-\n", 5, "deleted"},
    BadFile{kHead + "\"ok\"=\"\xE6\xB8\xA9\"\n\"bad\"=\"\xC3\x28\"\n", 5, "encoding"},
};

INSTANTIATE_TEST_SUITE_P(Lines, RegFileMalformed, testing::ValuesIn(kBadFiles));

TEST(RegFileMalformed, Utf16WithALoneSurrogateNamesItsLine) {
  std::wstring text = platform::codepage::utf8_to_wide(kHead) + L"\"a\"=\"x\"\n\"b\"=\"";
  Bytes bytes = {0xFF, 0xFE};
  Bytes body = platform::codepage::wide_to_utf16le(text, false);
  bytes.insert(bytes.end(), body.begin(), body.end());
  bytes.insert(bytes.end(), {0x00, 0xD8, '"', 0, '\n', 0});  // a high surrogate with no low one
  auto parsed = parse_reg_file(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error->line, 5);
}

}  // namespace
