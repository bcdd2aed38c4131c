// The eSATA disk found by its location text: presence, eject, and both over the machine's disks.
#include "status_panel/esata_disk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/disks.h"
#include "temp_machine.h"

namespace {

namespace disks = platform::disks;
using platform::DWORD;

constexpr const wchar_t* kBus1 = L"Bus Number 1, Target Id 0, LUN 0";
constexpr const wchar_t* kBus0 = L"Bus Number 0, Target Id 0, LUN 0";
// Nodes start at 100, so the nodes passed back can never be mistaken for list indexes.
constexpr DWORD kFirstNode = 100;

struct FakeDevice {
  // An empty location or name stands for a property that cannot be read.
  std::optional<std::wstring> location;
  std::optional<std::wstring> name;
  // A nonzero problem is reported together with the has-problem status. status_fails makes the
  // status query itself fail, and vetoes makes the eject be refused.
  DWORD problem = 0;
  bool status_fails = false;
  bool vetoes = false;
};

FakeDevice disk(std::optional<std::wstring> location, std::optional<std::wstring> name = L"eSATA Disk") {
  FakeDevice d;
  d.location = std::move(location);
  d.name = std::move(name);
  return d;
}

FakeDevice held(std::wstring location, std::wstring name) {
  FakeDevice d = disk(std::move(location), std::move(name));
  d.problem = disks::kCmProbHeldForEject;
  return d;
}

// Devices listed in order with nodes 100, 101, ...; the listing ends with `end_error`.
class FakeDiskClass final : public disks::DiskClassAccess {
 public:
  FakeDiskClass() = default;
  FakeDiskClass(std::vector<FakeDevice> listed, DWORD list_failure, DWORD listing_end)
      : devices(std::move(listed)), list_error(list_failure), end_error(listing_end) {}

  std::vector<FakeDevice> devices;
  DWORD list_error = platform::kErrorSuccess;
  DWORD end_error = platform::kErrorNoMoreItems;
  std::vector<DWORD> eject_requests;

  DWORD present_devices(std::unique_ptr<disks::DiskDeviceList>& out) override {
    if (list_error != platform::kErrorSuccess) return list_error;
    // The list holds a reference to this fake, so it sees the devices as they are when it is
    // walked.
    out = std::make_unique<List>(*this);
    return platform::kErrorSuccess;
  }

  DWORD node_status(DWORD node, DWORD& status, DWORD& problem) override {
    // The node is mapped back to its index. at() throws for a node this fake never handed out.
    const FakeDevice& d = devices.at(node - kFirstNode);
    if (d.status_fails) return disks::kCrNoSuchDevnode;
    status = d.problem ? disks::kDnHasProblem : disks::kDnStarted;
    problem = d.problem;
    return disks::kCrSuccess;
  }

  DWORD request_eject(DWORD node) override {
    // Every requested node is recorded, including those whose eject is vetoed.
    eject_requests.push_back(node);
    return devices.at(node - kFirstNode).vetoes ? disks::kCrRemoveVetoed : disks::kCrSuccess;
  }

 private:
  class List final : public disks::DiskDeviceList {
   public:
    explicit List(const FakeDiskClass& owner) : owner_(owner) {}
    DWORD device_at(DWORD index, DWORD& node) override {
      if (index >= owner_.devices.size()) return owner_.end_error;
      node = kFirstNode + index;
      return platform::kErrorSuccess;
    }
    std::optional<std::wstring> property(DWORD index, disks::DeviceProperty which) override {
      const FakeDevice& d = owner_.devices.at(index);
      // Any property other than the location returns the friendly name.
      return which == disks::DeviceProperty::kLocationInformation ? d.location : d.name;
    }

   private:
    const FakeDiskClass& owner_;
  };
};

// ---- Presence -----------------------------------------------------------------------------------

struct PresenceCase {
  const char* name;
  std::vector<FakeDevice> devices;
  // The cases show variants 1 and 3 matching the bus 1 text, variant 2 the bus 0 text, and
  // variants 0 and 4 nothing.
  int variant;
  DWORD list_error;
  DWORD end_error;
  int present;
  DWORD error;
  // L"stale" means the name passed in must come back untouched.
  std::wstring friendly_name;
};

void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.name; }

class EsataPresence : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(EsataPresence, AnswersByLocationAndHold) {
  const PresenceCase& c = GetParam();
  FakeDiskClass fake(c.devices, c.list_error, c.end_error);
  disks::ScopedDiskClassAccess use(fake);

  // Sentinels show what is written: the error is overwritten in every case, while the name is
  // replaced only when a matching disk is found.
  DWORD error = 0xDEAD;
  std::wstring name = L"stale";
  EXPECT_EQ(IsEsataDiskPresent(c.variant, &error, &name), c.present);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(name, c.friendly_name);
  EXPECT_TRUE(fake.eject_requests.empty());
  // The refresh asks with neither out argument.
  EXPECT_EQ(IsEsataDiskPresent(c.variant), c.present);
}

constexpr DWORD kOk = platform::kErrorSuccess;
constexpr DWORD kEnd = platform::kErrorNoMoreItems;

FakeDevice with_problem(FakeDevice d, DWORD problem) {
  d.problem = problem;
  return d;
}

FakeDevice status_fails(FakeDevice d) {
  // The held-for-eject problem is set as well, so a result of present proves that a failed status
  // query is not read as held.
  d.problem = disks::kCmProbHeldForEject;  // what a failed query must not be taken for
  d.status_fails = true;
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsataPresence,
    ::testing::Values(
        PresenceCase{"NoDiskAttached", {}, 3, kOk, kEnd, 0, 0, L"stale"},
        PresenceCase{"Variant3FindsBus1", {disk(kBus0, L"Internal"), disk(kBus1)}, 3, kOk, kEnd, 1, 0, L"eSATA Disk"},
        PresenceCase{"Variant1FindsBus1", {disk(kBus1)}, 1, kOk, kEnd, 1, 0, L"eSATA Disk"},
        PresenceCase{"Variant2FindsBus0", {disk(kBus1, L"Other"), disk(kBus0, L"Zero")}, 2, kOk, kEnd, 1, 0, L"Zero"},
        PresenceCase{"Variant3IgnoresBus0", {disk(kBus0)}, 3, kOk, kEnd, 0, 0, L"stale"},
        PresenceCase{"Variant4MatchesNothing", {disk(kBus1), disk(kBus0)}, 4, kOk, kEnd, 0, 0, L"stale"},
        PresenceCase{"Variant0MatchesNothing", {disk(kBus1), disk(kBus0)}, 0, kOk, kEnd, 0, 0, L"stale"},
        PresenceCase{
            "OtherCaseDoesNotMatch", {disk(L"bus number 1, target id 0, lun 0")}, 3, kOk, kEnd, 0, 0, L"stale"},
        PresenceCase{
            "ExtraSpaceDoesNotMatch", {disk(L"Bus Number 1,  Target Id 0, LUN 0")}, 3, kOk, kEnd, 0, 0, L"stale"},
        PresenceCase{
            "TrailingSpaceDoesNotMatch", {disk(L"Bus Number 1, Target Id 0, LUN 0 ")}, 3, kOk, kEnd, 0, 0, L"stale"},
        PresenceCase{
            "LeadingSpaceDoesNotMatch", {disk(L" Bus Number 1, Target Id 0, LUN 0")}, 3, kOk, kEnd, 0, 0, L"stale"},
        PresenceCase{"UnreadableLocationIsSkipped",
                     {disk(std::nullopt, L"No Location"), disk(kBus1, L"B")},
                     3,
                     kOk,
                     kEnd,
                     1,
                     0,
                     L"B"},
        PresenceCase{"UnreadableNameGivesEmpty", {disk(kBus1, std::nullopt)}, 3, kOk, kEnd, 1, 0, L""},
        PresenceCase{"HeldDiskCountsAbsent", {held(kBus1, L"A")}, 3, kOk, kEnd, 0, 0, L"A"},
        PresenceCase{"HeldDiskThenFreeDisk", {held(kBus1, L"A"), disk(kBus1, L"B")}, 3, kOk, kEnd, 1, 0, L"B"},
        PresenceCase{"FreeDiskBeforeHeldDisk", {disk(kBus1, L"A"), held(kBus1, L"B")}, 3, kOk, kEnd, 1, 0, L"A"},
        PresenceCase{"OtherProblemCountsPresent", {with_problem(disk(kBus1), 22)}, 3, kOk, kEnd, 1, 0, L"eSATA Disk"},
        PresenceCase{"FailedStatusQueryCountsPresent", {status_fails(disk(kBus1))}, 3, kOk, kEnd, 1, 0, L"eSATA Disk"},
        PresenceCase{"ListCannotBeMade", {disk(kBus1)}, 3, platform::kErrorAccessDenied, kEnd, 0, 5, L"stale"},
        PresenceCase{"ListingEndsWithAnError", {disk(kBus0)}, 3, kOk, platform::kErrorGenFailure, 0, 31, L"stale"},
        PresenceCase{"HeldDiskThenListingError", {held(kBus1, L"A")}, 3, kOk, platform::kErrorGenFailure, 0, 31, L"A"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Eject --------------------------------------------------------------------------------------

struct EjectCase {
  const char* name;
  std::vector<FakeDevice> devices;
  int variant;
  DWORD list_error;
  DWORD end_error;
  int result;
  DWORD error;
  std::wstring friendly_name;
  std::vector<DWORD> requests;  // the nodes asked to eject
};

void PrintTo(const EjectCase& c, std::ostream* os) { *os << c.name; }

class EsataEject : public ::testing::TestWithParam<EjectCase> {};

TEST_P(EsataEject, TakesTheFirstMatchingDisk) {
  const EjectCase& c = GetParam();
  FakeDiskClass fake(c.devices, c.list_error, c.end_error);
  disks::ScopedDiskClassAccess use(fake);

  DWORD error = 0xDEAD;
  // The name starts empty, so a kept or cleared name can be told apart from one that was written.
  std::wstring name;
  EXPECT_EQ(EjectEsataDisk(c.variant, name, &error), c.result);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(name, c.friendly_name);
  // The nodes asked to eject must match exactly, so an eject sent to a disk that does not match
  // would fail the test.
  EXPECT_EQ(fake.eject_requests, c.requests);
}

FakeDevice vetoes(FakeDevice d) {
  d.vetoes = true;
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsataEject,
    ::testing::Values(
        EjectCase{"NoDiskGives3WithNoMoreItems", {}, 3, kOk, kEnd, 3, 0x103, L"", {}},
        EjectCase{"EjectsTheFirstMatch",
                  {disk(kBus0, L"X"), disk(kBus1, L"A"), disk(kBus1, L"B")},
                  3,
                  kOk,
                  kEnd,
                  1,
                  0,
                  L"A",
                  {101}},
        EjectCase{"FirstMatchEvenWhenHeld", {held(kBus1, L"A"), disk(kBus1, L"B")}, 3, kOk, kEnd, 1, 0, L"A", {100}},
        EjectCase{"RefusedGives8", {vetoes(disk(kBus1, L"Busy"))}, 3, kOk, kEnd, 8, 0, L"Busy", {100}},
        EjectCase{"Variant2FindsBus0", {disk(kBus1, L"One"), disk(kBus0, L"Zero")}, 2, kOk, kEnd, 1, 0, L"Zero", {101}},
        EjectCase{"Variant4Gives3", {disk(kBus1), disk(kBus0)}, 4, kOk, kEnd, 3, 0x103, L"", {}},
        EjectCase{"TrailingSpaceGives3", {disk(L"Bus Number 1, Target Id 0, LUN 0 ")}, 3, kOk, kEnd, 3, 0x103, L"", {}},
        EjectCase{"UnreadableNameGivesEmpty", {disk(kBus1, std::nullopt)}, 3, kOk, kEnd, 1, 0, L"", {100}},
        EjectCase{"ListCannotBeMadeGives2", {disk(kBus1)}, 3, platform::kErrorAccessDenied, kEnd, 2, 5, L"", {}},
        EjectCase{"ListingErrorGives2", {disk(kBus0)}, 3, kOk, platform::kErrorGenFailure, 2, 31, L"", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EsataEjectArguments, ErrorCodeIsOptional) {
  FakeDiskClass fake;
  disks::ScopedDiskClassAccess use(fake);
  // The name is cleared even though no disk is found and no error pointer is passed.
  std::wstring name = L"left from before";
  EXPECT_EQ(EjectEsataDisk(kEsataBusVariant, name), kEsataEjectNoDisk);
  EXPECT_EQ(name, L"");
}

// ---- Over the machine's simulated disks -------------------------------------------------------

class EsataOnMachine : public ::testing::Test {
 protected:
  // Saves a disk into this test's machine, where the platform lookups find it by drive number.
  static void add_disk(unsigned drive, const wchar_t* location, const wchar_t* name) {
    disks::SimulatedDisk d;
    d.drive = drive;
    d.model = L"Model";
    d.location = location;
    d.friendly_name = name;
    ASSERT_EQ(disks::save_simulated_disk(d), platform::kErrorSuccess);
  }

  testing_support::TempMachine machine_;
};

TEST_F(EsataOnMachine, AGrantedEjectLeavesTheDiskHeldUntilItIsTakenOut) {
  add_disk(0, kBus0, L"Internal Disk");
  add_disk(4, kBus1, L"外付けディスク");
  DWORD error = 0xDEAD;
  EXPECT_EQ(IsEsataDiskPresent(kEsataBusVariant, &error), 1);
  EXPECT_EQ(error, 0u);

  std::wstring name;
  // The granted eject reports the bus 1 disk by its name, which contains non-ASCII text, and
  // passes over the bus 0 one.
  EXPECT_EQ(EjectEsataDisk(kEsataBusVariant, name, &error), kEsataEjectSucceeded);
  EXPECT_EQ(name, L"外付けディスク");
  // After a granted eject the disk stays listed but is held, which presence counts as absent.
  // Eject still takes it as the first match.
  EXPECT_EQ(IsEsataDiskPresent(kEsataBusVariant, &error), 0) << "held for eject";
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(EjectEsataDisk(kEsataBusVariant, name, &error), kEsataEjectSucceeded) << "asked again while held";

  ASSERT_EQ(disks::remove_simulated_disk(4), platform::kErrorSuccess);
  // Once the disk is gone there is no match: the result is no disk, the error 0x103, and the name
  // is cleared.
  EXPECT_EQ(EjectEsataDisk(kEsataBusVariant, name, &error), kEsataEjectNoDisk);
  EXPECT_EQ(error, 0x103u);
  EXPECT_EQ(name, L"");
}

TEST_F(EsataOnMachine, AVetoedDiskStaysPresent) {
  add_disk(4, kBus1, L"Busy Disk");
  disks::SimulatedDisk d;
  std::string parse_error;
  // The saved disk is loaded again so that only its veto flag changes before it is saved back.
  ASSERT_EQ(disks::load_simulated_disk(4, d, parse_error), platform::kErrorSuccess);
  d.eject_vetoed = true;
  ASSERT_EQ(disks::save_simulated_disk(d), platform::kErrorSuccess);

  std::wstring name;
  DWORD error = 0xDEAD;
  EXPECT_EQ(EjectEsataDisk(kEsataBusVariant, name, &error), kEsataEjectRefused);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(name, L"Busy Disk");
  // The refused eject leaves the disk unheld, so it still counts as present.
  EXPECT_EQ(IsEsataDiskPresent(kEsataBusVariant), 1);
}

}  // namespace
