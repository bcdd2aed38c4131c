/*
 * Makes a unique directory with mkdtemp, sets it up as a machine root and points the platform at
 * it. The destructor closes the registry and event log stores before deleting the tree.
 */
#include "temp_machine.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/app.h"
#include "platform/eventlog.h"
#include "platform/registry.h"

namespace testing_support {

TempMachine::TempMachine() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "appliance-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  if (auto problem = platform::app::make_machine_root(root_, false)) throw std::runtime_error(*problem);
  platform::app::set_machine_root(root_);
}

TempMachine::~TempMachine() {
  platform::registry::close_store();
  platform::eventlog::close_store();
  std::error_code ec;
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path bin_dir() {
  return APPLIANCE_BIN_DIR;
}

}  // namespace testing_support
