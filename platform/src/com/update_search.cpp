// The update search over the simulated update source: each step reads the source as it is when
// the step runs; a search takes the source's search time and keeps what it found.
#include <chrono>
#include <string>

#include "files/machine_file.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/update_search.h"

namespace platform::com {

struct FoundUpdate {
  updates::SimulatedUpdate update;
};

namespace {

// The source's failure for `step`, kSOk when it has none there.
HRESULT step_result(const updates::UpdateSource& source, updates::Step step) {
  return source.failure && source.failure->step == step ? source.failure->code : kSOk;
}

// The same for the source as it is now; kEFail when it does not parse.
HRESULT current_step_result(updates::Step step) {
  updates::UpdateSource source;
  std::string error;
  if (updates::load_update_source(source, error) != kErrorSuccess) return kEFail;
  return step_result(source, step);
}

void log_search(std::wstring_view criteria) {
  const auto began = std::chrono::duration_cast<std::chrono::milliseconds>(time::now().time_since_epoch()).count();
  // The log is for observers; the search runs whether or not it could be recorded.
  append_machine_line(updates::search_log_file(), std::to_string(began) + '\t' + codepage::wide_to_utf8(criteria));
}

}  // namespace

HRESULT InstallationBehavior::get_reboot_behavior(std::int32_t& out) const {
  if (!reboot_behavior_) return kEFail;
  out = *reboot_behavior_;
  return kSOk;
}

HRESULT Update::get_installation_behavior(std::unique_ptr<InstallationBehavior>& out) const {
  const auto& update = found_->update;
  if (update.readable == updates::Readable::kNoInstallationBehavior) return kEFail;
  std::optional<std::int32_t> reboot;
  if (update.readable != updates::Readable::kNoRebootBehavior) reboot = update.reboot_behavior;
  out = std::make_unique<InstallationBehavior>(reboot);
  return kSOk;
}

std::wstring Update::title() const { return codepage::utf8_to_wide(found_->update.title); }

HRESULT UpdateCollection::get_count(std::int32_t& out) const {
  if (failed(count_result_)) return count_result_;
  out = static_cast<std::int32_t>(updates_.size());
  return kSOk;
}

HRESULT UpdateCollection::get_item(std::int32_t index, std::unique_ptr<Update>& out) const {
  if (index < 0 || static_cast<std::size_t>(index) >= updates_.size()) return kEInvalidArg;
  const auto& found = updates_[static_cast<std::size_t>(index)];
  if (found->update.readable == updates::Readable::kNoItem) return kEFail;
  out = std::make_unique<Update>(found);
  return kSOk;
}

HRESULT SearchResult::get_updates(std::unique_ptr<UpdateCollection>& out) const {
  if (failed(updates_result_)) return updates_result_;
  out = std::make_unique<UpdateCollection>(*updates_);
  return kSOk;
}

HRESULT UpdateSearcher::search(std::wstring_view criteria, std::unique_ptr<SearchResult>& out) {
  if (criteria != kPendingSoftwareCriteria) return kWuEInvalidCriteria;
  log_search(criteria);
  updates::UpdateSource source;
  std::string error;
  if (updates::load_update_source(source, error) != kErrorSuccess) return kEFail;
  time::sleep_ms(source.search_ms);
  if (const HRESULT hr = step_result(source, updates::Step::kSearch); failed(hr)) return hr;

  std::vector<std::shared_ptr<const FoundUpdate>> found;
  found.reserve(source.updates.size());
  for (auto& update : source.updates) found.push_back(std::make_shared<const FoundUpdate>(FoundUpdate{std::move(update)}));
  auto collection = std::make_unique<UpdateCollection>(std::move(found), step_result(source, updates::Step::kCount));
  out = std::make_unique<SearchResult>(std::move(collection), step_result(source, updates::Step::kUpdates));
  return kSOk;
}

HRESULT UpdateSession::create_update_searcher(std::unique_ptr<UpdateSearcher>& out) {
  if (const HRESULT hr = current_step_result(updates::Step::kSearcher); failed(hr)) return hr;
  out = std::make_unique<UpdateSearcher>();
  return kSOk;
}

HRESULT create_update_session(std::unique_ptr<UpdateSession>& out) {
  if (initialize_count() == 0) return kCoENotInitialized;
  if (const HRESULT hr = current_step_result(updates::Step::kSession); failed(hr)) return hr;
  out = std::make_unique<UpdateSession>();
  return kSOk;
}

}  // namespace platform::com
