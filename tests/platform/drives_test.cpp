/*
 * Tests simulated drive letters. A letter exists when it is mapped to a directory through
 * platform::files, while an optional per-letter text file adds the drive type, fixed space figures
 * or a space error. The fixture maps C: on construction and creates a fresh machine access for
 * each test. Tests map letters with map and describe them with save, then query the mask, the type
 * and the free space. The format tests work through save_simulated_drive, load_simulated_drive and
 * parse_simulated_drive, which reject contradictory space figures.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "temp_machine.h"

namespace drives = platform::drives;
namespace fs = std::filesystem;
using platform::DWORD;

namespace {

class Drives : public ::testing::Test {
 protected:
  Drives() { platform::files::ensure_drive_c(); }

  // Maps the letter to a new directory under the machine root and returns that directory, so a
  // test can delete it to leave a dangling mapping.
  fs::path map(char letter) {
    const fs::path target = machine_.root() / ("drive_" + std::string(1, letter));
    fs::create_directories(target);
    EXPECT_TRUE(platform::files::map_drive(letter, target));
    return target;
  }

  // Writes the text file for a letter. The file does not map the letter by itself.
  static void save(char letter, DWORD type, std::optional<drives::DiskSpace> space = std::nullopt,
                   DWORD space_error = platform::kErrorSuccess) {
    drives::SimulatedDrive d;
    d.letter = letter;
    d.type = type;
    d.space = space;
    d.space_error = space_error;
    ASSERT_EQ(drives::save_simulated_drive(d), platform::kErrorSuccess);
  }

  testing_support::TempMachine machine_;
  std::unique_ptr<drives::DriveAccess> access_ = drives::make_machine_access();
};

// Bit n of the mask stands for letter 'a' + n. C: is 0x4, A: is 0x1 and Z: is 1 << 25. Z: keeps
// its bit after its directory is removed, because the mask counts mappings and not their targets.
TEST_F(Drives, MaskHasABitPerLinkEvenOneLeadingNowhere) {
  EXPECT_EQ(access_->logical_drives(), 0x4u);  // C:
  map('a');
  const fs::path gone = map('z');
  fs::remove(gone);
  EXPECT_EQ(access_->logical_drives(), 0x4u | 0x1u | (1u << 25));
  // A type file for an unmapped D: adds no bit.
  save('d', drives::kDriveCdrom);  // a file alone makes no drive
  EXPECT_EQ(access_->logical_drives() & 0x8u, 0u);
}

struct RootCase {
  const char* name;
  const wchar_t* path;
  DWORD type;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class DriveRoots : public Drives, public ::testing::WithParamInterface<RootCase> {};

// D: is mapped with a CD-ROM type file. C: is mapped and has no file, so it falls back to fixed.
// E: is never mapped.
TEST_P(DriveRoots, TypeOfARootPath) {
  map('d');
  save('d', drives::kDriveCdrom);
  EXPECT_EQ(access_->drive_type(GetParam().path), GetParam().type);
}

// Only a letter followed by one separator counts as a root. A doubled backslash, a lower-case
// letter and a forward slash are all accepted. A bare "C:", a folder below the root and a path
// with no letter give kDriveNoRootDir.
INSTANTIATE_TEST_SUITE_P(Paths, DriveRoots,
                         ::testing::Values(RootCase{"FixedWithoutAFile", L"C:\\", drives::kDriveFixed},
                                           RootCase{"DoubledBackslash", L"C:\\\\", drives::kDriveFixed},
                                           RootCase{"LowerCaseAndSlash", L"c:/", drives::kDriveFixed},
                                           RootCase{"TypeFromTheFile", L"D:\\", drives::kDriveCdrom},
                                           RootCase{"LetterNotPresent", L"E:\\", drives::kDriveNoRootDir},
                                           RootCase{"NoSeparator", L"C:", drives::kDriveNoRootDir},
                                           RootCase{"AFolderIsNoRoot", L"C:\\Windows\\", drives::kDriveNoRootDir},
                                           RootCase{"NoLetter", L"\\", drives::kDriveNoRootDir}),
                         [](const auto& info) { return std::string(info.param.name); });

// C: has no file, so its figures come from the real file system. Only their order can be checked:
// free to the caller is at most total free, which is at most total.
TEST_F(Drives, SpaceFromTheFileSystemOrFromTheMachine) {
  drives::DiskSpace space;
  ASSERT_EQ(access_->disk_free_space(L"C:\\\\", space), platform::kErrorSuccess);
  EXPECT_GT(space.total_bytes, 0u);
  EXPECT_LE(space.total_free_bytes, space.total_bytes);
  EXPECT_LE(space.free_bytes_to_caller, space.total_free_bytes);

  map('e');
  // With a file, the stored figures come back exactly. Fields are {free to caller, total, total
  // free}, so 10 ≤ 20 ≤ 1000 passes the check.
  save('e', drives::kDriveFixed, drives::DiskSpace{10, 1000, 20});
  ASSERT_EQ(access_->disk_free_space(L"E:\\", space), platform::kErrorSuccess);
  EXPECT_EQ(space, (drives::DiskSpace{10, 1000, 20}));

  map('f');
  // A stored space error, here 1005, is returned as the call's result.
  save('f', drives::kDriveFixed, std::nullopt, 1005);
  EXPECT_EQ(access_->disk_free_space(L"F:\\", space), 1005u);
  // An unmapped letter, a path below the root and a dangling mapping all give kErrorPathNotFound.
  EXPECT_EQ(access_->disk_free_space(L"G:\\", space), platform::kErrorPathNotFound);
  EXPECT_EQ(access_->disk_free_space(L"C:\\missing\\", space), platform::kErrorPathNotFound);

  fs::remove(map('h'));
  EXPECT_EQ(access_->disk_free_space(L"H:\\", space), platform::kErrorPathNotFound) << "the link leads nowhere";
}

// A mapped letter whose file fails to parse is still a drive. Its type is kDriveUnknown and a
// space query gives kErrorNotReady.
TEST_F(Drives, AFileThatDoesNotParseGivesADriveOfNoKnownTypeThatIsNotReady) {
  map('e');
  fs::create_directories(drives::simulated_drives_dir());
  std::ofstream(drives::simulated_drives_dir() / "e.txt") << "letter e\ntype floppy\n";
  EXPECT_EQ(access_->drive_type(L"E:\\"), drives::kDriveUnknown);
  drives::DiskSpace space;
  EXPECT_EQ(access_->disk_free_space(L"E:\\", space), platform::kErrorNotReady);
}

TEST_F(Drives, TextFormatRoundTripsAndRefusesNonsense) {
  drives::SimulatedDrive d;
  d.letter = 'q';
  d.type = drives::kDriveRamdisk;
  d.space = drives::DiskSpace{1, 2, 2};
  ASSERT_EQ(drives::save_simulated_drive(d), platform::kErrorSuccess);
  drives::SimulatedDrive loaded;
  std::string error;
  // The letter is saved as 'q' and loaded as 'Q', so lookup ignores case.
  ASSERT_EQ(drives::load_simulated_drive('Q', loaded, error), platform::kErrorSuccess) << error;
  EXPECT_EQ(loaded, d);
  EXPECT_EQ(drives::load_simulated_drive('r', loaded, error), platform::kErrorFileNotFound);

  // Space must satisfy free to caller ≤ total free ≤ total. {0, 100, 101} breaks the second bound
  // and {60, 100, 50} breaks the first.
  d.space = drives::DiskSpace{0, 100, 101};  // more free than total
  EXPECT_EQ(drives::save_simulated_drive(d), platform::kErrorInvalidParameter);
  d.space = drives::DiskSpace{60, 100, 50};  // more for the caller than free
  EXPECT_EQ(drives::save_simulated_drive(d), platform::kErrorInvalidParameter);
  d.space.reset();
  // Only letters are allowed; '1' is refused on save as well as on parse.
  d.letter = '1';
  EXPECT_EQ(drives::save_simulated_drive(d), platform::kErrorInvalidParameter);
}

// Each case must fail with a message containing its fragment. Line numbers are counted from 1.
// "space" takes exactly three numbers, and "space-fails" refuses an error code of 0.
TEST(DriveFormat, RejectsWhatItCannotRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"type fixed\n", "letter is required"},
      {"letter 3\n", "line 1: bad letter"},
      {"letter e\ntype floppy\n", "line 2: unknown type 'floppy'"},
      {"letter e\nspace 1 2\n", "bad space"},
      {"letter e\nspace 1 2 3\n", "free-to-caller <= total-free <= total"},
      {"letter e\nspace-fails 0\n", "bad error code"},
      {"letter e\nsize 7\n", "unknown key 'size'"},
  };
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(drives::parse_simulated_drive(text, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

}  // namespace
