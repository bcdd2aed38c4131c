// The fixed drives' space: which letters become records, in which order, with which figures.
#include "status_panel/disk_capacity.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "temp_machine.h"

namespace {

namespace drives = platform::drives;
using platform::DWORD;

struct FakeDrive {
  // A fixed drive whose space query succeeds unless a helper changes it.
  DWORD type = drives::kDriveFixed;
  DWORD space_error = platform::kErrorSuccess;
  drives::DiskSpace space;
};

FakeDrive fixed(std::uint64_t total, std::uint64_t total_free) {
  FakeDrive d;
  // DiskSpace holds free-to-caller, total and total free. Free-to-caller is set to half of total
  // free so the three figures differ: fixed(4000, 1000) gives {500, 4000, 1000}.
  d.space = {total_free / 2, total, total_free};
  return d;
}

FakeDrive of_type(DWORD type) {
  FakeDrive d = fixed(1000, 500);
  d.type = type;
  return d;
}

FakeDrive space_fails(DWORD error) {
  FakeDrive d = fixed(1000, 500);
  d.space_error = error;
  return d;
}

// Drives by upper-case letter; records the root paths it is asked about.
class FakeDrives final : public drives::DriveAccess {
 public:
  std::map<char, FakeDrive> drives;
  std::vector<std::wstring> asked;

  // Letter L sets bit L − 'A', so keys must be upper-case A to Z to stay within the 32-bit mask.
  DWORD logical_drives() override {
    DWORD mask = 0;
    for (const auto& [letter, d] : drives) mask |= DWORD{1} << (letter - 'A');
    return mask;
  }
  DWORD drive_type(std::wstring_view root) override {
    // Every root asked about is recorded, including those of drives that turn out not to be fixed.
    asked.emplace_back(root);
    const FakeDrive* d = find(root);
    return d ? d->type : drives::kDriveNoRootDir;
  }
  DWORD disk_free_space(std::wstring_view root, drives::DiskSpace& out) override {
    const FakeDrive* d = find(root);
    // An unknown letter fails as a missing path. A configured error is returned before any figures
    // are written to out.
    if (!d) return platform::kErrorPathNotFound;
    if (d->space_error != platform::kErrorSuccess) return d->space_error;
    out = d->space;
    return platform::kErrorSuccess;
  }

 private:
  const FakeDrive* find(std::wstring_view root) const {
    // Only the root's first character is used as the key, and an empty root finds nothing.
    const auto it = root.empty() ? drives.end() : drives.find(static_cast<char>(root[0]));
    return it == drives.end() ? nullptr : &it->second;
  }
};

// The records' letters in their order, e.g. "CE".
std::string letters(const DiskCapacity& capacity) {
  std::string out;
  for (const auto& d : capacity.Drives()) out += static_cast<char>(d.DriveLetter);
  return out;
}

TEST(DiskCapacity, FixedDrivesAroundAnOpticalDriveGiveTwoRecordsInLetterOrder) {
  FakeDrives fake;
  // D is asked for its type but left out as an optical drive, so the two records are C and E.
  fake.drives = {{'E', fixed(4000, 1000)}, {'C', fixed(2000, 1500)}, {'D', of_type(drives::kDriveCdrom)}};
  drives::ScopedDriveAccess use(fake);

  DiskCapacity capacity;
  EXPECT_TRUE(capacity.Drives().empty());
  EXPECT_TRUE(capacity.Refresh());
  ASSERT_EQ(letters(capacity), "CE");
  const DriveSpaceInfo& c = capacity.Drives()[0];
  const DriveSpaceInfo& e = capacity.Drives()[1];
  // The index counts from C, not from A: C is 0 and E is 2, and the bit is 1 << index. E's used
  // bytes are 4000 − 1000 = 3000.
  EXPECT_EQ(c.DriveIndex, 0);
  EXPECT_EQ(c.DriveBit, 0x1u);
  EXPECT_EQ(e.DriveIndex, 2);
  EXPECT_EQ(e.DriveBit, 0x4u);
  EXPECT_EQ(e.TotalBytes, 4000u);
  EXPECT_EQ(e.TotalFreeBytes, 1000u);
  EXPECT_EQ(e.FreeBytesToCaller, 500u);
  EXPECT_EQ(e.UsedBytes, 3000u);
  for (const auto& d : capacity.Drives())
    EXPECT_EQ(d.UsedBytes + d.TotalFreeBytes, d.TotalBytes) << char(d.DriveLetter);
  // The root is the letter, a colon and two backslashes.
  EXPECT_EQ(fake.asked, (std::vector<std::wstring>{L"C:\\\\", L"D:\\\\", L"E:\\\\"}));
}

TEST(DiskCapacity, AAndBAreNeverExamined) {
  FakeDrives fake;
  fake.drives = {{'A', fixed(100, 50)}, {'B', fixed(100, 50)}};
  drives::ScopedDriveAccess use(fake);
  DiskCapacity capacity;
  capacity.Refresh();
  EXPECT_TRUE(capacity.Drives().empty());
  // Not even the type of A or B is asked.
  EXPECT_TRUE(fake.asked.empty());
}

TEST(DiskCapacity, AFailedSpaceQueryLeavesOutOnlyThatLetter) {
  FakeDrives fake;
  fake.drives = {{'C', fixed(100, 50)},
                 {'D', space_fails(platform::kErrorNotReady)},
                 {'F', fixed(100, 0)},
                 {'Z', fixed(100, 100)}};
  drives::ScopedDriveAccess use(fake);
  DiskCapacity capacity;
  capacity.Refresh();
  // D's failed space query drops D only. F, with no free space, is still listed.
  ASSERT_EQ(letters(capacity), "CFZ");
  // Z counts 23 from C, so its bit is 1 << 23. Its used bytes are 100 − 100 = 0.
  EXPECT_EQ(capacity.Drives()[2].DriveIndex, 23);
  EXPECT_EQ(capacity.Drives()[2].DriveBit, 1u << 23);
  EXPECT_EQ(capacity.Drives()[2].UsedBytes, 0u);
}

TEST(DiskCapacity, RefreshReplacesTheRecords) {
  FakeDrives fake;
  fake.drives = {{'C', fixed(100, 50)}, {'E', fixed(100, 50)}};
  drives::ScopedDriveAccess use(fake);
  DiskCapacity capacity;
  capacity.Refresh();
  fake.drives.erase('C');
  fake.drives['E'] = fixed(300, 30);
  // The second refresh starts from an empty list: C is gone and E carries the new figures.
  capacity.Refresh();
  ASSERT_EQ(letters(capacity), "E");
  EXPECT_EQ(capacity.Drives()[0].TotalBytes, 300u);
}

struct TypeCase {
  const char* name;
  DWORD type;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class DiskCapacityTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DiskCapacityTypes, OnlyFixedDrivesAreListed) {
  FakeDrives fake;
  fake.drives = {{'C', of_type(GetParam().type)}, {'D', fixed(100, 50)}};
  drives::ScopedDriveAccess use(fake);
  DiskCapacity capacity;
  capacity.Refresh();
  // Every type but fixed is left out, so C is listed only in the Fixed case.
  EXPECT_EQ(letters(capacity), GetParam().type == drives::kDriveFixed ? "CD" : "D");
}

INSTANTIATE_TEST_SUITE_P(
    Types, DiskCapacityTypes,
    ::testing::Values(TypeCase{"Fixed", drives::kDriveFixed}, TypeCase{"Removable", drives::kDriveRemovable},
                      TypeCase{"Remote", drives::kDriveRemote}, TypeCase{"Cdrom", drives::kDriveCdrom},
                      TypeCase{"Ramdisk", drives::kDriveRamdisk}, TypeCase{"Unknown", drives::kDriveUnknown},
                      TypeCase{"NoRoot", drives::kDriveNoRootDir}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiskCapacityOnMachine, ReadsTheMachinesDrives) {
  testing_support::TempMachine machine;
  platform::files::ensure_drive_c();
  const auto folder = [&](const char* name) {
    std::filesystem::create_directories(machine.root() / name);
    return machine.root() / name;
  };
  for (char letter : {'a', 'd', 'e', 'f'})
    ASSERT_TRUE(platform::files::map_drive(letter, folder(("drive_" + std::string(1, letter)).c_str())));
  const auto save = [](char letter, DWORD type, std::optional<drives::DiskSpace> space, DWORD space_error) {
    drives::SimulatedDrive d;
    d.letter = letter;
    d.type = type;
    d.space = space;
    d.space_error = space_error;
    ASSERT_EQ(drives::save_simulated_drive(d), platform::kErrorSuccess);
  };
  // D is optical and F's space query fails, so neither is listed. C has no saved drive and reports
  // the file system's own figures.
  save('d', drives::kDriveCdrom, std::nullopt, platform::kErrorSuccess);
  // Free to caller 100, total 1000 and total free 400, so the used bytes are 1000 − 400 = 600.
  save('e', drives::kDriveFixed, drives::DiskSpace{100, 1000, 400}, platform::kErrorSuccess);
  save('f', drives::kDriveFixed, std::nullopt, platform::kErrorNotReady);

  DiskCapacity capacity;
  capacity.Refresh();
  ASSERT_EQ(letters(capacity), "CE");
  const DriveSpaceInfo& c = capacity.Drives()[0];
  EXPECT_GT(c.TotalBytes, 0u);  // the file system's own figures
  EXPECT_EQ(c.UsedBytes + c.TotalFreeBytes, c.TotalBytes);
  const DriveSpaceInfo& e = capacity.Drives()[1];
  EXPECT_EQ(e.TotalBytes, 1000u);
  EXPECT_EQ(e.TotalFreeBytes, 400u);
  EXPECT_EQ(e.FreeBytesToCaller, 100u);
  EXPECT_EQ(e.UsedBytes, 600u);
}

}  // namespace
