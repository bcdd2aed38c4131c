/*
 * Tests the WMI connection object, whose constructor sets up COM in the multithreaded apartment,
 * sets process security, connects and records the outcome in Connected, LastResult, Locator and
 * Services. Each test runs its body on a new thread, since COM state is per thread, and resets
 * process-wide security before and after through the fixture. QueryDiskDrives hands back an
 * enumerator that PullRows drains row by row. Disks come from the temporary machine's simulated
 * store, so an empty machine gives an empty but valid enumerator.
 */
#include "led_service/wmi_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/disks.h"
#include "temp_machine.h"

namespace com = platform::com;
namespace disks = platform::disks;

namespace {

// COM state is per thread: each test body runs on a thread that starts with none.
void on_fresh_thread(const std::function<void()>& body) { std::thread(body).join(); }

class WmiBaseTest : public ::testing::Test {
 protected:
  // Security can be set once per process, so each test starts and ends with it cleared; otherwise
  // the too-late case would leak into later tests.
  void SetUp() override { com::reset_security_for_tests(); }
  void TearDown() override { com::reset_security_for_tests(); }
  testing_support::TempMachine machine;
};

struct Row {
  int port, lun, target;
  std::wstring device_id, model;
};

// Pulls the rows as the monitoring pass does: one at a time until a call fails or gives none.
std::vector<Row> PullRows(com::WbemEnumerator& rows) {
  std::vector<Row> out;
  for (;;) {
    std::vector<com::WbemClassObject> next;
    platform::DWORD returned = 0;
    // One object per call with an infinite wait; `returned` tells how many objects actually came
    // back in `next`.
    const com::HRESULT hr = rows.next(com::kWbemInfinite, 1, next, returned);
    // A failed call or an empty batch both end the walk, so a partly drained enumerator simply
    // yields fewer rows.
    if (com::failed(hr) || returned == 0) break;
    com::Variant port, lun, target, device_id, model;
    EXPECT_EQ(next[0].get(L"SCSIPort", port), com::kSOk);
    EXPECT_EQ(next[0].get(L"SCSILogicalUnit", lun), com::kSOk);
    EXPECT_EQ(next[0].get(L"SCSITargetId", target), com::kSOk);
    EXPECT_EQ(next[0].get(L"DeviceID", device_id), com::kSOk);
    EXPECT_EQ(next[0].get(L"Model", model), com::kSOk);
    // std::get throws if a property came back with another variant type, so this also checks that
    // the port, unit and target are 32-bit integers and the texts are wide strings.
    out.push_back({std::get<std::int32_t>(port), std::get<std::int32_t>(lun), std::get<std::int32_t>(target),
                   std::get<std::wstring>(device_id), std::get<std::wstring>(model)});
  }
  return out;
}

TEST_F(WmiBaseTest, ConnectsAndEndsOnlyTheComUseItBegan) {
  on_fresh_thread([] {
    {
      WmiBase wmi;
      EXPECT_EQ(wmi.Connected, 1u);
      EXPECT_EQ(wmi.LastResult, com::kSOk);
      EXPECT_TRUE(wmi.Locator);
      ASSERT_TRUE(wmi.Services);
      EXPECT_TRUE(wmi.Services->blanket());
      EXPECT_EQ(com::current_apartment(), com::Apartment::kMultiThreaded);
    }
    // The object initialized COM itself here, so its destructor took the count from 1 back to 0.
    EXPECT_EQ(com::initialize_count(), 0u);

    // Already in the multithreaded apartment: the object adds one use and takes back just that one.
    ASSERT_EQ(com::initialize(com::Apartment::kMultiThreaded), com::kSOk);
    {
      WmiBase wmi;
      EXPECT_EQ(wmi.Connected, 1u);
      // One use from the test and one from the object.
      EXPECT_EQ(com::initialize_count(), 2u);
    }
    EXPECT_EQ(com::initialize_count(), 1u);
    com::uninitialize();
  });
}

TEST_F(WmiBaseTest, SingleThreadedApartmentLeavesItUnconnected) {
  on_fresh_thread([] {
    ASSERT_EQ(com::initialize(com::Apartment::kSingleThreaded), com::kSOk);
    {
      WmiBase wmi;
      EXPECT_EQ(wmi.Connected, 0u);
      // Asking for the multithreaded apartment on a single-threaded thread fails with the
      // changed-mode result, and the object stops before creating a locator.
      EXPECT_EQ(wmi.LastResult, com::kRpcEChangedMode);
      EXPECT_FALSE(wmi.Locator);
      EXPECT_FALSE(wmi.Services);
      // A non-null sentinel shows that an unconnected query returns 0 without replacing or
      // clearing the caller's pointer.
      auto sentinel = std::make_unique<com::WbemEnumerator>(std::vector<com::WbemClassObject>{});
      const com::WbemEnumerator* before = sentinel.get();
      EXPECT_EQ(wmi.QueryDiskDrives(sentinel), 0);
      EXPECT_EQ(sentinel.get(), before);
      // The failed query leaves LastResult at success rather than keeping the earlier changed-mode
      // error.
      EXPECT_EQ(wmi.LastResult, com::kSOk);
    }
    EXPECT_EQ(com::initialize_count(), 1u);
    EXPECT_EQ(com::current_apartment(), com::Apartment::kSingleThreaded);
    com::uninitialize();
  });
  EXPECT_FALSE(com::security_settings()) << "security is not set by a connection that failed before it";
}

TEST_F(WmiBaseTest, LaterConnectionsGoOnPastSecuritySetTooLate) {
  on_fresh_thread([] {
    WmiBase first;
    EXPECT_EQ(first.Connected, 1u);
  });
  // The first connection has already set security for the process, so a second attempt is refused
  // as too late.
  ASSERT_EQ(com::initialize_security({}), com::kRpcETooLate);
  on_fresh_thread([] {
    WmiBase second;
    // The too-late result does not stop the connection, and LastResult ends at success.
    EXPECT_EQ(second.Connected, 1u);
    EXPECT_EQ(second.LastResult, com::kSOk);
  });
}

TEST_F(WmiBaseTest, MachineWithoutDisksGivesNoRow) {
  on_fresh_thread([] {
    WmiBase wmi;
    std::unique_ptr<com::WbemEnumerator> rows;
    ASSERT_EQ(wmi.QueryDiskDrives(rows), 1);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(PullRows(*rows).empty());
  });
}

// Disk b is saved second but has drive 0.
TEST_F(WmiBaseTest, RowsCarryTheSimulatedDisks) {
  disks::SimulatedDisk a;
  a.drive = 3;
  a.scsi_port = 1;
  a.scsi_logical_unit = 0;
  a.scsi_target_id = 2;
  a.model = L"ST2000AB001-1XY2";
  disks::SimulatedDisk b;
  b.drive = 0;
  b.scsi_port = 0;
  b.scsi_logical_unit = 1;
  b.scsi_target_id = 0;
  b.model = L"HDX 4000-EF2";
  ASSERT_EQ(disks::save_simulated_disk(a), platform::kErrorSuccess);
  ASSERT_EQ(disks::save_simulated_disk(b), platform::kErrorSuccess);
  on_fresh_thread([] {
    WmiBase wmi;
    std::unique_ptr<com::WbemEnumerator> rows;
    ASSERT_EQ(wmi.QueryDiskDrives(rows), 1);
    const auto got = PullRows(*rows);
    ASSERT_EQ(got.size(), 2u);
    // The drive 0 row comes first, so row order follows the drive and not the order in which the
    // disks were saved.
    EXPECT_EQ(got[0].port, 0);
    EXPECT_EQ(got[0].lun, 1);
    EXPECT_EQ(got[0].target, 0);
    EXPECT_EQ(got[0].device_id, L"\\\\.\\PHYSICALDRIVE0");
    EXPECT_EQ(got[0].model, L"HDX 4000-EF2");
    EXPECT_EQ(got[1].port, 1);
    EXPECT_EQ(got[1].lun, 0);
    EXPECT_EQ(got[1].target, 2);
    EXPECT_EQ(got[1].device_id, L"\\\\.\\PHYSICALDRIVE3");
    EXPECT_EQ(got[1].model, L"ST2000AB001-1XY2");
  });
}

}  // namespace
