// Loading libraries by name over the machine's folders, resolving exports, unloading.
#include "platform/modules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/types.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
namespace modules = platform::modules;

// Each test gets drive C and an empty SysWOW64 folder; windows_ and syswow64_ are the on-disk
// folders that C:\Windows and C:\Windows\SysWOW64 resolve to.
class Modules : public testing::Test {
 protected:
  void SetUp() override {
    platform::files::ensure_drive_c();
    fs::create_directories(syswow64_);
  }

  static void touch(const fs::path& file) { std::ofstream(file) << "x"; }

  testing_support::TempMachine machine_;
  // This is valid only because machine_ is declared first, and members are built in declaration
  // order.
  fs::path windows_ = machine_.root() / "drive_c" / "Windows";
  fs::path syswow64_ = windows_ / "SysWOW64";
};

// Restores the current folder and PATH, and removes a file left in the program's folder.
struct ProcessStateGuard {
  fs::path cwd = fs::current_path();
  // getenv returns null when PATH is unset, so that case is stored as an empty string.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Set by the test to the file it writes beside the test binary, which lies outside the temporary
  // machine.
  fs::path stray;
  ~ProcessStateGuard() {
    fs::current_path(cwd);
    ::setenv("PATH", path.c_str(), 1);
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the test has already removed
    // the file, which is the normal case.
    if (!stray.empty()) fs::remove(stray, ec);
  }
};

TEST_F(Modules, SearchesProgramFolderThenSysWow64ThenWindowsThenCurrentFolderThenPath) {
  ProcessStateGuard guard;
  // Adding the pid keeps test processes running side by side from sharing a file name in the
  // common program folder.
  const std::string stem = "modprobe-" + std::to_string(::getpid());
  // The program folder is the folder of the running test binary.
  const fs::path program_folder = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path cwd = machine_.root() / "cwd";
  const fs::path on_path = machine_.root() / "on-path";
  fs::create_directories(cwd);
  fs::create_directories(on_path);
  fs::current_path(cwd);
  ::setenv("PATH", ("/nonexistent::" + on_path.string() + ":" + guard.path).c_str(), 1);

  // Each folder spells the name its own way; the lookup uses yet another.
  const std::vector<fs::path> expected = {program_folder / (stem + ".dll"), syswow64_ / (stem + ".Dll"),
                                          windows_ / (stem + ".DLL"), cwd / (stem + ".dLL"),
                                          on_path / (stem + ".dll")};
  guard.stray = expected[0];
  for (const auto& file : expected) touch(file);

  // The looked-up name is lowercased, then given a capital M and a .DlL extension, for example
  // Modprobe-1234.DlL, a spelling that none of the five files uses.
  std::wstring name = platform::codepage::utf8_to_wide(stem);
  platform::codepage::lower_wide_in_place(name);
  name[0] = L'M';
  name += L".DlL";
  // Each pass deletes the file it found, so the next lookup must fall through to the next folder;
  // the order of expected is therefore the search order being asserted.
  for (const auto& file : expected) {
    const auto found = modules::find_library(name);
    ASSERT_TRUE(found) << file;
    EXPECT_TRUE(fs::equivalent(*found, file)) << *found << " instead of " << file;
    fs::remove(file);
  }
  // With all five files gone the search finds nothing, and load_library sets kErrorModNotFound.
  EXPECT_FALSE(modules::find_library(name));
  platform::set_last_error(0);
  EXPECT_FALSE(modules::load_library(name));
  EXPECT_EQ(platform::last_error(), platform::kErrorModNotFound);
}

TEST_F(Modules, LoadsResolvesAndUnloads) {
  // The library is copied under a mixed-case name and loaded under an upper-case one.
  fs::copy_file(IOCT_PARTIAL_PATH, syswow64_ / "Board-Probe.so");

  modules::Module module = modules::load_library(L"BOARD-PROBE.SO");
  ASSERT_TRUE(module);
  auto read_port = modules::get_proc_address<unsigned char (*)(int)>(module, "ReadPort");
  ASSERT_NE(read_port, nullptr);
  EXPECT_EQ(read_port(0x0A02), 0x5A);

  platform::set_last_error(0);
  EXPECT_EQ(modules::get_proc_address(module, "LPC_Read_System_Temperature"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorProcNotFound);

  // free_library clears the handle, so a second free and any later lookup through it fail with
  // kErrorInvalidHandle.
  EXPECT_TRUE(modules::free_library(module));
  EXPECT_FALSE(module);
  EXPECT_FALSE(modules::free_library(module));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  EXPECT_EQ(modules::get_proc_address(module, "ReadPort"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);

  // A name with a path is loaded from that path only, in Windows or native form.
  EXPECT_TRUE(modules::load_library(L"c:\\windows\\syswow64\\board-probe.so"));
  EXPECT_TRUE(modules::load_library(platform::codepage::utf8_to_wide(IOCT_PARTIAL_PATH)));
}

TEST_F(Modules, NotFoundOrNotLoadableIs126) {
  fs::copy_file(IOCT_PARTIAL_PATH, syswow64_ / "probe.so");
  touch(syswow64_ / "not-a-library.dll");
  // The names are a Windows path to the wrong folder, a relative path with a folder, a missing
  // file, a file that is not a library, and an empty name; all of them give the same error.
  for (const wchar_t* name : {L"C:\\Windows\\probe.so", L"sub\\probe.so", L"absent.dll", L"not-a-library.dll", L""}) {
    platform::set_last_error(0);
    EXPECT_FALSE(modules::load_library(name)) << platform::codepage::wide_to_utf8(name);
    EXPECT_EQ(platform::last_error(), platform::kErrorModNotFound) << platform::codepage::wide_to_utf8(name);
  }
}

}  // namespace
