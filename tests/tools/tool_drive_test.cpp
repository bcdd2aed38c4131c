// `appliance drive ...` against a temporary machine.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/drives.h"
#include "tool_runner.h"

namespace {

namespace drives = platform::drives;

class DriveTool : public tool_testing::ToolTest {
 protected:
  // Each test begins with init, which also makes drive C: exist; AddExisting depends on that.
  void SetUp() override { ASSERT_EQ(run({"init"}).rc, 0); }
};

TEST_F(DriveTool, ShapesDrivesThatTheMachineBackendReads) {
  // Letters are taken in either case, with or without a colon ("e:", "f").
  ASSERT_EQ(run({"drive", "add", "D", "--type", "cdrom", "--space-fails", "21"}).rc, 0);
  auto add = run({"drive", "add", "e:", "--total", "1000", "--free", "600", "--free-to-caller", "500"});
  ASSERT_EQ(add.rc, 0) << add.err;
  ASSERT_EQ(run({"drive", "add", "f", "--total", "50", "--free", "5"}).rc, 0);
  EXPECT_TRUE(std::filesystem::is_directory(machine_.root() / "drive_e"));

  auto access = drives::make_machine_access();
  // Bit n stands for letter 'A' + n: C is 0x4 from init, and D, E and F are 0x8, 0x10 and 0x20.
  EXPECT_EQ(access->logical_drives(), 0x4u | 0x8u | 0x10u | 0x20u);
  EXPECT_EQ(access->drive_type(L"D:\\"), drives::kDriveCdrom);
  drives::DiskSpace space;
  // The stored failure code 21 comes back as kErrorNotReady instead of space figures.
  EXPECT_EQ(access->disk_free_space(L"D:\\", space), platform::kErrorNotReady);
  ASSERT_EQ(access->disk_free_space(L"E:\\", space), platform::kErrorSuccess);
  // The order is free to the caller, total, then free: 500, 1000, 600.
  EXPECT_EQ(space, (drives::DiskSpace{500, 1000, 600}));
  ASSERT_EQ(access->disk_free_space(L"F:\\", space), platform::kErrorSuccess);
  // F: was given no --free-to-caller, so it takes its free figure, 5.
  EXPECT_EQ(space.free_bytes_to_caller, 5u) << "defaults to the free bytes";

  auto json = run({"drive", "list", "--json"});
  ASSERT_EQ(json.rc, 0) << json.err;
  EXPECT_NE(json.out.find("{\"letter\":\"D\",\"type\":\"cdrom\",\"target\":\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"space_error\":21}"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"free_to_caller\":500,\"total\":1000,\"total_free\":600,\"fixed_figures\":true}"),
            std::string::npos)
      << json.out;
  auto human = run({"drive", "list"});
  EXPECT_NE(human.out.find("E:  fixed  -> "), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("total 1000, free 600, free to caller 500 (fixed figures)\n"), std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("space query fails: The device is not ready. (error 21)\n"), std::string::npos) << human.out;

  // C: has no file of its own until one is set; then back to its own figures.
  ASSERT_EQ(run({"drive", "set", "C", "--type", "remote"}).rc, 0);
  // The access object made earlier sees the change, so it reads the machine on each call rather
  // than keeping a copy.
  EXPECT_EQ(access->drive_type(L"C:\\"), drives::kDriveRemote);
  ASSERT_EQ(run({"drive", "set", "E", "--real-space"}).rc, 0);
  ASSERT_EQ(access->disk_free_space(L"E:\\", space), platform::kErrorSuccess);
  // --real-space drops the fixed figures, so the total is no longer the stored 1000.
  EXPECT_NE(space.total_bytes, 1000u);

  ASSERT_EQ(run({"drive", "remove", "e"}).rc, 0);
  // Removing E clears bit 0x10 but leaves its folder.
  EXPECT_EQ(access->logical_drives() & 0x10u, 0u);
  EXPECT_TRUE(std::filesystem::is_directory(machine_.root() / "drive_e")) << "the folder behind stays";
}

// name becomes the test name through the last argument of INSTANTIATE_TEST_SUITE_P and is what
// PrintTo shows.
struct FailCase {
  const char* name;
  std::vector<std::string> args;
  int rc;
  std::string message;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class DriveToolFails : public DriveTool, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DriveToolFails, Loudly) {
  const FailCase& c = GetParam();
  auto result = run(c.args);
  EXPECT_EQ(result.rc, c.rc) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
}

// --free needs --total. Free may not exceed total, and free to the caller may not exceed free. A
// failure code must be nonzero and excludes fixed figures. A --target must be an existing folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveToolFails,
    ::testing::Values(
        FailCase{"AddExisting", {"drive", "add", "C"}, 1, "drive C: exists already"},
        FailCase{"SetMissing", {"drive", "set", "Q", "--type", "fixed"}, 1, "no drive Q:"},
        FailCase{"RemoveMissing", {"drive", "remove", "Q"}, 1, "no drive Q:"},
        FailCase{"BadLetter", {"drive", "add", "7"}, 2, "not a drive letter"},
        FailCase{"LetterWithPath", {"drive", "add", "E:\\"}, 2, "not a drive letter"},
        FailCase{"UnknownType", {"drive", "set", "C", "--type", "floppy"}, 2, "unknown type \"floppy\""},
        FailCase{"FreeWithoutTotal", {"drive", "set", "C", "--free", "5"}, 2, "requires --total"},
        FailCase{"MoreFreeThanTotal", {"drive", "set", "C", "--total", "5", "--free", "6"}, 2, "more free than total"},
        FailCase{"CallerAboveFree",
                 {"drive", "set", "C", "--total", "9", "--free", "5", "--free-to-caller", "6"},
                 2,
                 "more than the free bytes"},
        FailCase{"FailsWithSuccess", {"drive", "set", "C", "--space-fails", "0"}, 2, "error code 0"},
        FailCase{"FiguresAndFailure",
                 {"drive", "set", "C", "--total", "9", "--free", "5", "--space-fails", "21"},
                 2,
                 "excludes"},
        FailCase{"TargetNotAFolder", {"drive", "add", "G", "--target", "/nonexistent/folder"}, 1, "is not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
