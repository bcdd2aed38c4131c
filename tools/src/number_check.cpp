/*
 * Parses unsigned command-line numbers and wraps the checks as CLI11 validators. parse_unsigned
 * takes decimal or 0x hex within a bit width, and integer_check reports a failure with that
 * width's range. whole_number_check takes decimal only, within an inclusive range. An empty string
 * returned from a validator means the text is accepted.
 */
#include "tool/number_check.h"

#include <charconv>

namespace tool {
namespace {

// 64 bits or more gives all ones, since shifting a 64-bit 1 by 64 is undefined; 32 gives
// 4294967295.
std::uint64_t max_of(unsigned bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

std::optional<std::uint64_t> parse_digits(std::string_view text, int base) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // No digits, overflow or trailing characters all give nullopt: "12a" stops before the a and is
  // refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "an" for widths spoken with a vowel sound, 8, 11, 18 and 80 to 89; 32 gives "a 32-bit value".
std::string article_for(unsigned bits) { return bits == 8 || bits == 11 || bits == 18 || bits / 10 == 8 ? "an " : "a "; }

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned bits) {
  int base = 10;
  // "0x" alone leaves empty text, which parse_digits refuses.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars would take a leading '-' for decimal; a sign is never part of an unsigned field.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  auto value = parse_digits(text, base);
  if (!value || *value > max_of(bits)) return std::nullopt;
  return value;
}

CLI::Validator integer_check(unsigned bits) {
  return CLI::Validator(
      [bits](std::string& text) -> std::string {
        if (parse_unsigned(text, bits)) return {};
        // For 8 bits and "300": "300" is not an 8-bit value (0 to 255, decimal or 0x hex).
        return "\"" + text + "\" is not " + article_for(bits) + std::to_string(bits) + "-bit value (0 to " +
               std::to_string(max_of(bits)) + ", decimal or 0x hex)";
      },
      "NUMBER");
}

CLI::Validator whole_number_check(std::uint64_t min, std::uint64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        // Decimal only, so "0x10" fails; with min 1 and max 10, "10" passes and "11" fails.
        auto value = text.starts_with('+') ? std::nullopt : parse_digits(text, 10);
        if (value && *value >= min && *value <= max) return {};
        return "\"" + text + "\" is not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
      },
      "N");
}

}  // namespace tool
