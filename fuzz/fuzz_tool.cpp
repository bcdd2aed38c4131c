// The `appliance` tool's command line: the input, cut at each NUL, is the argument vector, run on a
// throwaway machine root (on tmpfs where there is one). The root is always given explicitly and the
// fuzzed arguments cannot name another one, nor a path outside the working folder, which is the
// root while the tool runs; commands that run until interrupted are left out.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/app.h"
#include "tool/tool.h"

namespace fs = std::filesystem;
using fuzz::check;

namespace {

constexpr std::size_t kMaxArguments = 8;

class ThrowawayRoot {
 public:
  ThrowawayRoot() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "fuzz-tool-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
    std::ostringstream out;
    std::ostringstream err;
    check(tool::run_tool({"init", "--root", path_.string()}, out, err) == 0);
  }
  ~ThrowawayRoot() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ThrowawayRoot(const ThrowawayRoot&) = delete;
  ThrowawayRoot& operator=(const ThrowawayRoot&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The working folder for one run, given back afterwards: libFuzzer writes its logs and findings
// relative to the folder it started in.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path previous_;
};

const ThrowawayRoot& root() {
  static const ThrowawayRoot instance;
  return instance;
}

bool allowed(const std::string& argument) {
  if (argument.find('/') != std::string::npos) return false;  // no path outside the working folder
  if (argument.find("root") != std::string::npos || argument.rfind("--r", 0) == 0) return false;
  // The service manager, the mail sender and --follow run until interrupted.
  return argument != "daemon" && argument != "serve" && argument.find("follow") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("APPLIANCE_ROOT");
  root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = fuzz::pieces(fuzz::text_of(data, size), kMaxArguments);
  for (const auto& argument : args) {
    if (!allowed(argument)) return -1;  // not kept in the corpus
  }
  args.insert(args.end(), {"--root", root().path().string()});
  std::ostringstream out;
  std::ostringstream err;
  const WorkingFolder inside(root().path());
  const int rc = tool::run_tool(std::move(args), out, err);
  check(rc == 0 || rc == 1 || rc == 2);
  // Whatever ran, the machine is still the throwaway one.
  check(platform::app::machine_root() == root().path());
  return 0;
}
