/*
 * Checks the platform code-page helpers: conversion between wide, UTF-8 and cp932 text, and
 * UTF-16LE byte encoding. It also checks search and lower-casing that treat a lead byte and its
 * trail byte as one character, so a trail byte is never matched or changed on its own.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

using namespace platform::codepage;

TEST(Codepage, RoundTripsJapaneseThroughCp932) {
  const std::wstring text = L"LEDの初期化に失敗しました。";
  std::string ansi = wide_to_ansi(text);
  EXPECT_EQ(ansi.substr(0, 3), "LED");
  EXPECT_EQ(static_cast<unsigned char>(ansi[3]), 0x82);  // "の" is 0x82 0xCC
  EXPECT_EQ(static_cast<unsigned char>(ansi[4]), 0xCC);
  EXPECT_EQ(ansi_to_wide(ansi), text);
  // Checks that text goes from UTF-8 to cp932 and back unchanged.
  EXPECT_EQ(ansi_to_utf8(utf8_to_ansi("温度 ℃")), "温度 ℃");
}

// A character cp932 cannot hold becomes '?'. A lone lead byte at the end of the input becomes
// U+FFFD. Neither is dropped, so the length stays visible.
TEST(Codepage, UnconvertibleTextIsReplacedNotDropped) {
  EXPECT_EQ(wide_to_ansi(L"a\U0001F600b"), "a?b");
  EXPECT_EQ(ansi_to_wide(std::string("a\x81", 2)), std::wstring(L"a\uFFFD"));
}

// The terminator flag adds one zero code unit, which is two bytes. A character outside the BMP
// becomes a surrogate pair of four bytes. Decoding stops at the first zero unit.
TEST(Codepage, Utf16leKeepsTerminatorAndSurrogates) {
  auto bytes = wide_to_utf16le(L"1", true);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{'1', 0, 0, 0}));
  auto pair = wide_to_utf16le(L"\U0001F600", false);
  ASSERT_EQ(pair.size(), 4u);
  EXPECT_EQ(utf16le_to_wide(pair.data(), pair.size()), L"\U0001F600");
  const unsigned char with_nul[] = {'a', 0, 0, 0, 'b', 0};
  EXPECT_EQ(utf16le_to_wide(with_nul, sizeof with_nul), L"a");
  EXPECT_EQ(utf16le_to_wide(with_nul, 1), L"");  // an odd trailing byte is not a unit
}

// find_ansi returns the byte offset of the first match that starts a character, or npos. An empty
// needle matches at 0, and a needle longer than the text never matches.
TEST(Codepage, SearchMatchesOnlyAtCharacterStarts) {
  // "ア" in cp932 is 0x83 0x41: its trail byte is 'A' and must not match "A".
  const std::string katakana_a = "\x83\x41";
  struct Case {
    std::string haystack, needle;
    std::size_t expected;
  } cases[] = {
      {"xDorralinx", "Dorralin", 1},
      {"dorralin", "Dorralin", std::string::npos},
      {katakana_a, "A", std::string::npos},
      {katakana_a + "A", "A", 2},
      {"abc", "", 0},
      {"ab", "abc", std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(find_ansi(c.haystack, c.needle), c.expected) << c.haystack;
}

// Only single-byte ASCII letters are lowered; the 0x41 trail byte of a double-byte character stays
// as it is.
TEST(Codepage, LowerLeavesDoubleByteCharactersAlone) {
  std::string line = "C:\\PROG\\" + std::string("\x83\x41") + "Svc.exe -INSTALL";
  lower_ansi_in_place(line);
  EXPECT_EQ(line, "c:\\prog\\" + std::string("\x83\x41") + "svc.exe -install");
}
