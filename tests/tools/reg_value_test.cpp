// Value data as the tool reads it from the command line and shows it.
#include "tool/reg_value.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tool/json_writer.h"
#include "tool/reg_path.h"

namespace {

namespace reg = platform::registry;
using platform::DWORD;
using Bytes = std::vector<unsigned char>;

// At 32 bits "4294967295" is the largest accepted text and "-1" wraps to 0xFFFFFFFF, so negatives
// are stored as two's complement of the width. The lowest negative is "-2147483648". A leading
// "+", a negative hex number, an empty text, a bare "0x" and trailing letters are refused rather
// than partly read.
TEST(ParseInteger, AcceptsDecimalNegativeAndHexWithinTheWidth) {
  struct Case {
    std::string text;
    unsigned bits;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"0", 32, 0},
      {"4294967295", 32, 0xFFFFFFFF},
      {"4294967296", 32, std::nullopt},
      {"0xC00052D0", 32, 0xC00052D0},
      {"0x100000000", 32, std::nullopt},
      {"-1", 32, 0xFFFFFFFF},
      {"-2147483648", 32, 0x80000000},
      {"-2147483649", 32, std::nullopt},
      {"-1", 64, 0xFFFFFFFFFFFFFFFF},
      {"18446744073709551615", 64, 0xFFFFFFFFFFFFFFFF},
      {"", 32, std::nullopt},
      {"0x", 32, std::nullopt},
      {"12a", 32, std::nullopt},
      {"+1", 32, std::nullopt},
      {"-0x1", 32, std::nullopt},
  };
  // The text is streamed after the check so a failing case names its input.
  for (const Case& c : cases) EXPECT_EQ(tool::parse_integer(c.text, c.bits), c.expected) << c.text;
}

TEST(EncodeData, TurnsCommandLineDataIntoStoredBytes) {
  struct Case {
    DWORD type;
    std::string text;
    std::optional<Bytes> expected;
  };
  // Strings become UTF-16 little-endian units plus a zero terminator, so "" still gives two bytes.
  // DWORD and QWORD are little-endian: 0x200008 gives 08 00 20 00. Binary takes hex pairs split by
  // spaces or commas; an odd digit count such as "123" is refused. Multi-string text uses a
  // literal backslash-zero as the separator and ends with an extra terminator unit.
  const Case cases[] = {
      {reg::kRegSz, "ab", Bytes{'a', 0, 'b', 0, 0, 0}},
      {reg::kRegSz, "", Bytes{0, 0}},
      {reg::kRegExpandSz, "%A%", Bytes{'%', 0, 'A', 0, '%', 0, 0, 0}},
      {reg::kRegDword, "0x200008", Bytes{0x08, 0, 0x20, 0}},
      {reg::kRegDword, "-1", Bytes{0xff, 0xff, 0xff, 0xff}},
      {reg::kRegDword, "", std::nullopt},
      {reg::kRegQword, "0x0102030405060708", Bytes{8, 7, 6, 5, 4, 3, 2, 1}},
      {reg::kRegBinary, "01 ff,0A", Bytes{0x01, 0xff, 0x0a}},
      {reg::kRegBinary, "", Bytes{}},
      {reg::kRegBinary, "123", std::nullopt},
      {reg::kRegBinary, "zz", std::nullopt},
      {reg::kRegMultiSz, "a\\0b", Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {reg::kRegMultiSz, "", Bytes{0, 0}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto bytes = tool::encode_data(c.type, c.text, error);
    EXPECT_EQ(bytes, c.expected) << tool::type_name(c.type) << " " << c.text;
    // The error text is filled exactly when no bytes come back, so a caller can test either one.
    EXPECT_EQ(error.empty(), bytes.has_value()) << error;
  }
}

TEST(DisplayData, ShowsEachKindForPeopleAndPrograms) {
  struct Case {
    reg::Value value;
    std::string text;
    std::string json;
  };
  // A full DWORD shows as hex then decimal (0x200008 is 2097160) and as a JSON number. A DWORD of
  // only two bytes falls back to raw hex "3412" and a JSON string. Multi-strings rejoin with a
  // literal backslash-zero for people and become a JSON array for programs.
  const Case cases[] = {
      {{L"", reg::kRegSz, {'h', 0, 'i', 0, 0, 0}}, "hi", "\"hi\""},
      {{L"", reg::kRegDword, {0x08, 0, 0x20, 0}}, "0x200008 (2097160)", "2097160"},
      {{L"", reg::kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}}, "0x1 (1)", "1"},
      {{L"", reg::kRegDword, {0x34, 0x12}}, "3412", "\"3412\""},
      {{L"", reg::kRegBinary, {0x01, 0xab}}, "01ab", "\"01ab\""},
      {{L"", reg::kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}, "a\\0b", "[\"a\",\"b\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool::display_data(c.value), c.text);
    std::ostringstream json;
    tool::JsonWriter writer(json);
    tool::write_data_json(writer, c.value);
    EXPECT_EQ(json.str(), c.json);
  }
}

TEST(TypeName, ParsesTheWritableKindsOnly) {
  // Type names match regardless of case. REG_NONE has a name but is not writable, so it is
  // refused. An unknown code prints as REG_TYPE_ plus its hex.
  EXPECT_EQ(tool::parse_type_name("reg_dword"), reg::kRegDword);
  EXPECT_EQ(tool::parse_type_name("REG_MULTI_SZ"), reg::kRegMultiSz);
  EXPECT_EQ(tool::parse_type_name("REG_NONE"), std::nullopt);
  EXPECT_EQ(tool::type_name(0x20), "REG_TYPE_0x20");
}

TEST(KeyPath, AcceptsBothRootSpellingsAndRefusesOthers) {
  struct Case {
    std::string text;
    bool require_root;
    std::optional<std::wstring> expected;
  };
  // The full root name and "hklm" in any case both work, and a trailing backslash is dropped. A
  // bare path or one with a leading backslash is accepted only when no root is required. Another
  // hive, a root name with letters run on ("HKLMX"), the root alone, and an empty component
  // between two backslashes are refused.
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", true, L"SOFTWARE\\X"},
      {"hklm\\SOFTWARE\\X\\", true, L"SOFTWARE\\X"},
      {"SOFTWARE\\X", false, L"SOFTWARE\\X"},
      {"\\SOFTWARE\\X", false, L"SOFTWARE\\X"},
      {"SOFTWARE\\X", true, std::nullopt},
      {"HKEY_CURRENT_USER\\X", false, std::nullopt},
      {"HKLMX\\Y", true, std::nullopt},
      {"HKLM", false, std::nullopt},
      {"SOFTWARE\\\\X", false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(tool::normalize_key_path(c.text, c.require_root, error), c.expected) << c.text;
    // A refusal always comes with an error text, and a success never does.
    EXPECT_EQ(error.empty(), c.expected.has_value()) << c.text;
  }
}

TEST(JsonWriter, EscapesStringsAndSeparatesMembers) {
  std::ostringstream out;
  tool::JsonWriter json(out);
  json.begin_object().key("a\"b").string("line\n\t\\ \x01 温").key("list").begin_array();
  json.number(-5).boolean(true).begin_object().end_object().end_array().end_object();
  // A comma comes between members and between array items, never right after an opening bracket.
  EXPECT_EQ(out.str(), "{\"a\\\"b\":\"line\\n\\t\\\\ \\u0001 温\",\"list\":[-5,true,{}]}");
}

}  // namespace
