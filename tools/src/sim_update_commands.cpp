/*
 * Adds "sim update set" and "sim update show" for the simulated update source that the update
 * search queries. set builds an UpdateSource from the option texts and saves it. Option validators
 * run the same parsers, parse_update, parse_failure_code and parse_step, so that run_set can
 * dereference their results without further checks. show loads the saved source and the log of
 * searches made and prints them as text or as JSON.
 */
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/update_search.h"
#include "tool/json_writer.h"
#include "tool/reg_value.h"
#include "tool/sim_commands.h"

namespace tool {
namespace {

namespace updates = platform::updates;
namespace com = platform::com;
namespace cp = platform::codepage;

// Help text for the repeatable --update option; each occurrence adds one pending update, kept in
// the order given.
constexpr char kBehaviourHelp[] =
    "BEHAVIOUR[:TITLE], BEHAVIOUR a reboot behaviour (0 never, 1 always, 2 can request; any 32-bit number) or "
    "no-item, no-installation-behavior, no-reboot-behavior; repeat for each pending update, in order";

// "BEHAVIOUR[:TITLE]" as the --update option takes it.
std::optional<updates::SimulatedUpdate> parse_update(const std::string& text) {
  // Without a colon, find returns npos, substr(0, npos) takes the whole text as the behaviour, and
  // the title stays empty. "2:Security fix" gives the behaviour "2" and the title "Security fix".
  const auto colon = text.find(':');
  const std::string behaviour = text.substr(0, colon);
  updates::SimulatedUpdate update;
  if (colon != std::string::npos) update.title = text.substr(colon + 1);
  // A title containing a CR or LF is rejected so that the title stays on one line.
  if (update.title.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  // A behaviour that parse_readable maps to kYes is not kept as a readable state; it falls through
  // to the integer branch, where it must parse as a number.
  if (const auto readable = updates::parse_readable(behaviour); readable && *readable != updates::Readable::kYes) {
    update.readable = *readable;
  } else if (const auto reboot = parse_integer(behaviour, 32)) {
    // The uint32 cast keeps the low 32 bits and the int32 cast reinterprets them, so a parsed
    // 4294967295 is stored as -1.
    update.reboot_behavior = static_cast<std::int32_t>(static_cast<std::uint32_t>(*reboot));
  } else {
    return std::nullopt;
  }
  return update;
}

// A failure result code: 32 bits with the top bit set.
std::optional<com::HRESULT> parse_failure_code(const std::string& text) {
  const auto code = parse_integer(text, 32);
  if (!code) return std::nullopt;
  const auto hr = static_cast<com::HRESULT>(static_cast<std::uint32_t>(*code));
  // Only codes that com::failed accepts pass: 0x80004005 is accepted, while 0x00000001 is
  // rejected.
  if (!com::failed(hr)) return std::nullopt;
  return hr;
}

std::string hresult_text(com::HRESULT code) {
  // "0x" plus eight hex digits plus the terminator needs 11 bytes, so 16 bytes always holds the
  // text.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string behaviour_text(const updates::SimulatedUpdate& update) {
  // A readable update is shown by its numeric reboot behaviour; any other state is shown by its
  // readable name.
  if (update.readable == updates::Readable::kYes) return std::to_string(update.reboot_behavior);
  return std::string(updates::readable_name(update.readable));
}

struct SetArgs {
  platform::DWORD search_ms = 0;
  std::optional<std::string> fail_step;
  std::optional<std::string> fail_code;
  std::vector<std::string> updates;
};

int run_set(const SetArgs& args, Context& ctx) {
  updates::UpdateSource source;
  source.search_ms = args.search_ms;
  if (args.fail_step) {
    // The --fail validator has already accepted the step text, so parse_step yields a value here.
    // Without --code the failure code is com::kEFail, and --code is accepted only together with
    // --fail.
    source.failure = updates::Failure{*updates::parse_step(*args.fail_step),
                                      args.fail_code ? *parse_failure_code(*args.fail_code) : com::kEFail};
  }
  // Each text already passed the --update validator, so parse_update yields a value here as well.
  for (const auto& text : args.updates) source.updates.push_back(*parse_update(text));
  const platform::DWORD rc = updates::save_update_source(source);
  if (rc != platform::kErrorSuccess) return ctx.fail("cannot write the update source: " + describe_error(rc));
  return 0;
}

void print_source(std::ostream& out, const updates::UpdateSource& source,
                  const std::vector<updates::SearchRecord>& searches) {
  out << "search takes " << source.search_ms << " ms\n";
  if (source.failure) {
    out << "fails at " << updates::step_name(source.failure->step) << " with " << hresult_text(source.failure->code)
        << '\n';
  }
  out << source.updates.size() << " pending update(s)\n";
  for (const auto& update : source.updates) {
    // Two spaces separate the behaviour from the title only when there is a title, so a line never
    // ends with stray spaces.
    out << "  " << behaviour_text(update) << (update.title.empty() ? "" : "  ") << update.title << '\n';
  }
  out << searches.size() << " search(es) made\n";
}

void write_source_json(JsonWriter& json, const updates::UpdateSource& source,
                       const std::vector<updates::SearchRecord>& searches) {
  json.begin_object();
  json.key("search_ms").number(source.search_ms);
  if (source.failure) {
    json.key("failure").begin_object();
    json.key("step").string(std::string(updates::step_name(source.failure->step)));
    json.key("code").string(hresult_text(source.failure->code));
    json.end_object();
  }
  json.key("updates").begin_array();
  for (const auto& update : source.updates) {
    json.begin_object();
    json.key("readable").string(std::string(updates::readable_name(update.readable)));
    // reboot_behavior is written only for readable updates, matching behaviour_text; for the other
    // states, "readable" alone names the state.
    if (update.readable == updates::Readable::kYes) json.key("reboot_behavior").number(update.reboot_behavior);
    json.key("title").string(update.title);
    json.end_object();
  }
  json.end_array();
  json.key("searches").begin_array();
  for (const auto& search : searches) {
    json.begin_object();
    json.key("began_ms").number(search.began_ms);
    json.key("criteria").string(cp::wide_to_utf8(search.criteria));
    json.end_object();
  }
  json.end_array().end_object();
}

int run_show(Context& ctx) {
  updates::UpdateSource source;
  std::string error;
  // The loader fills error with its own message, and that message is reported unchanged.
  if (updates::load_update_source(source, error) != platform::kErrorSuccess) return ctx.fail(error);
  const auto searches = updates::load_search_log();
  if (!ctx.json) {
    print_source(ctx.out, source, searches);
    return 0;
  }
  JsonWriter json(ctx.out);
  write_source_json(json, source, searches);
  ctx.out << '\n';
  return 0;
}

}  // namespace

void add_sim_update_commands(CLI::App& sim, Runner& chosen) {
  CLI::App* update = sim.add_subcommand("update", "the update source the update search asks (hardware/updates.txt)");
  update->require_subcommand(1);

  // The struct behind the shared_ptr outlives this function; the option bindings fill it, and the
  // run lambda reads it.
  auto set = std::make_shared<SetArgs>();
  CLI::App* sub = add_subcommand(*update, "set", "replace the update source: pending updates, a failure, a search time",
                                 chosen, [set](Context& ctx) { return run_set(*set, ctx); });
  // The upper bound is one below platform::kInfinite, so --search-ms can never give that value.
  sub->add_option("--search-ms", set->search_ms, "how long each search takes, appliance milliseconds (default 0)")
      ->check(CLI::Range(0u, platform::kInfinite - 1));
  auto* fail = sub->add_option("--fail", set->fail_step, "the step that fails: session, searcher, search, updates, count")
                   ->check(CLI::Validator(
                       [](std::string& text) -> std::string {
                         return updates::parse_step(text) ? "" : "\"" + text + "\" is not a step";
                       },
                       "STEP"));
  // needs(fail) rejects --code without --fail. The validator accepts only texts that
  // parse_failure_code turns into a failure code.
  sub->add_option("--code", set->fail_code, "the failing step's result code (default 0x80004005)")
      ->needs(fail)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return parse_failure_code(text) ? "" : "\"" + text + "\" is not a 32-bit failure code (top bit set)";
          },
          "HRESULT"));
  sub->add_option("--update", set->updates, kBehaviourHelp)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return parse_update(text) ? "" : "\"" + text + "\" is not BEHAVIOUR[:TITLE] on one line";
          },
          "BEHAVIOUR[:TITLE]"));

  add_subcommand(*update, "show", "print the update source and how many searches it answered", chosen, run_show);
}

}  // namespace tool
