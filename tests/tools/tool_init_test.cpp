// `appliance init` against a temporary machine.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/eventlog.h"
#include "platform/registry.h"
#include "store_files.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Adds to ToolTest a check that opens HKLM keys directly through the platform registry library, so
// tests can see what init laid down without asking the tool.
class InitTool : public tool_testing::ToolTest {
 protected:
  // Opens the key read-only in the given view, 64-bit unless told otherwise, and reports only
  // whether the open succeeded; any error, not only a missing key, reads as false.
  bool key_exists(std::wstring_view path, platform::DWORD view = reg::kKeyWow64_64Key) {
    reg::Key key;
    return reg::open_key(reg::Root::kLocalMachine, path, reg::kKeyRead | view, key) == platform::kErrorSuccess;
  }
};

// Keys that init creates with or without a profile; the tests check them in the 64-bit view.
const std::wstring kStandardKeys[] = {L"SOFTWARE", L"SOFTWARE\\Wow6432Node", L"SYSTEM\\CurrentControlSet\\Services"};

// Keys that only the demo profile adds; all but the first are opened by their literal Wow6432Node
// path in the 64-bit view.
const std::wstring kDemoKeys[] = {
    L"SOFTWARE\\ORVIKA\\NAS",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\Vorlane",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\VIZIDE\\Config",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\Wendrick",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\Oskabel",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\DISKCAPA",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\TEMPCHK",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\OEMSETTINGS",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\Marrowick",
    L"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\WebUIConfig",
};

TEST_F(InitTool, DemoProfileLaysDownTheMakerTree) {
  // The machine under test is a subdirectory of the fixture's root, passed by --root because
  // run_bare is used here.
  const fs::path root = machine_.root() / "machine";
  for (int round = 0; round < 2; ++round) {  // a second init changes nothing and succeeds
    auto result = run_bare({"--root", root.string(), "init", "--profile", "demo"});
    // The rc check sits inside the loop, so a failing second pass reports its own error output.
    ASSERT_EQ(result.rc, 0) << result.err;
  }
  // Both stores, the working directories and a SysWOW64 path under drive_c must exist after init.
  for (const char* entry : {"registry.db", "eventlog.db", "run", "logs", "hardware", "drive_c/Windows/SysWOW64"}) {
    EXPECT_TRUE(fs::exists(root / entry)) << entry;
  }
  EXPECT_TRUE(fs::is_symlink(root / "dosdevices" / "c:"));
  // A relative target, resolved from dosdevices, so c: reaches drive_c wherever the machine root
  // lies.
  EXPECT_EQ(fs::read_symlink(root / "dosdevices" / "c:"), fs::path("../drive_c"));

  for (const auto& key : kStandardKeys) EXPECT_TRUE(key_exists(key));
  for (const auto& key : kDemoKeys) EXPECT_TRUE(key_exists(key));
  // Opened through the 32-bit view, the same path would land under Wow6432Node, where the probe
  // must not have been written.
  EXPECT_FALSE(key_exists(L"SOFTWARE\\ORVIKA\\NAS", reg::kKeyWow64_32Key)) << "the maker probe is 64-bit only";

  auto model = run_bare(
      {"--root", root.string(), "--json", "reg", "query", "SOFTWARE\\Wow6432Node\\ORVIKA\\Vorlane", "ModelInfo"});
  // 2097160 is 0x200008; the match also fixes the JSON layout, type before data with no spaces
  // between.
  EXPECT_NE(model.out.find("\"type\":\"REG_DWORD\",\"data\":2097160"), std::string::npos) << model.out;
}

// init checks every page of the stores it finds: damage its own work would not meet is still reported.
TEST_F(InitTool, ADamagedStoreIsReportedWithItsFile) {
  // run supplies the fixture's root; this first init creates registry.db, which the direct
  // registry calls below open in this process.
  ASSERT_EQ(run({"init"}).rc, 0);
  // 64 KiB of value data grows the store by many pages, so the page damaged halfway through lies
  // well past the header.
  const std::vector<unsigned char> blob(64 * 1024, 0x5A);
  reg::Key key;
  ASSERT_EQ(reg::create_key(reg::Root::kLocalMachine, L"SOFTWARE\\Big", reg::kKeyAllAccess, key, nullptr), 0u);
  ASSERT_EQ(key.set_value(L"Blob", reg::kRegBinary, blob.data(), static_cast<platform::DWORD>(blob.size())), 0u);
  // Releases this process's hold on the store before its file is altered underneath it.
  reg::close_store();
  const fs::path file = machine_.root() / "registry.db";
  testing_support::damage_page(file, testing_support::page_count(file) / 2);
  auto result = run({"init"});
  // rc 1 is a runtime failure, not the 2 the tool gives for bad arguments.
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("the registry store is unusable: "), std::string::npos) << result.err;
  // The message must carry the store's full path followed by a colon and a reason.
  EXPECT_NE(result.err.find(file.string() + ": "), std::string::npos) << result.err;
}

TEST_F(InitTool, EmptyProfileHasOnlyTheStandardKeys) {
  auto result = run({"init"});
  ASSERT_EQ(result.rc, 0) << result.err;
  for (const auto& key : kStandardKeys) EXPECT_TRUE(key_exists(key));
  for (const auto& key : kDemoKeys) EXPECT_FALSE(key_exists(key));
  // Checking the maker's parent keys as well shows that nothing of the demo tree was created, not
  // only its leaves.
  EXPECT_FALSE(key_exists(L"SOFTWARE\\ORVIKA"));
  EXPECT_FALSE(key_exists(L"SOFTWARE\\Wow6432Node\\ORVIKA"));
}

}  // namespace
