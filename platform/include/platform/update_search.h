#pragma once
// The update search in the COM layer's style (session -> searcher -> synchronous search -> update
// collection -> installation behaviour -> reboot behaviour), answered by the simulated update source
// hardware/updates.txt, whose format and search log live here too. A source file that does not
// parse makes every step that reads it fail with kEFail.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/types.h"

namespace platform::com {

inline constexpr HRESULT kEFail = hresult(0x80004005);
inline constexpr HRESULT kEInvalidArg = hresult(0x80070057);
inline constexpr HRESULT kWuEInvalidCriteria = hresult(0x80240032);

// The only criteria the update source answers: the software updates not yet installed.
inline constexpr std::wstring_view kPendingSoftwareCriteria = L"Type='Software' and IsInstalled=0";

// Reboot behaviours as the update source states them; a source may state any other number.
inline constexpr std::int32_t kRebootNeverReboots = 0;
inline constexpr std::int32_t kRebootAlwaysRequiresReboot = 1;
inline constexpr std::int32_t kRebootCanRequestReboot = 2;

class InstallationBehavior {
 public:
  // Nothing: the reboot behaviour cannot be read.
  explicit InstallationBehavior(std::optional<std::int32_t> reboot_behavior) : reboot_behavior_(reboot_behavior) {}
  // kSOk with the behaviour, or kEFail.
  HRESULT get_reboot_behavior(std::int32_t& out) const;

 private:
  std::optional<std::int32_t> reboot_behavior_;
};

struct FoundUpdate;

class Update {
 public:
  explicit Update(std::shared_ptr<const FoundUpdate> found) : found_(std::move(found)) {}
  // kSOk, or kEFail when the update's installation behaviour cannot be read.
  HRESULT get_installation_behavior(std::unique_ptr<InstallationBehavior>& out) const;
  std::wstring title() const;

 private:
  std::shared_ptr<const FoundUpdate> found_;
};

// What one search found, handed out by index from 0.
class UpdateCollection {
 public:
  UpdateCollection(std::vector<std::shared_ptr<const FoundUpdate>> updates, HRESULT count_result)
      : updates_(std::move(updates)), count_result_(count_result) {}
  // kSOk with the number of updates, or the failure the source holds for this step.
  HRESULT get_count(std::int32_t& out) const;
  // kEInvalidArg outside 0..count-1; kEFail for an update that cannot be read.
  HRESULT get_item(std::int32_t index, std::unique_ptr<Update>& out) const;

 private:
  std::vector<std::shared_ptr<const FoundUpdate>> updates_;
  HRESULT count_result_;
};

class SearchResult {
 public:
  SearchResult(std::unique_ptr<UpdateCollection> updates, HRESULT updates_result)
      : updates_(std::move(updates)), updates_result_(updates_result) {}
  // kSOk with the found updates (a fresh copy each call), or the failure the source holds.
  HRESULT get_updates(std::unique_ptr<UpdateCollection>& out) const;

 private:
  std::unique_ptr<UpdateCollection> updates_;
  HRESULT updates_result_;
};

class UpdateSearcher {
 public:
  // Searches the update source as it is now and blocks for the source's search time (appliance
  // time) before answering. Criteria other than kPendingSoftwareCriteria give kWuEInvalidCriteria;
  // every other search is logged when it begins.
  HRESULT search(std::wstring_view criteria, std::unique_ptr<SearchResult>& out);
};

class UpdateSession {
 public:
  HRESULT create_update_searcher(std::unique_ptr<UpdateSearcher>& out);
};

// Creates a session; kCoENotInitialized when COM is not initialised on the calling thread, or the
// failure the update source holds for this step.
HRESULT create_update_session(std::unique_ptr<UpdateSession>& out);

}  // namespace platform::com

namespace platform::updates {

// The steps of a search that the update source can make fail.
enum class Step { kSession, kSearcher, kSearch, kUpdates, kCount };

// How reading one pending update goes.
enum class Readable {
  kYes,                     // its reboot behaviour is read
  kNoItem,                  // the collection cannot hand it out
  kNoInstallationBehavior,  // its installation behaviour cannot be read
  kNoRebootBehavior,        // its reboot behaviour cannot be read
};

struct SimulatedUpdate {
  Readable readable = Readable::kYes;
  std::int32_t reboot_behavior = com::kRebootNeverReboots;  // with kYes only
  std::string title;                                        // UTF-8, one line, may be empty
  bool operator==(const SimulatedUpdate&) const = default;
};

struct Failure {
  Step step = Step::kSearch;
  com::HRESULT code = com::kEFail;
  bool operator==(const Failure&) const = default;
};

struct UpdateSource {
  DWORD search_ms = 0;  // how long a search takes, appliance milliseconds
  std::optional<Failure> failure;
  std::vector<SimulatedUpdate> updates;  // the pending software updates, in the order found
  bool operator==(const UpdateSource&) const = default;
};

// The names the format and the tool use for steps and readability ("session", "no-item", ...).
std::string_view step_name(Step step);
std::optional<Step> parse_step(std::string_view name);
std::string_view readable_name(Readable readable);
std::optional<Readable> parse_readable(std::string_view name);

std::filesystem::path update_source_file();
std::filesystem::path search_log_file();

std::string format_update_source(const UpdateSource& source);
// Nothing, with the line at fault in `error`, when `text` does not parse.
std::optional<UpdateSource> parse_update_source(std::string_view text, std::string& error);

// No file is a source without pending updates (kErrorSuccess); a file that does not parse gives
// kErrorInvalidParameter with the file and the reason in `error`. A system error code.
DWORD load_update_source(UpdateSource& out, std::string& error);
// Replaces the file whole, so a search never reads half of it. A title with a line break gives
// kErrorInvalidParameter. A system error code.
DWORD save_update_source(const UpdateSource& source);

// One search the source answered: when it began (appliance wall time, milliseconds since 1970)
// and its criteria.
struct SearchRecord {
  std::int64_t began_ms = 0;
  std::wstring criteria;
};

// Every search logged in hardware/update-searches.log, oldest first; lines that do not parse are skipped.
std::vector<SearchRecord> load_search_log();

}  // namespace platform::updates
