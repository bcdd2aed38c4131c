// The simulated update source's text format and the search log (both documented in
// docs/architecture.md). The tool writes the source, the update search reads it; nothing else knows it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "files/machine_file.h"
#include "files/state_text.h"
#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/update_search.h"

namespace fs = std::filesystem;

namespace platform::updates {
namespace {

// The names that "fail STEP" takes in the source file and that format_update_source writes back.
// name_of expects every Step it is given to have an entry here.
constexpr std::array<std::pair<Step, std::string_view>, 5> kStepNames{{
    {Step::kSession, "session"},
    {Step::kSearcher, "searcher"},
    {Step::kSearch, "search"},
    {Step::kUpdates, "updates"},
    {Step::kCount, "count"},
}};

// Only the three non-kYes names may appear in an "update" line. A readable update is written as
// its reboot behaviour number instead, so the word "readable" there is parsed as a number and
// rejected.
constexpr std::array<std::pair<Readable, std::string_view>, 4> kReadableNames{{
    {Readable::kYes, "readable"},
    {Readable::kNoItem, "no-item"},
    {Readable::kNoInstallationBehavior, "no-installation-behavior"},
    {Readable::kNoRebootBehavior, "no-reboot-behavior"},
}};

// A linear, exact, case-sensitive match on the name. An unknown name gives nullopt, which the
// callers turn into an "unknown ..." problem.
template <class Enum, std::size_t N>
std::optional<Enum> find_by_name(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view name) {
  const auto found = std::ranges::find(table, name, &std::pair<Enum, std::string_view>::second);
  if (found == table.end()) return std::nullopt;
  return found->first;
}

// The reverse lookup of find_by_name. The value must be in the table, since the result is
// dereferenced without a check.
template <class Enum, std::size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  return std::ranges::find(table, value, &std::pair<Enum, std::string_view>::first)->second;
}

// The first word of `text` and the rest after it, stripped.
std::pair<std::string_view, std::string_view> split_first(std::string_view text) {
  // find_first_of gives npos when there is no blank, and min clamps it to the size, so the rest is
  // empty. For example, "search 0x80004005" splits into "search" and "0x80004005".
  const auto end = std::min(text.find_first_of(" \t"), text.size());
  return {text.substr(0, end), state_text::trim(text.substr(end))};
}

// A whole decimal number (with an optional '-') or "0x" hex, within [min, max].
std::optional<std::int64_t> parse_integer(std::string_view text, std::int64_t min, std::int64_t max) {
  // The size must exceed 2, so a bare "0x" is read in decimal and fails at the 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, hex ? 16 : 10);
  // from_chars must consume the whole text, so "12ms" is rejected. Overflow shows as a nonzero ec,
  // and the range check then applies the caller's limits.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Eight uppercase hex digits of the 32 bits: the cast to unsigned turns a negative code into its
// two's-complement form. The 16-byte buffer holds the 10 characters and the terminator.
std::string hresult_text(com::HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

}  // namespace

std::string_view step_name(Step step) { return name_of(kStepNames, step); }
std::optional<Step> parse_step(std::string_view name) { return find_by_name(kStepNames, name); }
std::string_view readable_name(Readable readable) { return name_of(kReadableNames, readable); }
std::optional<Readable> parse_readable(std::string_view name) { return find_by_name(kReadableNames, name); }

// Both files sit under the machine root's "hardware" folder.
fs::path update_source_file() { return app::machine_root() / "hardware" / "updates.txt"; }
fs::path search_log_file() { return app::machine_root() / "hardware" / "update-searches.log"; }

// Writes lines in the shape parse_update_source reads: search-ms, at most one fail line, then one
// update line per entry in order. An empty title is left out, which parses back as an empty title.
std::string format_update_source(const UpdateSource& source) {
  std::ostringstream out;
  out << "# simulated update source: search-ms N | fail STEP CODE | update BEHAVIOUR TITLE\n"
      << "search-ms " << source.search_ms << "\n";
  if (source.failure) out << "fail " << step_name(source.failure->step) << " " << hresult_text(source.failure->code) << "\n";
  for (const auto& update : source.updates) {
    out << "update ";
    if (update.readable == Readable::kYes) {
      out << update.reboot_behavior;
    } else {
      out << readable_name(update.readable);
    }
    if (!update.title.empty()) out << " " << update.title;
    out << "\n";
  }
  return out.str();
}

// for_each_line runs the lambda on each key/value pair. A returned string is a problem that stops
// the parse and is reported through `error`, and the result is then nullopt.
std::optional<UpdateSource> parse_update_source(std::string_view text, std::string& error) {
  UpdateSource source;
  using Problem = std::optional<std::string>;
  const bool parsed = state_text::for_each_line(text, [&](std::string_view key, std::string_view value) -> Problem {
    if (key == "search-ms") {
      // The upper limit is one below the largest DWORD.
      const auto ms = parse_integer(value, 0, std::numeric_limits<DWORD>::max() - 1);
      if (!ms) return "bad search time '" + std::string(value) + "'";
      source.search_ms = static_cast<DWORD>(*ms);
    } else if (key == "fail") {
      const auto [step_text, code_text] = split_first(value);
      const auto step = parse_step(step_text);
      if (!step) return "unknown step '" + std::string(step_text) + "'";
      // A failure is a negative result code; its 32 bits may be written in hex or as a negative number.
      const auto code = parse_integer(code_text, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::uint32_t>::max());
      // Accepts both "-2147467259" and "0x80004005", which carry the same 32 bits. Values with the
      // top bit clear, such as "0x00000001" (1 >= 0), are rejected.
      if (!code || static_cast<com::HRESULT>(static_cast<std::uint32_t>(*code)) >= 0) {
        return "bad failure code '" + std::string(code_text) + "' (a failure code has its top bit set)";
      }
      // A second fail line is refused only after its own step and code have been validated.
      if (source.failure) return "a second failing step";
      source.failure = Failure{*step, static_cast<com::HRESULT>(static_cast<std::uint32_t>(*code))};
    } else if (key == "update") {
      const auto [behaviour, title] = split_first(value);
      SimulatedUpdate update;
      update.title = std::string(title);
      // Named states are tried first. Anything else must be a signed 32-bit number, which becomes
      // reboot_behavior.
      if (const auto readable = parse_readable(behaviour); readable && *readable != Readable::kYes) {
        update.readable = *readable;
      } else if (const auto reboot = parse_integer(behaviour, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max())) {
        update.reboot_behavior = static_cast<std::int32_t>(*reboot);
      } else {
        return "bad behaviour '" + std::string(behaviour) + "'";
      }
      // The count is capped at INT32_MAX entries.
      if (source.updates.size() == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return "too many updates";
      }
      source.updates.push_back(std::move(update));
    } else {
      return "unknown key '" + std::string(key) + "'";
    }
    return std::nullopt;
  }, error);
  if (!parsed) return std::nullopt;
  return source;
}

// When read_file gives nothing, the output is an empty source and the result is success. Only a
// parse problem fails, with the file path put before the message.
DWORD load_update_source(UpdateSource& out, std::string& error) {
  const auto text = state_text::read_file(update_source_file());
  if (!text) {
    out = {};
    return kErrorSuccess;
  }
  auto source = parse_update_source(*text, error);
  if (!source) {
    error = update_source_file().string() + ": " + error;
    return kErrorInvalidParameter;
  }
  out = std::move(*source);
  return kErrorSuccess;
}

DWORD save_update_source(const UpdateSource& source) {
  for (const auto& update : source.updates) {
    // Each update must fit on one line of the format, so a CR or LF in a title would break the
    // file apart when it is read back.
    if (update.title.find_first_of("\r\n") != std::string::npos) return kErrorInvalidParameter;
  }
  return replace_machine_file(update_source_file(), format_update_source(source));
}

// Each line reads "<start>\t<text>". The start is a non-negative decimal or 0x number. Lines
// without a tab or with a bad number are skipped, and a missing file gives an empty list.
std::vector<SearchRecord> load_search_log() {
  std::vector<SearchRecord> records;
  std::ifstream in(search_log_file(), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const auto began = parse_integer(std::string_view(line).substr(0, tab), 0, std::numeric_limits<std::int64_t>::max());
    if (!began) continue;
    records.push_back({*began, codepage::utf8_to_wide(std::string_view(line).substr(tab + 1))});
  }
  return records;
}

}  // namespace platform::updates
