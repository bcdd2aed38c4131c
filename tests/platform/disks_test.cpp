/*
 * Tests the simulated physical disks: the per-drive text files that describe them, and the two
 * access objects that read those files. save_simulated_disk and load_simulated_disk write and read
 * one file per drive number, and parse_simulated_disk holds the rules for what that text may
 * contain. make_machine_access lists the disks and opens them as devices that answer SMART
 * commands with a header and a 512-byte sector. make_machine_disk_class_access lists the same
 * files as device nodes with a status, a problem code and an eject request. Fixture tests save
 * files first and then create or use an access object; the format and sector tests need no
 * machine.
 */
#include "platform/disks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "temp_machine.h"

namespace disks = platform::disks;
using platform::BYTE;
using platform::DWORD;

namespace {

// Builds a disk with three SMART attributes. Each initializer is {id, flags, value, worst, raw,
// threshold}, as the sector test below shows byte by byte. The target id follows the drive number,
// so lists can be checked against it.
disks::SimulatedDisk sample_disk(unsigned drive) {
  disks::SimulatedDisk disk;
  disk.drive = drive;
  disk.scsi_port = 1;
  disk.scsi_logical_unit = 0;
  disk.scsi_target_id = static_cast<int>(drive);
  disk.model = L"ST2000AB001-1XY2 ディスク";
  // Each raw value fits the 56-bit limit: 0x03020140302010 has 14 hex digits, which is 7 bytes.
  disk.attributes = {{1, 0x000F, 117, 99, 0x03020140302010, 6}, {5, 0x0033, 100, 100, 8, 10}, {194, 0x0022, 36, 52, 0x3A00140024, 0}};
  return disk;
}

// Writes raw text under a drive's file name. This bypasses save_simulated_disk, so a test can
// plant files that do not parse or that name another drive.
void write_file(unsigned drive_in_name, const std::string& text) {
  std::filesystem::create_directories(disks::simulated_disks_dir());
  std::ofstream(disks::simulated_disks_dir() / ("disk" + std::to_string(drive_in_name) + ".txt")) << text;
}

// Serialises a SMART command block byte for byte, as a caller would pass it to io_control. The
// feature register varies, and the cylinder and command registers carry the values the device
// checks.
std::vector<BYTE> smart_command(BYTE feature) {
  disks::SendCmdInParams command{};
  // buffer_size is set to the block's own size; a 32-byte block is rejected below as too short.
  command.buffer_size = sizeof command;
  command.regs = {feature, 0, 0, disks::kSmartCylLow, disks::kSmartCylHigh, 0, disks::kAtaSmartCommand, 0};
  std::vector<BYTE> bytes(sizeof command);
  std::memcpy(bytes.data(), &command, sizeof command);
  return bytes;
}

// Every TEST_F here gets its own TempMachine, so saved disk files do not leak from one test into
// the next.
class Disks : public ::testing::Test {
 protected:
  testing_support::TempMachine machine;
};

TEST_F(Disks, TextFormatRoundTrips) {
  auto disk = sample_disk(3);
  disk.smart_fails = true;
  // smart_fails is set so that the flags line takes part in the round trip.
  ASSERT_EQ(disks::save_simulated_disk(disk), platform::kErrorSuccess);
  disks::SimulatedDisk loaded;
  std::string error;
  ASSERT_EQ(disks::load_simulated_disk(3, loaded, error), platform::kErrorSuccess) << error;
  EXPECT_EQ(loaded, disk);
  // A drive number with no file gives kErrorFileNotFound rather than a parse error.
  EXPECT_EQ(disks::load_simulated_disk(4, loaded, error), platform::kErrorFileNotFound);
}

// Location and friendly name are the only free texts. They must survive leading and trailing
// blanks, quotes and backslashes.
TEST_F(Disks, DeviceTextsAndFlagsRoundTripWithEveryBlank) {
  auto disk = sample_disk(4);
  disk.location = L" Bus Number 1, Target Id 0, LUN 0 ";
  disk.friendly_name = L"外付け \"eSATA\" \\ disk";
  disk.held_for_eject = true;
  disk.eject_vetoed = true;
  ASSERT_EQ(disks::save_simulated_disk(disk), platform::kErrorSuccess);
  disks::SimulatedDisk loaded;
  std::string error;
  ASSERT_EQ(disks::load_simulated_disk(4, loaded, error), platform::kErrorSuccess) << error;
  EXPECT_EQ(loaded, disk);

  // An empty location must load back as an empty string, while a reset friendly_name must load
  // back as absent. The two cases must stay distinct.
  disk.location = L"";  // readable, and empty
  disk.friendly_name.reset();
  ASSERT_EQ(disks::save_simulated_disk(disk), platform::kErrorSuccess);
  ASSERT_EQ(disks::load_simulated_disk(4, loaded, error), platform::kErrorSuccess) << error;
  EXPECT_EQ(loaded, disk);

  // A line break cannot be written into the one-line format, so save refuses it with
  // kErrorInvalidParameter instead of writing a file that would not load back.
  disk.friendly_name = L"two\nlines";
  EXPECT_EQ(disks::save_simulated_disk(disk), platform::kErrorInvalidParameter);
}

TEST(DiskFormat, RejectsWhatItCannotRead) {
  const std::string base = "drive 1\nport 1\nlun 0\ntarget 0\n";
  std::string thirty_one = base;
  // Ids 1 through 31 give one attribute more than the parser allows.
  for (int id = 1; id <= 31; ++id) thirty_one += "attr " + std::to_string(id) + " 0 100 100 0 0\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"port 1\nlun 0\ntarget 0\n", "required"},
      {base + "attr 5 0 100 100 0\n", "line 5: bad attribute"},
      {base + "attr 256 0 100 100 0 0\n", "bad attribute"},
      {base + "attr 5 0 100 100 0x100000000000000 0\n", "bad attribute"},  // 57 bits
      {base + "port -1\n", "bad port"},
      {base + "flags smart-fails eject\n", "unknown flag 'eject'"},
      {base + "speed 7200\n", "unknown key 'speed'"},
      {base + "location Bus Number 1\n", "line 5: bad location"},
      {base + "location \"Bus \"1\"\n", "bad location"},
      {base + "name \"open\n", "bad name"},
      {base + "name \"bad \\escape\"\n", "bad name"},
      {thirty_one, "more than 30"},
  };
  // Both checks run for every case, so a case that fails with the wrong message still shows up.
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(disks::parse_simulated_disk(text, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  std::string error;
  // Comment lines and blank lines are skipped. The model value is unquoted and trimmed of
  // surrounding blanks and the CR. Hex ids and values are accepted, and 0xFFFFFFFFFFFFFF is the
  // largest raw value, kMaxSmartRaw.
  auto parsed = disks::parse_simulated_disk("# comment\n\n" + base + "model  Some Disk 1TB \r\nattr 0xC2 0x22 36 40 0xFFFFFFFFFFFFFF 0\n", error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->model, L"Some Disk 1TB");
  ASSERT_EQ(parsed->attributes.size(), 1u);
  EXPECT_EQ(parsed->attributes[0].id, 0xC2);
  EXPECT_EQ(parsed->attributes[0].raw, disks::kMaxSmartRaw);
}

// Saves drives 3, 1 and 5 out of order. Drive 1 is held for eject and drive 5 vetoes ejection.
TEST_F(Disks, MachineListsDiskClassDevicesWithStatusAndEject) {
  auto free_disk = sample_disk(3);
  free_disk.location = L"Bus Number 1, Target Id 0, LUN 0";
  free_disk.friendly_name = L"eSATA";
  auto held_disk = sample_disk(1);
  held_disk.held_for_eject = true;
  auto vetoed_disk = sample_disk(5);
  vetoed_disk.eject_vetoed = true;
  for (const auto& d : {free_disk, held_disk, vetoed_disk}) ASSERT_EQ(disks::save_simulated_disk(d), platform::kErrorSuccess);
  auto access = disks::make_machine_disk_class_access();

  std::unique_ptr<disks::DiskDeviceList> list;
  ASSERT_EQ(access->present_devices(list), platform::kErrorSuccess);
  std::vector<DWORD> nodes;
  DWORD node = 0, rc = 0;
  // Walks the list until device_at stops succeeding. The stop code must be kErrorNoMoreItems, not
  // some other failure.
  for (DWORD i = 0; (rc = list->device_at(i, node)) == platform::kErrorSuccess; ++i) nodes.push_back(node);
  EXPECT_EQ(rc, platform::kErrorNoMoreItems);
  // Node numbers equal drive numbers and come sorted, whatever order the files were saved in.
  EXPECT_EQ(nodes, (std::vector<DWORD>{1, 3, 5}));
  // property takes a list index, not a node number. Index 1 is node 3, free_disk, and index 0 is
  // node 1, held_disk, which has no location and so gives nullopt.
  EXPECT_EQ(list->property(1, disks::DeviceProperty::kLocationInformation), free_disk.location);
  EXPECT_EQ(list->property(1, disks::DeviceProperty::kFriendlyName), free_disk.friendly_name);
  EXPECT_EQ(list->property(0, disks::DeviceProperty::kLocationInformation), std::nullopt);

  DWORD status = 0, problem = 0;
  // node_status, unlike property, takes a node number.
  ASSERT_EQ(access->node_status(1, status, problem), disks::kCrSuccess);
  EXPECT_EQ(problem, disks::kCmProbHeldForEject);
  EXPECT_TRUE(status & disks::kDnHasProblem);
  ASSERT_EQ(access->node_status(3, status, problem), disks::kCrSuccess);
  EXPECT_EQ(problem, 0u);
  EXPECT_TRUE(status & disks::kDnStarted);

  EXPECT_EQ(access->request_eject(5), disks::kCrRemoveVetoed);
  // A granted eject is written back to the disk's file: the node then reports kCmProbHeldForEject,
  // and a fresh load sees held_for_eject.
  EXPECT_EQ(access->request_eject(3), disks::kCrSuccess);
  ASSERT_EQ(access->node_status(3, status, problem), disks::kCrSuccess);
  EXPECT_EQ(problem, disks::kCmProbHeldForEject);
  disks::SimulatedDisk reread;
  std::string error;
  ASSERT_EQ(disks::load_simulated_disk(3, reread, error), platform::kErrorSuccess);
  EXPECT_TRUE(reread.held_for_eject);

  // node_status and request_eject read the files at call time, so deleting drive 5's file makes
  // its node unknown even though the list still names it.
  ASSERT_EQ(disks::remove_simulated_disk(5), platform::kErrorSuccess);
  EXPECT_EQ(access->node_status(5, status, problem), disks::kCrNoSuchDevnode) << "taken out after the list was made";
  EXPECT_EQ(access->request_eject(5), disks::kCrNoSuchDevnode);
}

// Traces the sector layout. Bytes 0 and 1 hold the revision 0x0010, little-endian. Each attribute
// then takes 12 bytes: id, two flag bytes, value, worst and seven raw bytes with the low byte
// first. Entries sit at offsets 2, 14 and 26, and everything from 38 onward is zero.
TEST(DiskFormat, SectorsHoldOneEntryPerAttributeAfterTheRevision) {
  const auto disk = sample_disk(0);
  const auto data = disks::smart_data_sector(disk);
  const auto thresholds = disks::smart_threshold_sector(disk);
  EXPECT_EQ(data[0] | data[1] << 8, 0x0010);
  EXPECT_EQ(thresholds[0] | thresholds[1] << 8, 0x0010);
  // Raw value 0x03020140302010 is laid out as 10 20 30 40 01 02 03. Flags 0x000F give 0F 00.
  const std::array<BYTE, 12> first = {1, 0x0F, 0x00, 117, 99, 0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03};
  EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin() + 2));
  const std::array<BYTE, 12> third = {194, 0x22, 0x00, 36, 52, 0x24, 0x00, 0x14, 0x00, 0x3A, 0x00, 0x00};
  EXPECT_TRUE(std::equal(third.begin(), third.end(), data.begin() + 26));
  EXPECT_TRUE(std::all_of(data.begin() + 38, data.end(), [](BYTE b) { return b == 0; }));
  // A threshold entry keeps the same 12-byte stride but holds only the id and the threshold.
  // Attribute 5 with threshold 10 sits at offset 14.
  const std::array<BYTE, 12> second_threshold = {5, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(second_threshold.begin(), second_threshold.end(), thresholds.begin() + 14));
  EXPECT_TRUE(std::all_of(thresholds.begin() + 38, thresholds.end(), [](BYTE b) { return b == 0; }));
}

// The first call runs before any disk file exists and must return an empty list, not an error.
TEST_F(Disks, MachineListsReadableDisksByDriveNumber) {
  auto access = disks::make_machine_access();
  EXPECT_TRUE(access->disk_drives().empty());  // no hardware/disks/ at all
  ASSERT_EQ(disks::save_simulated_disk(sample_disk(2)), platform::kErrorSuccess);
  ASSERT_EQ(disks::save_simulated_disk(sample_disk(0)), platform::kErrorSuccess);
  // Both planted files are skipped. One does not parse, and the other declares drive 7 while its
  // name says drive 6, so a name and content mismatch is not listed.
  write_file(5, "drive 5\nport x\n");                  // does not parse
  write_file(6, "drive 7\nport 1\nlun 0\ntarget 0\n");  // names another drive
  const auto drives = access->disk_drives();
  ASSERT_EQ(drives.size(), 2u);
  // Results are sorted by drive number, and device ids take the form \\.\PHYSICALDRIVEn.
  EXPECT_EQ(drives[0].device_id, L"\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(drives[1].device_id, L"\\\\.\\PHYSICALDRIVE2");
  EXPECT_EQ(drives[1].scsi_port, 1);
  EXPECT_EQ(drives[1].scsi_logical_unit, 0);
  EXPECT_EQ(drives[1].scsi_target_id, 2);
  EXPECT_EQ(drives[1].model, sample_disk(2).model);

  EXPECT_EQ(disks::remove_simulated_disk(2), platform::kErrorSuccess);
  // Removing a file that is already gone reports kErrorFileNotFound.
  EXPECT_EQ(disks::remove_simulated_disk(2), platform::kErrorFileNotFound);
  EXPECT_EQ(access->disk_drives().size(), 1u);
}

TEST_F(Disks, OpensOnlyPresentPhysicalDrives) {
  ASSERT_EQ(disks::save_simulated_disk(sample_disk(0)), platform::kErrorSuccess);
  ASSERT_EQ(disks::save_simulated_disk(sample_disk(12)), platform::kErrorSuccess);
  write_file(5, "drive 5\nport x\n");
  auto access = disks::make_machine_access();
  const std::vector<std::pair<std::wstring, DWORD>> cases = {
      {L"\\\\?\\PHYSICALDRIVE0", platform::kErrorSuccess},
      {L"\\\\.\\physicalDrive0", platform::kErrorSuccess},
      {L"\\\\?\\PHYSICALDRIVE12", platform::kErrorSuccess},
      {L"\\\\?\\PHYSICALDRIVE1", platform::kErrorFileNotFound},
      {L"\\\\?\\PHYSICALDRIVE5", platform::kErrorFileNotFound},
      {L"\\\\?\\PHYSICALDRIVE00", platform::kErrorFileNotFound},
      {L"\\\\?\\PHYSICALDRIVE", platform::kErrorFileNotFound},
      {L"\\\\?\\PHYSICALDRIVE0x", platform::kErrorFileNotFound},
      {L"\\\\?\\PHYSICALDRIVE99999999999", platform::kErrorFileNotFound},
      {L"PHYSICALDRIVE0", platform::kErrorFileNotFound},
      {L"C:\\PHYSICALDRIVE0", platform::kErrorFileNotFound},
  };
  for (const auto& [path, expected] : cases) {
    std::unique_ptr<disks::DiskDevice> device;
    EXPECT_EQ(access->open(path, device), expected) << std::string(path.begin(), path.end());
    // On failure open must leave the device pointer empty, and on success it must fill it.
    EXPECT_EQ(device != nullptr, expected == platform::kErrorSuccess);
  }
}

// Drive 1 is saved with smart_fails, so its SMART reads fail while drive 0 answers normally.
TEST_F(Disks, SmartCommandAnswersWithHeaderAndSector) {
  auto failing = sample_disk(1);
  failing.smart_fails = true;
  ASSERT_EQ(disks::save_simulated_disk(sample_disk(0)), platform::kErrorSuccess);
  ASSERT_EQ(disks::save_simulated_disk(failing), platform::kErrorSuccess);
  auto access = disks::make_machine_access();
  std::unique_ptr<disks::DiskDevice> good, bad;
  ASSERT_EQ(access->open(L"\\\\?\\PHYSICALDRIVE0", good), platform::kErrorSuccess);
  ASSERT_EQ(access->open(L"\\\\?\\PHYSICALDRIVE1", bad), platform::kErrorSuccess);

  for (BYTE feature : {disks::kSmartReadData, disks::kSmartReadThresholds}) {
    // The reply is prefilled with 0xEE. This shows that exactly 528 bytes are written: a 16-byte
    // header followed by the 512-byte sector, with byte 528 left untouched.
    std::vector<BYTE> reply(disks::kSmartReplySize, 0xEE);
    DWORD returned = 0;
    ASSERT_EQ(good->io_control(disks::kSmartRcvDriveData, smart_command(feature), reply, returned), platform::kErrorSuccess);
    EXPECT_EQ(returned, 528u);
    disks::SendCmdOutParams header;
    std::memcpy(&header, reply.data(), sizeof header);
    EXPECT_EQ(header.buffer_size, 512u);
    EXPECT_EQ(header.status.driver_error, 0);
    // The sector in the reply must equal what smart_data_sector or smart_threshold_sector computes
    // for the same disk.
    const auto sector = feature == disks::kSmartReadData ? disks::smart_data_sector(sample_disk(0))
                                                         : disks::smart_threshold_sector(sample_disk(0));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), reply.begin() + 16));
    EXPECT_EQ(reply[528], 0xEE);
  }

  auto block = smart_command(disks::kSmartReadData);
  std::vector<BYTE> reply(disks::kSmartReplySize);
  DWORD returned = 0;
  struct Case {
    const char* what;
    disks::DiskDevice* device;
    DWORD code;
    std::vector<BYTE> in;
    std::size_t out_size;
    DWORD expected;
  };
  // Copies the block and overwrites one byte. Offsets 4, 10 and 8 hold the feature, the command
  // and the cylinder-high byte that the case names refer to.
  auto with = [](std::vector<BYTE> block, std::size_t offset, BYTE value) {
    block[offset] = value;
    return block;
  };
  // Every rejection, whether a failing disk, an unknown control code, a malformed block or a reply
  // of 527 bytes, must also leave the returned count at 0.
  const std::vector<Case> cases = {
      {"SMART fails", bad.get(), disks::kSmartRcvDriveData, block, reply.size(), disks::kSmartFailsError},
      {"other control code", good.get(), 0x0007C084, block, reply.size(), platform::kErrorInvalidFunction},
      {"short block", good.get(), disks::kSmartRcvDriveData, std::vector<BYTE>(32), reply.size(), platform::kErrorInvalidParameter},
      {"other feature", good.get(), disks::kSmartRcvDriveData, with(block, 4, 0xD5), reply.size(), platform::kErrorInvalidParameter},
      {"other command", good.get(), disks::kSmartRcvDriveData, with(block, 10, 0xEC), reply.size(), platform::kErrorInvalidParameter},
      {"no signature", good.get(), disks::kSmartRcvDriveData, with(block, 8, 0), reply.size(), platform::kErrorInvalidParameter},
      {"small reply", good.get(), disks::kSmartRcvDriveData, block, 527, platform::kErrorInsufficientBuffer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.device->io_control(c.code, c.in, std::span<BYTE>(reply.data(), c.out_size), returned), c.expected) << c.what;
    EXPECT_EQ(returned, 0u) << c.what;
  }
}

// Checks that ScopedDiskAccess puts the previous access back at scope exit. The fake's methods are
// never called; only its address is compared.
TEST(DiskAccessSwap, ScopedReplacementIsUndone) {
  struct Empty : disks::DiskAccess {
    std::vector<disks::DiskDrive> disk_drives() override { return {{9, 9, 9, L"x", L"y"}}; }
    DWORD open(std::wstring_view, std::unique_ptr<disks::DiskDevice>&) override { return platform::kErrorAccessDenied; }
  } fake;
  disks::DiskAccess* machine = &disks::access();
  {
    disks::ScopedDiskAccess use(fake);
    EXPECT_EQ(&disks::access(), &fake);
  }
  EXPECT_EQ(&disks::access(), machine);
}

}  // namespace
