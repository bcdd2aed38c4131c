/*
 * Builds the `log` subcommands that query, write and clear the machine's event logs. Query
 * resolves a log name, ignoring case, to one of three known logs, reads its entries and prints
 * them as text lines or as one JSON document. With --follow it prints one entry a line instead. It
 * then polls every 200 ms for records above the newest one printed and keeps looping until the
 * process is interrupted. Write reports one entry with at most one insertion string through an
 * event source, and clear empties a log. Failures go through ctx.fail with the system's text plus
 * any store-file reason.
 */
#include "tool/log_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/time.h"
#include "tool/json_writer.h"

namespace tool {
namespace {

namespace ev = platform::eventlog;
namespace cp = platform::codepage;

// Maps the --type words to entry types; the same map is the IsMember check's list, so run_write's
// at() only ever sees these keys.
const std::map<std::string, platform::WORD> kWritableTypes = {
    {"error", ev::kErrorType}, {"warning", ev::kWarningType}, {"information", ev::kInformationType}};

std::string type_label(platform::WORD type) {
  switch (type) {
    case ev::kErrorType:
      return "error";
    case ev::kWarningType:
      return "warning";
    case ev::kInformationType:
      return "information";
    case ev::kAuditSuccess:
      return "audit-success";
    case ev::kAuditFailure:
      return "audit-failure";
    default:
      // Any type outside the five named ones prints as type-N with its number.
      return "type-" + std::to_string(type);
  }
}

std::string hex_id(platform::DWORD id) {
  char buf[16];
  // Eight hex digits, zero-padded: event id 1000 prints as 0x000003E8.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(id));
  return buf;
}

std::string local_time(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r fills a tm the caller owns, converting in the local time zone without a shared
  // static buffer.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The logs a machine keeps; the store would take any name and show it empty.
constexpr std::string_view kLogNames[] = {ev::kApplicationLog, "Security", "System"};

// The log's own spelling, or nothing after saying there is no such log.
std::optional<std::string> known_log(const std::string& name, Context& ctx) {
  // Names of different lengths never match, and equal-length ones match ignoring case, so "system"
  // yields "System".
  for (std::string_view log : kLogNames) {
    if (std::ranges::equal(log, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return std::string(log);
  }
  // The message is given here, so callers only return kExitFailure when they get nullopt.
  ctx.fail("no event log named " + name + " (the logs are Application, Security and System)");
  return std::nullopt;
}

// How long follow sleeps between looks at the log.
constexpr platform::DWORD kFollowPollMs = 200;

// The last error's text; for a failure in the store file, the file and SQLite's reason.
std::string describe_log_error() {
  std::string text = describe_error(platform::last_error());
  if (std::string failure = ev::store_failure(); !failure.empty()) text += "; " + failure;
  return text;
}

struct QueryArgs {
  // An empty tail means every entry.
  std::string log = std::string(ev::kApplicationLog);
  std::optional<std::string> source;
  std::optional<std::size_t> tail;
  bool follow = false;
};

// time is written as raw seconds rather than the local-time text print_entry shows, and the id
// appears both as a number and as hex text.
void write_entry_json(JsonWriter& json, const ev::Entry& entry) {
  json.begin_object();
  json.key("record").number(entry.record_number);
  json.key("time").number(entry.time_generated);
  json.key("type").string(type_label(entry.type));
  json.key("source").string(cp::wide_to_utf8(entry.source));
  json.key("id").number(entry.event_id);
  json.key("id_hex").string(hex_id(entry.event_id));
  json.key("strings").begin_array();
  for (const std::wstring& text : entry.strings) json.string(cp::wide_to_utf8(text));
  json.end_array().end_object();
}

// Line form: #record, local time, type, source, id and hex id, then the insertion strings after ":
// " joined by " | "; an entry with no strings ends at the hex id.
void print_entry(std::ostream& out, const ev::Entry& entry) {
  out << '#' << entry.record_number << "  " << local_time(entry.time_generated) << "  " << type_label(entry.type)
      << "  " << cp::wide_to_utf8(entry.source) << "  " << entry.event_id << " (" << hex_id(entry.event_id) << ')';
  const char* separator = ": ";
  for (const std::wstring& text : entry.strings) {
    out << separator << cp::wide_to_utf8(text);
    separator = " | ";
  }
  out << '\n';
}

// One entry of a followed log: its line, or one JSON document a line.
void print_followed(const ev::Entry& entry, Context& ctx) {
  if (!ctx.json) return print_entry(ctx.out, entry);
  JsonWriter json(ctx.out);
  write_entry_json(json, entry);
  ctx.out << '\n';
}

// Prints entries as they arrive, like tail -f, until the program is interrupted. Records are
// numbered in order, so what is new is what lies above the last one printed.
int follow(const std::string& log, const std::optional<std::wstring>& source, platform::DWORD last, Context& ctx) {
  // Opens its own reader to poll count and oldest_record on each pass.
  auto reader = ev::LogReader::open(log);
  if (!reader) return ctx.fail("cannot open the " + log + " log: " + describe_error(platform::last_error()));
  for (;;) {
    platform::time::sleep_ms(kFollowPollMs);
    const platform::DWORD count = reader->count();
    // Newest record number from the range the log holds: oldest 5 with 3 entries gives 7, and an
    // empty log gives 0.
    const platform::DWORD newest = count ? reader->oldest_record() + count - 1 : 0;
    if (newest <= last) continue;
    // Asks for the last newest-minus-last entries (last 4, newest 7: three) and drops any returned
    // entry numbered at or below last, so each record is printed once.
    for (const ev::Entry& entry : ev::query(log, source, newest - last)) {
      if (entry.record_number <= last) continue;
      print_followed(entry, ctx);
    }
    ctx.out.flush();
    // The mark moves to the newest record seen even when none of the new ones matched the source.
    last = newest;
  }
}

int run_query(const QueryArgs& args, Context& ctx) {
  const auto log = known_log(args.log, ctx);
  if (!log) return kExitFailure;
  std::optional<std::wstring> source;
  if (args.source) source = cp::utf8_to_wide(*args.source);
  // Opening a reader first tells a store that cannot be opened apart from an empty log.
  auto reader = ev::LogReader::open(*log);
  if (!reader) return ctx.fail("cannot open the " + *log + " log: " + describe_log_error());
  const platform::DWORD count = reader->count();
  // Taken before the query, this newest is the hand-over point: with --follow, entries above it
  // are left to the follow loop.
  const platform::DWORD newest = count ? reader->oldest_record() + count - 1 : 0;
  // A read that fails part-way (a damaged page, say) must not look like an empty log.
  platform::set_last_error(platform::kErrorSuccess);
  // With tail empty this reads every entry; failure shows only through last_error.
  std::vector<ev::Entry> entries = ev::query(*log, source, args.tail);
  if (platform::last_error() != platform::kErrorSuccess)
    return ctx.fail("cannot read the " + *log + " log: " + describe_log_error());
  if (args.follow) {
    // One entry a line in JSON too, so a reader can take each as it comes.
    for (const ev::Entry& entry : entries) {
      if (entry.record_number > newest) continue;  // the follow loop prints it
      print_followed(entry, ctx);
    }
    ctx.out.flush();
    // follow returns only when its own reader cannot be opened; otherwise it runs until the
    // process is interrupted.
    return follow(*log, source, newest, ctx);
  }
  if (!ctx.json) {
    for (const ev::Entry& entry : entries) print_entry(ctx.out, entry);
    return 0;
  }
  JsonWriter json(ctx.out);
  // JSON form: {"log":name,"entries":[...]} followed by a newline.
  json.begin_object().key("log").string(*log).key("entries").begin_array();
  for (const ev::Entry& entry : entries) write_entry_json(json, entry);
  json.end_array().end_object();
  ctx.out << '\n';
  return 0;
}

struct WriteArgs {
  std::string source;
  std::string id;
  std::string type;
  std::vector<std::string> words;
};

int run_write(const WriteArgs& args, Context& ctx) {
  auto source = ev::EventSource::open(cp::utf8_to_wide(args.source));
  if (!source)
    return ctx.fail("cannot open event source " + args.source + ": " + describe_log_error());
  std::vector<std::wstring> strings;
  // No words means no insertion string at all; words a b c become the single string "a b c".
  if (!args.words.empty()) {
    std::string text;
    for (const std::string& word : args.words) text += (text.empty() ? "" : " ") + word;
    strings.push_back(cp::utf8_to_wide(text));
  }
  // The --id check runs parse_unsigned with the same 32-bit width, so any value reaching here
  // parses; 0x10 gives id 16.
  const auto id = static_cast<platform::DWORD>(*parse_unsigned(args.id, 32));
  // kWritableTypes.at cannot throw for a --type that passed IsMember over the same map.
  if (!source->report(kWritableTypes.at(args.type), 0, id, strings)) {
    return ctx.fail("cannot write the entry: " + describe_log_error());
  }
  return 0;
}

int run_clear(const std::string& name, Context& ctx) {
  const auto log = known_log(name, ctx);
  if (!log) return kExitFailure;
  // known_log supplies the canonical spelling, so "application" clears Application.
  if (!ev::clear(*log)) return ctx.fail("cannot clear the " + *log + " log: " + describe_log_error());
  return 0;
}

}  // namespace

// Each command's arguments live in a shared_ptr captured by its runner, so they stay alive after
// registration and are read once parsing has filled them.
void add_log_commands(CLI::App& app, Runner& chosen) {
  CLI::App* log_app = app.add_subcommand("log", "the event logs");
  // `log` alone is refused; exactly one of query, write or clear must follow.
  log_app->require_subcommand(1);
  const std::string log_help = "log name (default " + std::string(ev::kApplicationLog) + ")";

  auto query = std::make_shared<QueryArgs>();
  CLI::App* sub = add_subcommand(*log_app, "query", "print entries, oldest first", chosen,
                                 [query](Context& ctx) { return run_query(*query, ctx); });
  sub->add_option("--log", query->log, log_help);
  sub->add_option("--source", query->source, "only entries of this source");
  sub->add_option("--tail", query->tail, "only the last N entries")->check(kNonNegativeInt);
  sub->add_flag("--follow", query->follow,
                "keep printing new entries as they arrive until interrupted (Ctrl-C); with --json one entry a line");

  auto write = std::make_shared<WriteArgs>();
  sub = add_subcommand(*log_app, "write", "report one entry to the Application log", chosen,
                       [write](Context& ctx) { return run_write(*write, ctx); });
  sub->add_option("--source", write->source, "event source name")->required();
  sub->add_option("--id", write->id, "event id, decimal or 0x hex")->required()->check(integer_check(32));
  sub->add_option("--type", write->type, "error, warning or information")
      ->required()
      ->check(CLI::IsMember(kWritableTypes));
  sub->add_option("text", write->words, "words joined by spaces into the one insertion string");

  // clear's only argument is the log name, held in a shared string that starts as the Application
  // log.
  auto clear = std::make_shared<std::string>(ev::kApplicationLog);
  sub = add_subcommand(*log_app, "clear", "remove every entry of a log", chosen,
                       [clear](Context& ctx) { return run_clear(*clear, ctx); });
  sub->add_option("--log", *clear, log_help);
}

}  // namespace tool
