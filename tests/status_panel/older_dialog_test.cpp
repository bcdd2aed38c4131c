// The older status dialog on Qt's offscreen platform over a temporary machine: the eSATA kind by
// registered owner, the temperature texts, the device-control tool's stand-in with its arguments and
// exit codes, the removal's messages, and the About box.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cobbrel/cobbrel_stub.h"
#include "offscreen_ui.h"
#include "platform/codepage.h"
#include "platform/disks.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "registry_values.h"
#include "status_panel/about_dlg.h"
#include "status_panel/esata_kind.h"
#include "status_panel/marrowick_dlg.h"
#include "status_panel/resources.h"
#include "temp_machine.h"

namespace {

namespace disks = platform::disks;
namespace registry = platform::registry;
namespace ui = platform::ui;
using namespace status_panel;
using platform::DWORD;

// Keys from which the dialog reads temperatures, RAID state and address type; each test writes its
// HKLM values under them before opening the dialog.
constexpr std::wstring_view kTempKey = L"SOFTWARE\\Tamblor\\Applications\\TamblorNas\\TEMPCHK";
constexpr std::wstring_view kRaidKey = L"SOFTWARE\\Tamblor\\Applications\\TamblorNas\\Wendrick";
constexpr std::wstring_view kLedKey = L"SOFTWARE\\Tamblor\\ZUVLED\\Config";
// The simulated external disk of the removal tests sits at Bus 1 for series up to 6 and at Bus 0
// above, matching the tool arguments "1 1" and "1 8".
constexpr const wchar_t* kBus1Location = L"Bus Number 1, Target ID 0, LUN 0";
constexpr const wchar_t* kBus0Location = L"Bus Number 0, Target ID 0, LUN 0";
// End of the message shown after a reported removal; the disk's display name goes before the
// leading newline.
const std::wstring kRemoved = L"\nは安全に取り外すことができます。";
// End of the in-use warning; its leading space stays even when there is no display name, as
// WithoutADeviceListTheRemovalStillRuns expects.
const std::wstring kInUse =
    L" は現在使用中です。デバイスを使用しているプログラムまたはウィンドウを閉じてから、再試行してください。";

// Records every message-box request in order and answers OK at once, so no modal box blocks a
// test.
struct RecordingBoxes : ui::MessageBoxes {
  int show(const ui::MessageBoxRequest& request) override {
    seen.push_back(request);
    return ui::kIdOk;
  }
  std::vector<ui::MessageBoxRequest> seen;
};

// Series is 1-based, and at() throws for a number outside the built-in list.
std::wstring Series(int number) { return std::wstring(DefaultModelSeriesNames().at(number - 1)); }

void PutOwner(std::wstring_view owner) {
  testing_support::put_string(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"RegisteredOwner", owner);
}

// A negative value is stored as its DWORD bit pattern, so -1 is written as 0xFFFFFFFF.
void PutInt(std::wstring_view key, std::wstring_view name, int value) {
  testing_support::put_dword(key, name, static_cast<DWORD>(value));
}

// nullopt leaves that field of the simulated disk unset, which is how the display-name cases cover
// disks without a location or a friendly name.
void AddDisk(unsigned drive, std::optional<std::wstring> location, std::optional<std::wstring> name) {
  disks::SimulatedDisk disk;
  disk.drive = drive;
  disk.model = L"Disk";
  disk.location = std::move(location);
  disk.friendly_name = std::move(name);
  ASSERT_EQ(disks::save_simulated_disk(disk), platform::kErrorSuccess);
}

// Creating a folder that already exists is not an error, so every screenshot test can call this.
std::filesystem::path ScreenshotDir() {
  const auto dir = std::filesystem::path(SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  return dir;
}

class OlderDialogTest : public ::testing::Test {
 protected:
  // The fixture's destructor restores the time scale, so one test's scale does not reach the next.
  OlderDialogTest() { platform::time::set_scale(1000); }  // the 3000 ms pause takes 3 ms
  ~OlderDialogTest() override { platform::time::set_scale(1); }

  // install returns an empty string on success, and the answer is set for command 1, the
  // connection query that runs with "1 1" or "1 8".
  void InstallTool(DWORD queryAnswer) {
    ASSERT_EQ(cobbrel_stub::install(), "");
    ASSERT_TRUE(cobbrel_stub::set_answer(1, static_cast<int>(queryAnswer)));
  }

  // The dialog built and initialised, as the program's main window; not shown.
  std::unique_ptr<CMarrowickDlg> Open() {
    // The dialog is registered as main window before create(), and the error box raised during
    // create() is expected to name it as owner.
    auto dialog = std::make_unique<CMarrowickDlg>();
    ui::set_main_window(dialog.get());
    EXPECT_TRUE(dialog->create());
    return dialog;
  }

  std::vector<std::wstring> EsataTexts(CMarrowickDlg& dialog) { return {dialog.item(older::IDC_ESATA).text()}; }

  // boxes_ is declared before useBoxes_, so it is built first and destroyed last, outliving the
  // scope that routes message boxes to it.
  testing_support::TempMachine machine_;
  RecordingBoxes boxes_;
  ui::ScopedMessageBoxes useBoxes_{boxes_};
};

// ---- Who gets the eSATA controls -------------------------------------------------------------

struct HiddenCase {
  const char* name;
  std::optional<std::wstring> owner;
};

void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class EsataHiddenTest : public OlderDialogTest, public ::testing::WithParamInterface<HiddenCase> {};

// A missing owner, an unlisted name, a near miss, and series 1 or 2 all hide the three eSATA
// controls; the tool is installed with answer 2 yet is never called and no box appears.
TEST_P(EsataHiddenTest, HidesTheEsataControlsAndNeverAsksTheTool) {
  if (GetParam().owner) PutOwner(*GetParam().owner);
  InstallTool(2);
  auto dialog = Open();
  for (int id : {older::IDC_ESATA_FRAME, older::IDC_ESATA, older::IDC_REMOVE})
    EXPECT_FALSE(dialog->item(id).shown()) << id;
  // The CPU1 temperature row stays shown, so only the eSATA controls are hidden.
  EXPECT_TRUE(dialog->item(older::IDC_CPU1_TEMP).shown());
  EXPECT_TRUE(cobbrel_stub::calls().empty());
  EXPECT_TRUE(boxes_.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Owners, EsataHiddenTest,
                         ::testing::Values(HiddenCase{"Missing", std::nullopt},
                                           HiddenCase{"OtherCase", L"corrimel cx-2e"},
                                           HiddenCase{"TrailingBlank", Series(3) + L" "},
                                           HiddenCase{"Series1NoPort", Series(1)},
                                           HiddenCase{"Series2NoPort", Series(2)}),
                         [](const ::testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

// Series 2 still sets m_esataKind to NoPort even though its controls are hidden like an unmatched
// owner's.
TEST_F(OlderDialogTest, Series2GivesKind4) {
  PutOwner(Series(2));
  auto dialog = Open();
  EXPECT_EQ(dialog->m_esataKind, kEsataKindNoPort);
}

// ---- Temperatures ------------------------------------------------------------------------------

struct TempStatusCase {
  const char* name;
  std::optional<int> tempStatus;
  std::wstring text;
};

void PrintTo(const TempStatusCase& c, std::ostream* os) { *os << c.name; }

class TempStatusTest : public OlderDialogTest, public ::testing::WithParamInterface<TempStatusCase> {};

TEST_P(TempStatusTest, NamesTheThresholdOfItsStatus) {
  if (GetParam().tempStatus) PutInt(kTempKey, L"TempStatus", *GetParam().tempStatus);
  // The thresholds 42 and 55 differ, so each expected text shows which one the status picks.
  PutInt(kTempKey, L"TEMPParam1", 42);
  PutInt(kTempKey, L"TEMPParam2", 55);
  auto dialog = Open();
  EXPECT_EQ(dialog->item(older::IDC_TEMP_STATUS).text(), GetParam().text);
}

// Status 1 names the first threshold and 16 the second, 256 names the second in the past tense, 0
// is normal, and any other value or none shows no information.
INSTANTIATE_TEST_SUITE_P(
    Statuses, TempStatusTest,
    ::testing::Values(TempStatusCase{"Zero", 0, L"正常"},
                      TempStatusCase{"One", 1, L"CPUの温度が、42℃を超えています"},
                      TempStatusCase{"Sixteen", 16, L"CPUの温度が、55℃を超えています"},
                      TempStatusCase{"TwoHundredFiftySix", 256, L"CPUの温度が、55℃を超えました"},
                      TempStatusCase{"Two", 2, L"情報なし"},
                      TempStatusCase{"Seventeen", 17, L"情報なし"},
                      TempStatusCase{"Missing", std::nullopt, L"情報なし"}),
    [](const ::testing::TestParamInfo<TempStatusCase>& info) { return std::string(info.param.name); });

// With TempStatus 1 and no TEMPParam1 written, the absent threshold reads as -1 and is printed as
// such.
TEST_F(OlderDialogTest, AMissingThresholdIsShownAsMinusOne) {
  PutInt(kTempKey, L"TempStatus", 1);
  auto dialog = Open();
  EXPECT_EQ(dialog->item(older::IDC_TEMP_STATUS).text(), L"CPUの温度が、-1℃を超えています");
}

struct DegreesCase {
  const char* name;
  std::optional<int> degrees;
  std::wstring text;
};

void PrintTo(const DegreesCase& c, std::ostream* os) { *os << c.name; }

class TemperatureTextTest : public OlderDialogTest, public ::testing::WithParamInterface<DegreesCase> {};

TEST_P(TemperatureTextTest, PadsToTwoCharacters) {
  // The same reading in each of the three rows.
  for (const wchar_t* name : {L"SYSTEMP", L"CPU1TEMP", L"CPU2TEMP"})
    if (GetParam().degrees) PutInt(kTempKey, name, *GetParam().degrees);
  auto dialog = Open();
  for (int id : {older::IDC_SYSTEM_TEMP, older::IDC_CPU1_TEMP, older::IDC_CPU2_TEMP})
    EXPECT_EQ(dialog->item(id).text(), GetParam().text) << id;
}

// Readings below 10 get a leading space to fill two characters, so 5 becomes " 5℃"; 100 is not
// cut, and only -1 and an absent value show no information, since -5 prints as "-5℃".
INSTANTIATE_TEST_SUITE_P(Readings, TemperatureTextTest,
                         ::testing::Values(DegreesCase{"Five", 5, L" 5℃"}, DegreesCase{"FortyFive", 45, L"45℃"},
                                           DegreesCase{"Hundred", 100, L"100℃"},
                                           DegreesCase{"MinusOne", -1, L"情報なし"},
                                           DegreesCase{"Missing", std::nullopt, L"情報なし"},
                                           DegreesCase{"MinusFive", -5, L"-5℃"}),
                         [](const ::testing::TestParamInfo<DegreesCase>& info) { return std::string(info.param.name); });

// Values changed after opening appear only once Rescan is clicked, and Rescan is enabled again
// afterwards.
TEST_F(OlderDialogTest, ShowsTheRaidAndAddressTextsAndRereadsOnRescan) {
  // 0x4 alone reads as repairing.
  PutInt(kRaidKey, L"SRaidInfo", 0x4);
  PutInt(kLedKey, L"AdressType", 1);
  PutInt(kTempKey, L"SYSTEMP", 40);
  auto dialog = Open();
  EXPECT_EQ(dialog->item(older::IDC_RAID).text(), L"修復中");
  EXPECT_EQ(dialog->item(older::IDC_ADDRESS_TYPE).text(), L"固定IPアドレス");
  EXPECT_EQ(dialog->item(older::IDC_STATUS).text(), L"正常");

  PutInt(kRaidKey, L"SRaidInfo", 0x2);
  PutInt(kLedKey, L"AdressType", 7);
  PutInt(kTempKey, L"SYSTEMP", 41);
  // A single click makes the dialog reread all three keys.
  ASSERT_TRUE(dialog->item(older::IDC_RESCAN).click());
  EXPECT_EQ(dialog->item(older::IDC_RAID).text(), L"エラー");
  EXPECT_EQ(dialog->item(older::IDC_ADDRESS_TYPE).text(), L"未接続");
  EXPECT_EQ(dialog->item(older::IDC_SYSTEM_TEMP).text(), L"41℃");
  EXPECT_TRUE(dialog->item(older::IDC_RESCAN).enabled());
}

// Bits are tested in order: 0x1 wins over 0x2, 0x8 wins over 0x4, 0x4 alone is repairing, and a
// bit outside these gives no information; address type 0 is DHCP, 2 AUTOIP, and -1 is not
// connected.
TEST(OlderDialogTexts, RaidStatusTestsItsBitsInOrder) {
  EXPECT_EQ(RaidStatusText(-1), L"正常");  // a missing value has bit 0x1 set
  EXPECT_EQ(RaidStatusText(0x1 | 0x2), L"正常");
  EXPECT_EQ(RaidStatusText(0x8 | 0x4), L"エラー");
  EXPECT_EQ(RaidStatusText(0x4), L"修復中");
  EXPECT_EQ(RaidStatusText(0x10), L"情報なし");
  EXPECT_EQ(AddressTypeText(0), L"DHCP");
  EXPECT_EQ(AddressTypeText(2), L"AUTOIP");
  EXPECT_EQ(AddressTypeText(-1), L"未接続");
}

// ---- The connection query ----------------------------------------------------------------------

struct QueryCase {
  const char* name;
  // Series number whose built-in name is written as owner.
  int series;
  // Exit code the tool returns for the query.
  DWORD answer;
  // Expected arguments of the single tool call.
  std::string arguments;
  std::wstring text;
  // Whether Remove is enabled after the query.
  bool removable;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QueryTest : public OlderDialogTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, AsksTheToolAndShowsItsAnswer) {
  const QueryCase& c = GetParam();
  PutOwner(Series(c.series));
  InstallTool(c.answer);
  auto dialog = Open();
  // Exactly one tool call happens during create(), and it is the query.
  EXPECT_EQ(cobbrel_stub::calls(), std::vector<std::string>{c.arguments});
  for (int id : {older::IDC_ESATA_FRAME, older::IDC_ESATA, older::IDC_REMOVE}) EXPECT_TRUE(dialog->item(id).shown());
  EXPECT_EQ(dialog->item(older::IDC_ESATA).text(), c.text);
  EXPECT_EQ(dialog->item(older::IDC_REMOVE).enabled(), c.removable);
  EXPECT_TRUE(boxes_.seen.empty());
}

// Exit code 2 means connected and enables Remove, 3 means not connected, and 0, 1 and 4 give no
// information; series 3 and 6 query with "1 1", series 7 and 12 with "1 8".
INSTANTIATE_TEST_SUITE_P(
    Answers, QueryTest,
    ::testing::Values(QueryCase{"Bus1Connected", 3, 2, "1 1", L"接続されています", true},
                      QueryCase{"Bus1NotConnected", 6, 3, "1 1", L"接続されていません", false},
                      QueryCase{"Bus0Connected", 7, 2, "1 8", L"接続されています", true},
                      QueryCase{"Bus0NotConnected", 12, 3, "1 8", L"接続されていません", false},
                      QueryCase{"Zero", 3, 0, "1 1", L"情報なし", false},
                      QueryCase{"One", 3, 1, "1 1", L"情報なし", false},
                      QueryCase{"Four", 7, 4, "1 8", L"情報なし", false}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// Without an installed tool the query fails quietly, showing no information, leaving Remove
// disabled and raising no box.
TEST_F(OlderDialogTest, WithoutTheToolTheDiskIsUnknownAndNothingIsReported) {
  PutOwner(Series(3));
  auto dialog = Open();
  EXPECT_EQ(dialog->item(older::IDC_ESATA).text(), L"情報なし");
  EXPECT_FALSE(dialog->item(older::IDC_REMOVE).enabled());
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(OlderDialogTest, AToolThatCannotStartIsReportedAndLeavesTheButton) {
  PutOwner(Series(3));
  InstallTool(2);
  const auto tool = *cobbrel_stub::tool_folder() / "Cobbrel.exe";
  // Dropping the execute permission makes starting the tool fail, which, unlike an absent tool,
  // shows an error box owned by the dialog and leaves Remove enabled.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto dialog = Open();
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_EQ(boxes_.seen[0].text, L"ERROR: Device Rescan Failed!");
  EXPECT_EQ(boxes_.seen[0].type, ui::kMbIconError);
  EXPECT_EQ(boxes_.seen[0].caption, L"panel-test");
  EXPECT_EQ(boxes_.seen[0].owner, dialog.get());
  EXPECT_TRUE(dialog->item(older::IDC_REMOVE).enabled());
  EXPECT_TRUE(cobbrel_stub::calls().empty());
}

// ---- Removal -----------------------------------------------------------------------------------

struct RemovalCase {
  const char* name;
  int series;
  // Exit code of the removal command, set through set_answer(3, ...).
  DWORD answer;
  // Every tool call expected, in order, with the start-up query first.
  std::vector<std::string> calls;
  std::optional<ui::MessageBoxRequest> message;  // owner nullptr: the application's box
  bool removable;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class RemovalTest : public OlderDialogTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalTest, ActsOnTheToolsAnswer) {
  const RemovalCase& c = GetParam();
  PutOwner(Series(c.series));
  // The query answers 2, connected, so Remove is enabled before the click.
  InstallTool(2);
  ASSERT_TRUE(cobbrel_stub::set_answer(3, static_cast<int>(c.answer)));
  // Drive 0 spells "Target Id" where the location constants say "Target ID", so it never matches a
  // port location and only drive 1 can give the display name.
  ASSERT_NO_FATAL_FAILURE(AddDisk(0, L"Bus Number 1, Target Id 0, LUN 0", L"Internal Disk"));
  // Series up to 6 use the Bus 1 location and higher series the Bus 0 one.
  ASSERT_NO_FATAL_FAILURE(AddDisk(1, c.series <= 6 ? kBus1Location : kBus0Location, L"External Disk"));
  auto dialog = Open();
  ASSERT_TRUE(dialog->item(older::IDC_REMOVE).click());

  EXPECT_EQ(cobbrel_stub::calls(), c.calls);
  if (c.message) {
    ASSERT_EQ(boxes_.seen.size(), 1u);
    const ui::MessageBoxRequest& seen = boxes_.seen[0];
    EXPECT_EQ(seen.text, c.message->text);
    EXPECT_EQ(seen.caption, c.message->caption);
    EXPECT_EQ(seen.type, c.message->type);
    EXPECT_EQ(seen.owner, dialog.get());
  } else {
    EXPECT_TRUE(boxes_.seen.empty());
  }
  EXPECT_EQ(dialog->item(older::IDC_REMOVE).enabled(), c.removable);
}

// Caption of the removal result boxes; the Failed case expects "panel-test" instead.
const std::wstring kRemovalCaption = L"Tamblor NAS ステータスパネル";

// Exit 16 reports the removal and runs the query again, 9 warns that the disk is in use, 8 shows a
// fixed failure text and disables Remove, and any other code, such as 1, shows nothing and
// disables Remove.
INSTANTIATE_TEST_SUITE_P(
    Answers, RemovalTest,
    ::testing::Values(
        // A reported removal refreshes, and the query runs again.
        RemovalCase{"Bus1Removed", 3, 16, {"1 1", "3 1", "1 1"},
                    ui::MessageBoxRequest{L"External Disk" + kRemoved, kRemovalCaption, ui::kMbIconInformation},
                    true},
        RemovalCase{"Bus0Removed", 8, 16, {"1 8", "3 8", "1 8"},
                    ui::MessageBoxRequest{L"External Disk" + kRemoved, kRemovalCaption, ui::kMbIconInformation},
                    true},
        RemovalCase{"InUse", 3, 9, {"1 1", "3 1"},
                    ui::MessageBoxRequest{L"External Disk" + kInUse, kRemovalCaption, ui::kMbIconWarning}, true},
        RemovalCase{"Failed", 8, 8, {"1 8", "3 8"},
                    ui::MessageBoxRequest{L"ClassParam & DIF_REMOVE fail", L"panel-test", ui::kMbIconWarning},
                    false},
        RemovalCase{"OtherCode", 3, 1, {"1 1", "3 1"}, std::nullopt, false}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

struct DisplayNameCase {
  const char* name;
  std::vector<std::pair<std::optional<std::wstring>, std::optional<std::wstring>>> disks;  // location, name
  std::wstring displayName;
};

void PrintTo(const DisplayNameCase& c, std::ostream* os) { *os << c.name; }

class DisplayNameTest : public OlderDialogTest, public ::testing::WithParamInterface<DisplayNameCase> {};

TEST_P(DisplayNameTest, NamesTheLastDiskAtTheLocation) {
  // Series 4 uses the Bus 1 port.
  PutOwner(Series(4));
  InstallTool(2);
  // The removal answers 16, so the success message carrying the display name appears.
  ASSERT_TRUE(cobbrel_stub::set_answer(3, 16));
  unsigned drive = 0;
  // Drives are numbered from 0 in list order.
  for (const auto& [location, name] : GetParam().disks) ASSERT_NO_FATAL_FAILURE(AddDisk(drive++, location, name));
  auto dialog = Open();
  ASSERT_TRUE(dialog->item(older::IDC_REMOVE).click());
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_EQ(boxes_.seen[0].text, GetParam().displayName + kRemoved);
}

// Every disk at the port's location is a candidate and the last one listed names the message; a
// disk without a friendly name is named by its location, and no match gives an empty name.
INSTANTIATE_TEST_SUITE_P(
    Disks, DisplayNameTest,
    ::testing::Values(
        DisplayNameCase{"None", {}, L""},
        DisplayNameCase{"OtherLocationsOnly", {{L"Bus Number 1, Target Id 0, LUN 0", L"A"}, {std::nullopt, L"B"}}, L""},
        DisplayNameCase{"TheLaterOfTwo", {{kBus1Location, L"First"}, {kBus0Location, L"B"}, {kBus1Location, L"Second"}},
                        L"Second"},
        DisplayNameCase{"NoFriendlyName", {{kBus1Location, std::nullopt}}, kBus1Location}),
    [](const ::testing::TestParamInfo<DisplayNameCase>& info) { return std::string(info.param.name); });

// Every disk-class call fails: the device list with access denied, node status and eject with
// kCrFailure.
struct FailingDiskClass final : disks::DiskClassAccess {
  DWORD present_devices(std::unique_ptr<disks::DiskDeviceList>&) override { return platform::kErrorAccessDenied; }
  DWORD node_status(DWORD, DWORD&, DWORD&) override { return disks::kCrFailure; }
  DWORD request_eject(DWORD) override { return disks::kCrFailure; }
};

// The failing disk access is put in place after Open, so the start-up query still runs; the click
// then shows the rescan error box before the in-use warning, which has no name ahead of kInUse.
TEST_F(OlderDialogTest, WithoutADeviceListTheRemovalStillRuns) {
  PutOwner(Series(3));
  InstallTool(2);
  ASSERT_TRUE(cobbrel_stub::set_answer(3, 9));
  auto dialog = Open();
  FailingDiskClass failing;
  // Declared after the dialog, so disk calls go to failing until it is destroyed before the
  // dialog.
  disks::ScopedDiskClassAccess use(failing);
  ASSERT_TRUE(dialog->item(older::IDC_REMOVE).click());
  EXPECT_EQ(cobbrel_stub::calls(), (std::vector<std::string>{"1 1", "3 1"}));
  ASSERT_EQ(boxes_.seen.size(), 2u);
  EXPECT_EQ(boxes_.seen[0].text, L"ERROR: Device Rescan Failed!");
  EXPECT_EQ(boxes_.seen[0].type, ui::kMbIconError);
  EXPECT_EQ(boxes_.seen[1].text, kInUse);
}

// Deleting the tool after opening makes only the removal fail to start, which reports the rescan
// error and, unlike the failing query above, disables Remove.
TEST_F(OlderDialogTest, ARemovalToolThatCannotStartIsReported) {
  PutOwner(Series(3));
  InstallTool(2);
  auto dialog = Open();
  std::filesystem::remove(*cobbrel_stub::tool_folder() / "Cobbrel.exe");
  ASSERT_TRUE(dialog->item(older::IDC_REMOVE).click());
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_EQ(boxes_.seen[0].text, L"ERROR: Device Rescan Failed!");
  EXPECT_FALSE(dialog->item(older::IDC_REMOVE).enabled());
}

// ---- Menu, About box and screenshots -----------------------------------------------------------

TEST_F(OlderDialogTest, TheMenuOpensTheAboutBox) {
  // Counts About-box runs instead of opening the modal box.
  struct Dialog : CMarrowickDlg {
    void RunAboutBox() override { ++aboutRuns; }
    int aboutRuns = 0;
  } dialog;
  // Each row at its longest: the hottest threshold, an unknown address type, no disk on the port.
  PutOwner(Series(3));
  InstallTool(3);
  // CPU2TEMP -1 shows as no information.
  for (auto [name, value] : {std::pair{L"TempStatus", 1}, {L"TEMPParam1", 255}, {L"SYSTEMP", 255},
                             {L"CPU1TEMP", 255}, {L"CPU2TEMP", -1}})
    PutInt(kTempKey, name, value);
  PutInt(kRaidKey, L"SRaidInfo", 0x2);
  PutInt(kLedKey, L"AdressType", 1);
  // Created without set_main_window, unlike Open.
  ASSERT_TRUE(dialog.create());
  EXPECT_EQ(dialog.item(older::IDC_TEMP_STATUS).text(), L"CPUの温度が、255℃を超えています");
  EXPECT_EQ(dialog.item(older::IDC_ESATA).text(), L"接続されていません");
  ASSERT_TRUE(dialog.has_menu());
  EXPECT_TRUE(dialog.choose_menu_item(IDM_ABOUTBOX));
  EXPECT_EQ(dialog.aboutRuns, 1);
  // IDM_ABOUTBOX with its two low bits set still opens the About box.
  dialog.OnSysCommand(IDM_ABOUTBOX | 0x3, 0);
  dialog.OnSysCommand(0xF060, 0);  // close, the window manager's own
  // Two runs: the menu choice and the command with low bits set; the close command added none.
  EXPECT_EQ(dialog.aboutRuns, 2);
  // The older dialog's title differs from the main dialog's.
  EXPECT_EQ(dialog.title(), L"Vorlane ステータスパネル");
  dialog.show();
  ui::process_events();
  EXPECT_EQ(dialog.focused_item(), older::IDC_CLOSE);
  EXPECT_TRUE(dialog.save_screenshot(ScreenshotDir() / "older_dialog.png"));
}

// A 10 ms timer clicks Close from inside the modal loop, and do_modal returns kIdCancel, so Close
// ends the run as Cancel.
TEST_F(OlderDialogTest, TheCloseButtonEndsTheModalRun) {
  CMarrowickDlg dialog;
  ASSERT_TRUE(dialog.create());
  dialog.on_timer([&](std::uintptr_t) { dialog.item(older::IDC_CLOSE).click(); });
  dialog.set_timer(1, 10);
  EXPECT_EQ(dialog.do_modal(), ui::kIdCancel);
}

// The About box is shown and captured before its modal run; the timer then clicks OK from inside
// the loop, and do_modal returns kIdOk.
TEST_F(OlderDialogTest, TheAboutBoxEndsWithOk) {
  CAboutDlg about;
  ASSERT_TRUE(about.create());
  EXPECT_EQ(about.title(), L"バージョン情報");
  about.show();
  ui::process_events();
  EXPECT_TRUE(about.save_screenshot(ScreenshotDir() / "about_box.png"));
  about.on_timer([&](std::uintptr_t) { about.item(ui::kIdOk).click(); });
  about.set_timer(1, 10);
  EXPECT_EQ(about.do_modal(), ui::kIdOk);
}

}  // namespace
