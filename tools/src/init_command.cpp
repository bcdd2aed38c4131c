/*
 * Builds the `init` subcommand, which makes the folder a machine root and then fills it in.
 * run_init first lays down the folders: the root itself, its run, logs and hardware folders, and a
 * host folder for C:\Windows\SysWOW64 on a mapped C: drive. Next come the stores: it creates the
 * standard keys and checks the registry and event-log stores. Last, it imports the chosen
 * profile's .reg file and, for the demo profile, calls lay_down_demo_devices. Each step stops the
 * run at its first nonzero code and passes that code on. The options are parsed into a shared
 * InitArgs that the runner lambda reads when the command runs.
 */
#include "tool/init_command.h"

#include <memory>
#include <system_error>

#include "platform/app.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tool/demo_profile.h"
#include "tool/reg_commands.h"
#include "tool/reg_path.h"
#include "tool/reg_store.h"

namespace tool {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Keys every installed system has, whatever is installed on it.
constexpr const wchar_t* kStandardKeys[] = {
    L"SOFTWARE",
    L"SOFTWARE\\Wow6432Node",
    L"SYSTEM\\CurrentControlSet\\Services",
};

// Folders created below the machine root on every init.
constexpr const char* kMachineDirs[] = {"run", "logs", "hardware"};

// Uses the error_code overload so a failure becomes a message through ctx.fail instead of an
// exception; a folder that already exists is no error, which keeps init repeatable.
int make_directories(const fs::path& dir, Context& ctx) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ctx.fail("cannot create " + dir.string() + ": " + ec.message());
  return 0;
}

// `force` goes to make_machine_root, which yields a problem text when the folder cannot become a
// root. C: must be ensured before map_path can turn the Windows path into a host folder, and a
// missing mapping is reported against the root's dosdevices folder.
int lay_down_folders(bool force, Context& ctx) {
  const fs::path& root = platform::app::machine_root();
  if (auto problem = platform::app::make_machine_root(root, force)) return ctx.fail(*problem);
  for (const char* dir : kMachineDirs) {
    if (int rc = make_directories(root / dir, ctx)) return rc;
  }
  platform::files::ensure_drive_c();
  auto system_dir = platform::files::map_path(L"C:\\Windows\\SysWOW64");
  if (!system_dir) return ctx.fail("cannot map drive C: under " + (root / "dosdevices").string());
  return make_directories(*system_dir, ctx);
}

// The system's text for `rc` and, for a failure in a store file, the file and SQLite's reason.
std::string describe_store_error(platform::DWORD rc, const std::string& failure) {
  return describe_error(rc) + (failure.empty() ? "" : "; " + failure);
}

// Makes the stores when missing, then checks every page of both (an init over a damaged machine
// says so instead of building on it).
int lay_down_stores(Context& ctx) {
  // create_key opens a key that already exists, so running init again leaves these keys as they
  // are.
  for (const wchar_t* path : kStandardKeys) {
    reg::Key key;
    if (platform::DWORD rc =
            reg::create_key(reg::Root::kLocalMachine, path, reg::kKeyAllAccess | kStoredView, key, nullptr)) {
      return ctx.fail("cannot create " + display_key_path(path) + ": " + describe_store_error(rc, reg::store_failure()));
    }
  }
  if (platform::DWORD rc = reg::verify_store()) {
    return ctx.fail("the registry store is unusable: " + describe_store_error(rc, reg::store_failure()));
  }
  namespace ev = platform::eventlog;
  // The Application log reader is opened before the page check; either one failing is reported
  // with last_error's text plus any store-file reason.
  if (!ev::LogReader::open(ev::kApplicationLog) || !ev::verify_store()) {
    return ctx.fail("the event log store is unusable: " +
                    describe_store_error(platform::last_error(), ev::store_failure()));
  }
  return 0;
}

struct InitArgs {
  std::string profile = "empty";
  bool force = false;
};

// Order matters: the stores must exist before the profile's keys are imported into them. For
// profile "demo" the file read is profiles_dir()/demo.reg, and lay_down_demo_devices runs after
// it.
int run_init(const InitArgs& args, Context& ctx) {
  const std::string& profile = args.profile;
  if (int rc = lay_down_folders(args.force, ctx)) return rc;
  if (int rc = lay_down_stores(ctx)) return rc;
  if (int rc = import_reg_file(profiles_dir() / (profile + ".reg"), ctx)) return rc;
  return profile == "demo" ? lay_down_demo_devices(ctx) : 0;
}

}  // namespace

// APPLIANCE_TESTBED_DIR is a preprocessor macro; the profiles live in its profiles subfolder.
fs::path profiles_dir() { return fs::path(APPLIANCE_TESTBED_DIR) / "profiles"; }

// The shared InitArgs outlives this function: CLI parsing fills it, and the runner lambda reads
// that same object later.
void add_init_command(CLI::App& app, Runner& chosen) {
  auto args = std::make_shared<InitArgs>();
  CLI::App* sub = add_subcommand(
      app, "init",
      "make the folder a machine root and lay down its folders, registry and event-log stores, the standard "
      "keys and a profile's keys (idempotent); a folder that is neither empty nor a machine root is refused",
      chosen, [args](Context& ctx) { return run_init(*args, ctx); });
  // IsMember limits --profile to the two names whose .reg files are looked for under profiles_dir.
  sub->add_option("--profile", args->profile,
                  "empty (default) or demo; imported from " + profiles_dir().string() + "/<profile>.reg")
      ->check(CLI::IsMember({"empty", "demo"}));
  sub->add_flag("--force", args->force, "make a folder that holds other files a machine root all the same");
}

}  // namespace tool
