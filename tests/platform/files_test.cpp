/*
 * Tests that Windows-style paths resolve onto a temporary machine folder. The fixture sets up
 * drive C and puts one file in a folder beneath it, and each test then queries that file and
 * folder through the files functions, using paths in different letter cases and forms. Drive C
 * maps to paths under dosdevices/c: in the machine root. Other drive letters resolve only after
 * map_drive. The last test checks error messages and needs no fixture.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/app.h"
#include "platform/errors.h"
#include "temp_machine.h"

namespace fs = std::filesystem;
using namespace platform;

class FilesTest : public ::testing::Test {
 protected:
  // Owns the temporary root that the mapped paths are compared against; as a member it exists
  // before SetUp runs.
  testing_support::TempMachine machine;
  void SetUp() override {
    files::ensure_drive_c();
    fs::create_directories(machine.root() / "drive_c/Windows/SysWOW64/Vorlane");
    // The file is written in lowercase, so the lookup of RAIDERR.WAV below only passes if matching
    // ignores case.
    std::ofstream(machine.root() / "drive_c/Windows/SysWOW64/Vorlane/raiderr.wav") << "x";
  }
};

TEST_F(FilesTest, ResolvesDriveLettersAndCaseInsensitively) {
  EXPECT_TRUE(files::is_directory(L"C:\\Windows\\SysWOW64\\Vorlane"));
  EXPECT_TRUE(files::is_directory(L"c:\\WINDOWS\\syswow64\\vorlane\\"));
  EXPECT_TRUE(files::file_exists(L"C:\\Windows\\SysWOW64\\Vorlane\\RAIDERR.WAV"));
  EXPECT_FALSE(files::is_directory(L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav"));
  // file_exists is also true for a directory, while is_directory is false for a plain file.
  EXPECT_TRUE(files::file_exists(L"C:\\Windows\\SysWOW64\\Vorlane"));
  EXPECT_FALSE(files::file_exists(L"C:\\Windows\\SysWOW64\\TamblorNas"));
  // D: is not mapped in this fixture, so nothing exists on it.
  EXPECT_FALSE(files::file_exists(L"D:\\anything"));
  EXPECT_FALSE(files::map_path(L"relative\\path").has_value());
}

TEST_F(FilesTest, DotDotCannotLeaveTheDrive) {
  // The two .. steps above the drive root are held at the root, so the file lands directly under
  // dosdevices/c:.
  auto mapped = files::map_path(L"C:\\..\\..\\registry.db");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->parent_path(), machine.root() / "dosdevices/c:");
}

TEST_F(FilesTest, OtherDrivesMapToAnyDirectory) {
  fs::create_directories(machine.root() / "elsewhere/Data");
  // Once D is mapped to the elsewhere folder, lookups on D ignore case just as they do on C.
  ASSERT_TRUE(files::map_drive('D', machine.root() / "elsewhere"));
  EXPECT_TRUE(files::is_directory(L"d:\\data"));
}

TEST(Errors, MessagesEndInCrLfAndUnknownCodesHaveNone) {
  EXPECT_EQ(format_message(5).value(), "Access is denied.\r\n");
  EXPECT_EQ(format_message(1060).value(), "The specified service does not exist as an installed service.\r\n");
  // A code with no known message gives an empty optional rather than an empty string.
  EXPECT_FALSE(format_message(0x12345678).has_value());
  set_last_error(122);
  EXPECT_EQ(last_error(), 122u);
}
