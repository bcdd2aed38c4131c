// The logs' line format (documented in docs/architecture.md): the time, then tab-separated fields;
// a sound file's path comes last, so nothing in it can shift the other fields.
#include "platform/sound_log.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>

#include "files/machine_file.h"
#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace platform::sound_log {
namespace {

// The order in which load reads the logs. The stable sort keeps this order for entries with equal
// stamps.
constexpr Source kSources[] = {Source::kSoundFile, Source::kBeeper, Source::kBeep};

// Gives a fixed-width UTC stamp with microseconds. For example, half a second past 12:00:01
// becomes "...T12:00:01.500000Z".
std::string utc_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds down, so the fraction left over always lies in [0, 1 s), even for times before
  // the epoch.
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto micros = duration_cast<microseconds>(when - seconds).count();
  const std::time_t whole = system_clock::to_time_t(seconds);
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[128];  // room for any int the format could see
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<long long>(micros));
  return text;
}

std::optional<DWORD> parse_dword(std::string_view text) {
  DWORD value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, trailing characters and values too large for a DWORD. from_chars also
  // refuses a leading sign or whitespace.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "TIME\tDURATION\tFREQUENCY" for tones, "TIME\tDURATION\tPATH" for sound files.
std::optional<Entry> parse_line(Source source, std::string_view line) {
  // Lines written with CRLF endings lose their CR.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto first = line.find('\t');
  // A line with no tab, or with an empty time field, is rejected.
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const auto second = line.find('\t', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  Entry entry;
  entry.source = source;
  entry.time = std::string(line.substr(0, first));
  const auto duration = parse_dword(line.substr(first + 1, second - first - 1));
  if (!duration) return std::nullopt;
  entry.duration_ms = *duration;
  // Everything after the second tab is the last field, so a sound file's path may itself contain
  // tabs.
  const std::string_view last = line.substr(second + 1);
  if (source == Source::kSoundFile) {
    // A sound file entry needs a path. A tone entry needs a valid frequency.
    if (last.empty()) return std::nullopt;
    entry.file = codepage::utf8_to_wide(last);
  } else {
    const auto frequency = parse_dword(last);
    if (!frequency) return std::nullopt;
    entry.frequency = *frequency;
  }
  return entry;
}

}  // namespace

fs::path log_path(Source source) {
  switch (source) {
    case Source::kSoundFile: return app::machine_root() / "hardware" / "sound-played.log";
    case Source::kBeeper: return app::machine_root() / "hardware" / "beeper.log";
    // kBeep breaks out instead of returning, so any value outside the named sources also gets the
    // fallback path.
    case Source::kBeep: break;
  }
  return app::machine_root() / "hardware" / "beep-fallback.log";
}

DWORD append(Source source, DWORD duration_ms, DWORD frequency, std::wstring_view file) {
  std::string line = utc_stamp(time::now()) + '\t' + std::to_string(duration_ms) + '\t';
  // The last field is the path for sound files and the frequency for tones, matching what
  // parse_line expects.
  line += source == Source::kSoundFile ? codepage::wide_to_utf8(file) : std::to_string(frequency);
  return append_machine_line(log_path(source), line);
}

std::vector<Entry> load() {
  std::vector<Entry> entries;
  for (Source source : kSources) {
    // A missing log gives a failed stream, from which getline reads nothing, so that source adds
    // no entries.
    std::ifstream in(log_path(source), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      // Malformed lines are skipped without error.
      if (auto entry = parse_line(source, line)) entries.push_back(std::move(*entry));
    }
  }
  // The stamps have a fixed width, so their text sorts as their time does.
  std::ranges::stable_sort(entries, {}, &Entry::time);
  return entries;
}

}  // namespace platform::sound_log
