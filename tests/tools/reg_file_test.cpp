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

// With true the terminator is encoded too, so L"default" becomes 16 bytes ending 00 00, the data a
// REG_SZ entry is expected to hold.
Bytes utf16(std::wstring_view text) { return platform::codepage::wide_to_utf16le(text, true); }

// A file's bytes in UTF-16LE with its byte-order mark, from UTF-8 text.
std::string utf16_file(std::string_view utf8) {
  // Encoded without a terminator because the body is the text alone; the FF FE mark is then put in
  // front.
  Bytes body = platform::codepage::wide_to_utf16le(platform::codepage::utf8_to_wide(utf8), false);
  return "\xFF\xFE" + std::string(body.begin(), body.end());
}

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

// Compares keys and entries pairwise in order; for a deleted value only the name counts, because
// its type and data are not compared.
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
  // Three keys: the deleted Old, Sample, and Child, whose short HKLM root must be read like
  // HKEY_LOCAL_MACHINE; stored paths have no root.
  ASSERT_EQ(file.size(), 3u);
  EXPECT_TRUE(file[0].remove);
  EXPECT_EQ(file[0].path, L"SOFTWARE\\Old");
  EXPECT_EQ(file[2].path, L"SOFTWARE\\Sample\\Child");

  const auto& e = file[1].entries;
  // Nine entries: the eight values checked in the loop, then the deletion of Gone, checked after
  // it.
  ASSERT_EQ(e.size(), 9u);
  struct Expected {
    std::wstring name;
    DWORD type;
    Bytes data;
  };
  // Data is expected as stored bytes: dword:00200008 becomes 08 00 20 00 (little-endian), hex(2),
  // hex(7) and hex(b) keep the bytes given, the continued hex(7) line is joined into one run of
  // ten bytes, and hex: with nothing after it gives empty REG_BINARY data.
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

// The same text as UTF-16LE with a mark, as UTF-8 with a mark, and as plain UTF-8 must all give
// the same keys and entries.
TEST(RegFileParse, Utf16WithBomReadsLikeUtf8) {
  auto from_utf16 = parse_reg_file(utf16_file(kSample));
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
  // Bytes 0 to 199, one line of hex far longer than the 80-character limit checked below.
  for (std::size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<unsigned char>(i);
  auto& entries = file[1].entries;
  entries.push_back({{L"Long", reg::kRegBinary, long_binary}, false, 0});
  // The added cases: REG_SZ data without a UTF-16 terminator, text holding CR LF, a two-byte
  // DWORD, a name with a quote and a trailing backslash, and a numeric type with no named form.
  entries.push_back({{L"NoTerminator", reg::kRegSz, {'a', 0}}, false, 0});
  entries.push_back({{L"Lines", reg::kRegSz, utf16(L"one\r\ntwo")}, false, 0});
  entries.push_back({{L"ShortDword", reg::kRegDword, {1, 2}}, false, 0});
  entries.push_back({{L"Odd\"Name\\", reg::kRegNone, {}}, false, 0});
  entries.push_back({{L"Typed", 0x12345, {7}}, false, 0});

  std::string text = write_reg_file(file);
  auto reparsed = parse_reg_file(text);
  ASSERT_FALSE(reparsed.error) << reparsed.error->line << ": " << reparsed.error->message << "\n" << text;
  EXPECT_TRUE(same(file, reparsed.file)) << text;
  // Writing the reparsed file must reproduce the same text, so the output does not drift across
  // repeated round trips.
  EXPECT_EQ(write_reg_file(reparsed.file), text);
  // Each line is measured up to its newline; the written text ends in a newline, so start reaches
  // the end after the last line and the loop stops.
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    EXPECT_LE(end - start, 80u) << "long hex data is wrapped";
  }
}

// Fixes the exact text: the header and a blank line, the full root name, @ for the default value
// with its quote escaped, a DWORD as eight hex digits, a deletion as =-, and a blank line after
// each key.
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

// One malformed input, the 1-based line its error must name, and a fragment the error message must
// contain.
struct BadFile {
  std::string text;
  int line;
  std::string message_part;
};

// Lets gtest print a failing case as its input text.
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
    BadFile{"REGEDIT5\n", 1, "first line"},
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

// The lone surrogate is added as raw bytes after the encoded text, inside the fifth line's string,
// so the line count must hold across UTF-16 decoding.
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

// --- The forms the ecosystem's registry editors write and read ------------------------------------

// A file and what importing it does: store what `stores` (a plain 5.00 file) stores, or be refused
// at `line` with a message holding `message_part`.
struct Form {
  // A line of 0 marks a form that must be accepted; otherwise the form must be refused at that
  // line.
  std::string name;
  std::string file;
  std::string stores;
  int line = 0;
  std::string message_part;
};

Form accepted(std::string name, std::string file, std::string stores) {
  return {std::move(name), std::move(file), std::move(stores), 0, ""};
}
Form refused(std::string name, std::string file, int line, std::string message_part) {
  return {std::move(name), std::move(file), "", line, std::move(message_part)};
}

void PrintTo(const Form& form, std::ostream* os) { *os << testing::PrintToString(form.file); }

class RegFileForms : public testing::TestWithParam<Form> {};

// In the accepted branch, the check that the plain form is not empty keeps an empty parse from
// matching an empty result trivially.
TEST_P(RegFileForms, StoreWhatTheirPlainFormStoresOrAreRefusedWithTheLine) {
  const Form& form = GetParam();
  auto parsed = parse_reg_file(form.file);
  if (form.line == 0) {
    ASSERT_FALSE(parsed.error) << parsed.error->line << ": " << parsed.error->message;
    auto plain = parse_reg_file(form.stores);
    ASSERT_FALSE(plain.error) << "the plain form: " << plain.error->line << ": " << plain.error->message;
    ASSERT_FALSE(plain.file.empty());
    EXPECT_TRUE(same(parsed.file, plain.file)) << write_reg_file(parsed.file);
  } else {
    ASSERT_TRUE(parsed.error) << write_reg_file(parsed.file);
    EXPECT_EQ(parsed.error->line, form.line) << parsed.error->message;
    EXPECT_NE(parsed.error->message.find(form.message_part), std::string::npos) << parsed.error->message;
  }
}

const std::string kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n";
const std::string kHead4 = "REGEDIT4\n\n" + kKey;  // values from line 4, as under kHead
// Shared by every case where a trailing backslash outside hex data must be refused.
constexpr std::string_view kNoContinuation = "cannot continue on the next line";

const Form kForms[] = {
    // A backslash at the end of a quoted name or string is no continuation.
    refused("QuotedDataEndingInABackslash", kHead + "\"Text1\"=\"Test \\\nValue\"\n", 4, std::string(kNoContinuation)),
    refused("QuotedNameEndingInABackslash", kHead + "\"Name\\\n2\"=\"Value 1\"\n", 4, std::string(kNoContinuation)),
    refused("QuotedDataEndingInABackslashBeforeCrLf", kHead + "\"a\"=\"x\"\n\"b\"=\"Test \\\r\nValue\"\r\n", 5,
            std::string(kNoContinuation)),
    accepted("QuotedDataEndingInAnEscapedBackslash", kHead + "\"a\"=\"C:\\\\\"\n",
             kHead + "\"a\"=hex(1):43,00,3a,00,5c,00,00,00\n"),

    // REGEDIT4: cp932 text (0x5c as a second byte is part of its character) storing what 5.00 stores.
    accepted("Regedit4",
             kHead4 + "\"\x89\xb7\x93\x78\"=\"\x95\x5c\x83\x5c \\\\ \\\"q\\\"\"\n@=\"d\"\n\"D\"=dword:00000010\n" +
                 "\"B\"=hex:95,5c\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n\"G\"=-\n",
             kHead + "\"温度\"=\"表ソ \\\\ \\\"q\\\"\"\n@=\"d\"\n\"D\"=dword:00000010\n\"B\"=hex:95,5c\n" +
                 "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n\"G\"=-\n"),
    accepted("Regedit4TextHexIsCp932StoredAsUtf16",
             kHead4 + "\"E\"=hex(2):25,41,25,00\n\"M\"=hex(7):61,00,95,5c,00,\\\n  00\n\"S\"=hex(1):89,b7\n",
             kHead + "\"E\"=hex(2):25,00,41,00,25,00,00,00\n\"M\"=hex(7):61,00,00,00,68,88,00,00,00,00\n" +
                 "\"S\"=hex(1):29,6e\n"),
    accepted("Regedit4WithCrLfAndBlanksAroundTheHeader", " REGEDIT4 \r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n"
             "\"a\"=\"\x95\x5c\" ;c\r\n", kHead + "\"a\"=\"表\"\n"),
    refused("Regedit4TextHexNotCp932", kHead4 + "\"E\"=hex(2):41,\\\n  82\n", 4, "not cp932"),
    refused("Regedit4LineNotCp932", kHead4 + "\"a\"=\"x\"\n\"b\"=\"\x85\x40\"\n", 5, "encoding"),
    refused("Regedit4WithAUtf8Mark", "\xEF\xBB\xBF" + kHead4, 1, "without a byte-order mark"),
    refused("Regedit4InUtf16", utf16_file(kHead4), 1, "without a byte-order mark"),
    refused("HeaderInLowerCase", "regedit4\n\n" + kKey, 1, "first line"),
    refused("OlderVersionNumber", "Windows Registry Editor Version 4.00\n\n" + kKey, 1, "first line"),

    // Comments: whole lines starting with ; or #, and ; after a value's data.
    accepted("HashCommentLines", kHead + "# comment\n\"a\"=\"x\"\n  #indented\n", kHead + "\"a\"=\"x\"\n"),
    accepted("CommentAfterQuotedData", kHead + "\"a\"=\"x\" ;c\n\"b\"=\"y\";c \"z\"\n",
             kHead + "\"a\"=\"x\"\n\"b\"=\"y\"\n"),
    accepted("SemicolonInQuotesIsData", kHead + "\"a;b\"=\"c;d\" ; e\n",
             kHead + "\"a;b\"=hex(1):63,00,3b,00,64,00,00,00\n"),
    accepted("CommentAfterDword", kHead + "\"a\"=dword:1234 ;c\n\"b\"=dword:ff;c\n",
             kHead + "\"a\"=hex(4):34,12,00,00\n\"b\"=hex(4):ff,00,00,00\n"),
    accepted("CommentAfterDelete", kHead + "\"a\"=- ;c\n@=-;c\n", kHead + "\"a\"=-\n@=-\n"),
    accepted("CommentAfterHex", kHead + "\"a\"=hex:01,02 ;c\n", kHead + "\"a\"=hex:01,02\n"),
    accepted("BlankAndCommentLinesInsideContinuedHex",
             kHead + "\"a\"=hex(7):61,00,\\ ;c\n\n; comment\n# 01,02\n  62,00,\\\n\n  00,00\n\"b\"=dword:1\n",
             kHead + "\"a\"=hex(7):61,00,62,00,00,00\n\"b\"=dword:1\n"),
    accepted("CrLfLineEnds",
             "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n# c\r\n"
             "\"a\"=hex:01,\\\r\n;c\r\n  02\r\n\"b\"=\"x\" ;c\r\n",
             kHead + "\"a\"=hex:01,02\n\"b\"=\"x\"\n"),
    refused("DeleteWithTextAfterIt", kHead + "\"a\"=-x\n", 4, "unknown value data"),

    // Continuations: hex data after a comma only; the error names the line it is on.
    accepted("HexContinuedAfterAComma", kHead + "\"a\"=hex:01,7,\\\n5,00\n", kHead + "\"a\"=hex:01,07,05,00\n"),
    refused("HexContinuedWithoutAComma", kHead + "\"a\"=hex:01,7\\\n5,00\n", 4, "without a comma"),
    refused("DwordContinued", kHead + "\"a\"=dword:1234\\\n5678\n", 4, std::string(kNoContinuation)),
    refused("HexContinuedPastTheEnd", kHead + "\"a\"=hex:01,\\\n; only a comment\n\n", 4, "end of the file"),
    refused("BadByteOnAContinuationLine", kHead + "\"a\"=hex:01,\\\n\n  02,zz\n", 6, "\"zz\""),
};

// Each case is named after Form.name, so every name has to be unique and made of letters, digits
// or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Forms, RegFileForms, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& info) { return info.param.name; });

}  // namespace
