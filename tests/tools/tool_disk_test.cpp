// `appliance disk ...` against a temporary machine.
#include <gtest/gtest.h>

#include "platform/disks.h"
#include "tool_runner.h"

namespace {

namespace disks = platform::disks;

class DiskTool : public tool_testing::ToolTest {};

TEST_F(DiskTool, ShapesDisksThatTheMachineBackendReads) {
  // Drive 2 is added before drive 0, yet the list shows drive 0 first, so disks are listed by
  // drive number.
  ASSERT_EQ(
      run({"disk", "add", "--drive", "2", "--port", "1", "--lun", "0", "--target", "1", "--model", "ST2000AB001 2"}).rc,
      0);
  ASSERT_EQ(run({"disk", "add", "--drive", "0", "--port", "0", "--lun", "0", "--target", "0", "--model", "HDX 1000",
                 "--smart-fails"})
                .rc,
            0);
  // This raw value is later replaced by the third set-attr call.
  auto set = run({"disk", "set-attr", "2", "194", "--current", "36", "--worst", "52", "--raw", "0x3A00140024"});
  ASSERT_EQ(set.rc, 0) << set.err;
  // Attribute 5 gets only a threshold; the JSON shows the defaults the others take: current 100,
  // worst 100, raw 0.
  ASSERT_EQ(run({"disk", "set-attr", "2", "5", "--threshold", "10"}).rc, 0);
  // Raw 0x03020140302010 is 846629325250576 in decimal, the number the JSON expects. Current 36
  // and worst 52 stay from the first call.
  ASSERT_EQ(run({"disk", "set-attr", "2", "194", "--raw", "0x03020140302010"}).rc, 0);  // changes only the raw value

  auto json = run({"disk", "list", "--json"});
  ASSERT_EQ(json.rc, 0) << json.err;
  // Attributes keep the order they were added (194, then 5). device_id is \\.\PHYSICALDRIVE plus
  // the drive number, with its backslashes doubled in JSON.
  EXPECT_EQ(
      json.out,
      "{\"disks\":["
      "{\"drive\":0,\"port\":0,\"lun\":0,\"target\":0,\"device_id\":\"\\\\\\\\.\\\\PHYSICALDRIVE0\",\"model\":\"HDX 1000\","
      "\"smart_fails\":true,\"held_for_eject\":false,\"eject_vetoed\":false,\"attributes\":[]},"
      "{\"drive\":2,\"port\":1,\"lun\":0,\"target\":1,\"device_id\":\"\\\\\\\\.\\\\PHYSICALDRIVE2\","
      "\"model\":\"ST2000AB001 2\",\"smart_fails\":false,\"held_for_eject\":false,\"eject_vetoed\":false,"
      "\"attributes\":["
      "{\"id\":194,\"flags\":0,\"current\":36,\"worst\":52,\"raw\":846629325250576,\"threshold\":0},"
      "{\"id\":5,\"flags\":0,\"current\":100,\"worst\":100,\"raw\":0,\"threshold\":10}]}]}\n");

  auto human = run({"disk", "list"});
  EXPECT_NE(human.out.find("drive 0  port 0  lun 0  target 0  \\\\.\\PHYSICALDRIVE0  HDX 1000  [SMART fails]\n"),
            std::string::npos)
      << human.out;
  // The human form prints raw in hex without leading zeros.
  EXPECT_NE(human.out.find("  attr 194: current 36, worst 52, raw 0x3020140302010, threshold 0, flags 0x0\n"),
            std::string::npos)
      << human.out;

  disks::SimulatedDisk disk;
  std::string error;
  // Loading through the platform library reads the file the tool wrote, which shows that both
  // sides use the same format.
  ASSERT_EQ(disks::load_simulated_disk(2, disk, error), platform::kErrorSuccess);
  EXPECT_EQ(disk.attributes.size(), 2u);

  ASSERT_EQ(run({"disk", "remove", "0"}).rc, 0);
  // After drive 0 is removed, the machine backend sees one drive.
  EXPECT_EQ(disks::make_machine_access()->disk_drives().size(), 1u);
}

TEST_F(DiskTool, ShapesTheDeviceSideOfADisk) {
  // The location's trailing space and the name's non-ASCII text and quotes must survive storage
  // unchanged.
  auto add = run({"disk", "add", "--drive", "4", "--port", "2", "--lun", "0", "--target", "0", "--model", "EXT 1",
                  "--location", "Bus Number 1, Target Id 0, LUN 0 ", "--name", "外付け \"eSATA\"", "--held-for-eject"});
  ASSERT_EQ(add.rc, 0) << add.err;
  disks::SimulatedDisk disk;
  std::string error;
  ASSERT_EQ(disks::load_simulated_disk(4, disk, error), platform::kErrorSuccess) << error;
  EXPECT_EQ(disk.location, L"Bus Number 1, Target Id 0, LUN 0 ");
  EXPECT_EQ(disk.friendly_name, L"外付け \"eSATA\"");
  EXPECT_TRUE(disk.held_for_eject);
  EXPECT_FALSE(disk.eject_vetoed);

  auto human = run({"disk", "list"});
  // The human form prints location and name in quotes, with inner quotes escaped by a backslash.
  EXPECT_NE(human.out.find("EXT 1  [held for eject]\n  location \"Bus Number 1, Target Id 0, LUN 0 \"  name \"外付け \\\"eSATA\\\"\"\n"),
            std::string::npos)
      << human.out;

  // set changes only the flags given; the location stays as it was.
  ASSERT_EQ(run({"disk", "set", "4", "--not-held", "--eject-vetoed", "--no-name"}).rc, 0);
  ASSERT_EQ(disks::load_simulated_disk(4, disk, error), platform::kErrorSuccess) << error;
  EXPECT_FALSE(disk.held_for_eject);
  EXPECT_TRUE(disk.eject_vetoed);
  EXPECT_EQ(disk.friendly_name, std::nullopt);
  EXPECT_EQ(disk.location, L"Bus Number 1, Target Id 0, LUN 0 ") << "untouched";

  auto json = run({"disk", "list", "--json"});
  // The location key appears right after smart_fails only while a location is set; the first
  // test's JSON has no location key.
  EXPECT_NE(json.out.find("\"smart_fails\":false,\"location\":\"Bus Number 1, Target Id 0, LUN 0 \",\"held_for_eject\":false,"
                          "\"eject_vetoed\":true,"),
            std::string::npos)
      << json.out;

  ASSERT_EQ(run({"disk", "set", "4", "--no-location", "--eject-allowed", "--held-for-eject"}).rc, 0);
  ASSERT_EQ(disks::load_simulated_disk(4, disk, error), platform::kErrorSuccess) << error;
  EXPECT_EQ(disk.location, std::nullopt);
  EXPECT_FALSE(disk.eject_vetoed);
  EXPECT_TRUE(disk.held_for_eject);
}

TEST_F(DiskTool, FailsLoudly) {
  ASSERT_EQ(run({"disk", "add", "--drive", "1", "--port", "1", "--lun", "0", "--target", "0", "--model", "M"}).rc, 0);
  // Ids 1 to 29 fill 29 attribute slots, so in the cases below id 200 is the 30th and id 201 is
  // refused.
  for (int id = 1; id <= 29; ++id) ASSERT_EQ(run({"disk", "set-attr", "1", std::to_string(id)}).rc, 0);
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string message;
  };
  // Argument errors return 2 and problems with stored state return 1. Raw is limited to 56 bits,
  // so 0x100000000000000 (2^56) is refused.
  const std::vector<Case> cases = {
      {{"disk", "add", "--drive", "1", "--port", "1", "--lun", "0", "--target", "0", "--model", "M"},
       1,
       "drive 1 exists already"},
      {{"disk", "add", "--drive", "3", "--port", "1", "--lun", "0", "--target", "0"}, 2, "--model"},
      {{"disk", "add", "--drive", "3", "--port", "1", "--lun", "0", "--target", "0", "--model", "A\nB"},
       2,
       "the text must be one line"},
      {{"disk", "add", "--drive", "-1", "--port", "1", "--lun", "0", "--target", "0", "--model", "M"},
       2,
       "--drive: \"-1\" is not a whole number from 0 to 2147483647"},
      {{"disk", "set-attr", "1", "5", "--current", "-1"}, 2, "--current: \"-1\" is not an 8-bit value (0 to 255"},
      {{"disk", "set-attr", "1", "5", "--raw", "-1"}, 2, "--raw: \"-1\" is not a 56-bit value"},
      {{"disk", "set-attr", "4", "5", "--current", "1"}, 1, "no simulated disk with drive 4"},
      {{"disk", "set-attr", "1", "256"}, 2, "8-bit"},
      {{"disk", "set-attr", "1", "5", "--raw", "0x100000000000000"}, 2, "56-bit"},
      {{"disk", "set-attr", "1", "200"}, 0, ""},
      {{"disk", "set-attr", "1", "201"}, 1, "30 attributes already"},
      {{"disk", "set-attr", "1", "200", "--current", "7"}, 0, ""},  // an existing one still changes
      {{"disk", "remove", "9"}, 1, "no simulated disk with drive 9"},
      {{"disk", "set", "9", "--held-for-eject"}, 1, "no simulated disk with drive 9"},
      {{"disk", "set", "1", "--held-for-eject", "--not-held"}, 2, "excludes"},
      {{"disk", "set", "1", "--location", "x", "--no-location"}, 2, "excludes"},
      {{"disk", "set", "1", "--name", "a\nb"}, 2, "one line"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.rc, c.rc) << c.args[1] << " " << c.args[2] << ": " << result.err;
    // Cases that succeed give an empty message, and find("") returns 0, so only their rc is really
    // checked.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // Drive 3 was only ever refused, so set-attr finding no disk 3 shows no file was left by those
  // attempts.
  EXPECT_EQ(run({"disk", "set-attr", "3", "5"}).rc, 1) << "a refused model leaves no disk file behind";
}

}  // namespace
