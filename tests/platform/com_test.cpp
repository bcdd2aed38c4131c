/*
 * Exercises the platform COM layer: per-thread apartment initialisation counts and mode conflicts,
 * and the process-wide security settings that only the first call fixes. It also runs a disk query
 * through a WBEM-style locator, services and enumerator. FixedDisks supplies a drive list and
 * ScopedDiskAccess installs it for a scope, then exec_query builds its rows from that list. Each
 * apartment case runs on a new thread so it starts uninitialised.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/disks.h"

namespace com = platform::com;
namespace disks = platform::disks;
using com::Apartment;
using com::HRESULT;

namespace {

// Apartment state is per thread: each case starts on a thread of its own.
void on_fresh_thread(const std::function<void()>& body) { std::thread(body).join(); }

// A DiskAccess that returns a fixed drive list. open always fails with file-not-found because
// these tests only read the list.
class FixedDisks : public disks::DiskAccess {
 public:
  explicit FixedDisks(std::vector<disks::DiskDrive> drives) : drives_(std::move(drives)) {}
  std::vector<disks::DiskDrive> disk_drives() override { return drives_; }
  platform::DWORD open(std::wstring_view, std::unique_ptr<disks::DiskDevice>&) override {
    return platform::kErrorFileNotFound;
  }

 private:
  std::vector<disks::DiskDrive> drives_;
};

// One action in a script: initialise in the given mode, or uninitialise when empty. It also holds
// the result, count and apartment expected right after that action.
struct Step {
  std::optional<Apartment> initialize;  // nothing: uninitialize
  HRESULT result;
  unsigned count;
  std::optional<Apartment> apartment;
};

TEST(ComApartment, CountsInitialisationsAndRefusesTheOtherMode) {
  constexpr auto kMta = Apartment::kMultiThreaded;
  constexpr auto kSta = Apartment::kSingleThreaded;
  // Script one: the first MTA initialise returns S_OK with count 1, and a second returns S_FALSE
  // with count 2. An STA request is refused with changed-mode and the count stays 2. Two
  // uninitialises bring the count to 0 and clear the apartment, and a third has no effect. After
  // that, STA is allowed.
  const std::vector<std::vector<Step>> scripts = {
      {{kMta, com::kSOk, 1, kMta},
       {kMta, com::kSFalse, 2, kMta},
       {kSta, com::kRpcEChangedMode, 2, kMta},
       {std::nullopt, com::kSOk, 1, kMta},
       {std::nullopt, com::kSOk, 0, std::nullopt},
       {std::nullopt, com::kSOk, 0, std::nullopt},  // one too many: no effect
       {kSta, com::kSOk, 1, kSta}},
      {{kSta, com::kSOk, 1, kSta},
       {kMta, com::kRpcEChangedMode, 1, kSta},
       {kSta, com::kSFalse, 2, kSta}},
  };
  for (std::size_t s = 0; s < scripts.size(); ++s) {
    // Each script gets a thread of its own, so script two does not see the state script one left.
    on_fresh_thread([&] {
      for (std::size_t i = 0; i < scripts[s].size(); ++i) {
        SCOPED_TRACE("script " + std::to_string(s) + " step " + std::to_string(i));
        const Step& step = scripts[s][i];
        if (step.initialize) {
          EXPECT_EQ(com::initialize(*step.initialize), step.result);
        } else {
          com::uninitialize();
        }
        EXPECT_EQ(com::initialize_count(), step.count);
        EXPECT_EQ(com::current_apartment(), step.apartment);
      }
    });
  }
}

// An inner thread starts with count 0 and may choose MTA, while the outer thread stays STA.
TEST(ComApartment, ThreadsAreIndependent) {
  on_fresh_thread([] {
    ASSERT_EQ(com::initialize(Apartment::kSingleThreaded), com::kSOk);
    on_fresh_thread([] {
      EXPECT_EQ(com::initialize_count(), 0u);
      EXPECT_EQ(com::initialize(Apartment::kMultiThreaded), com::kSOk);
    });
    EXPECT_EQ(com::current_apartment(), Apartment::kSingleThreaded);
  });
}

// Security settings are process-wide. Once set, a call from any thread returns too-late and leaves
// the stored settings unchanged, until the reset.
TEST(ComSecurity, FirstCallWinsUntilReset) {
  com::reset_security_for_tests();
  EXPECT_EQ(com::initialize_security({com::kRpcCAuthnLevelDefault, com::kRpcCImpLevelImpersonate, com::kEoacNone}),
            com::kSOk);
  on_fresh_thread([] { EXPECT_EQ(com::initialize_security({com::kRpcCAuthnLevelCall, 2, 0}), com::kRpcETooLate); });
  ASSERT_TRUE(com::security_settings());
  EXPECT_EQ(com::security_settings()->authn_level, com::kRpcCAuthnLevelDefault);
  com::reset_security_for_tests();
  EXPECT_FALSE(com::security_settings());
  EXPECT_EQ(com::initialize_security({}), com::kSOk);
  // Reset again at the end so later tests start with no settings.
  com::reset_security_for_tests();
}

// Creating a locator on a thread without COM returns not-initialized and leaves the pointer empty.
TEST(ComDiskQuery, LocatorNeedsComOnTheThread) {
  on_fresh_thread([] {
    std::unique_ptr<com::WbemLocator> locator;
    EXPECT_EQ(com::create_wbem_locator(locator), com::kCoENotInitialized);
    EXPECT_FALSE(locator);
    ASSERT_EQ(com::initialize(Apartment::kSingleThreaded), com::kSOk);
    EXPECT_EQ(com::create_wbem_locator(locator), com::kSOk);
    EXPECT_TRUE(locator);
    com::uninitialize();
  });
}

// Only root\cimv2 connects, in any case; services are handed out only on success.
TEST(ComDiskQuery, OnlyTheOneNamespaceAndQueryExist) {
  com::WbemLocator locator;
  const std::vector<std::pair<std::wstring, HRESULT>> namespaces = {
      {L"root\\cimv2", com::kSOk},
      {L"ROOT\\CIMV2", com::kSOk},
      {L"root\\default", com::kWbemEInvalidNamespace},
      {L"root", com::kWbemEInvalidNamespace},
      {L"", com::kWbemEInvalidNamespace},
  };
  for (const auto& [path, expected] : namespaces) {
    std::unique_ptr<com::WbemServices> services;
    EXPECT_EQ(locator.connect_server(path, services), expected) << std::string(path.begin(), path.end());
    EXPECT_EQ(services != nullptr, expected == com::kSOk);
  }

  // An empty drive list is installed so the query can run without any real disks.
  FixedDisks none({});
  disks::ScopedDiskAccess use(none);
  com::WbemServices services;
  const long flags = com::kWbemFlagForwardOnly | com::kWbemFlagReturnImmediately;
  // The language and query are compared case-insensitively, but only "SELECT * FROM
  // Win32_DiskDrive" in WQL is accepted.
  const std::vector<std::tuple<std::wstring, std::wstring, HRESULT>> queries = {
      {L"WQL", L"SELECT * FROM Win32_DiskDrive", com::kSOk},
      {L"wql", L"select * from win32_diskdrive", com::kSOk},
      {L"SQL", L"SELECT * FROM Win32_DiskDrive", com::kWbemEInvalidQueryType},
      {L"WQL", L"SELECT * FROM Win32_Processor", com::kWbemEInvalidQuery},
      {L"WQL", L"SELECT Model FROM Win32_DiskDrive", com::kWbemEInvalidQuery},
  };
  for (const auto& [language, query, expected] : queries) {
    std::unique_ptr<com::WbemEnumerator> rows;
    EXPECT_EQ(services.exec_query(language, query, flags, rows), expected) << std::string(query.begin(), query.end());
    EXPECT_EQ(rows != nullptr, expected == com::kSOk);
  }
}

TEST(ComDiskQuery, EnumeratorHandsOutEachRowOnceWithItsProperties) {
  // The fields are read by the checks below in this order: SCSI port, logical unit, target id,
  // device path, model.
  FixedDisks two({{1, 0, 2, L"\\\\.\\PHYSICALDRIVE2", L"ST2000AB001-1XY2"},
                  {0, 1, 0, L"\\\\.\\PHYSICALDRIVE0", L"HDX 4000-EF"}});
  disks::ScopedDiskAccess use(two);
  com::WbemServices services;
  std::unique_ptr<com::WbemEnumerator> rows;
  ASSERT_EQ(services.exec_query(L"WQL", L"SELECT * FROM Win32_DiskDrive", 0x30, rows), com::kSOk);

  std::vector<com::WbemClassObject> got;
  platform::DWORD returned = 99;
  // Asking for 1 of 2 rows returns S_OK. Asking for 3 with one left returns S_FALSE with 1 row,
  // and then S_FALSE with 0 rows. The rows are appended to got, so it ends with both.
  EXPECT_EQ(rows->next(com::kWbemInfinite, 1, got, returned), com::kSOk);
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(rows->next(com::kWbemInfinite, 3, got, returned), com::kSFalse);
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(rows->next(com::kWbemInfinite, 1, got, returned), com::kSFalse);
  EXPECT_EQ(returned, 0u);
  ASSERT_EQ(got.size(), 2u);

  com::Variant value;
  EXPECT_EQ(got[0].get(L"SCSIPort", value), com::kSOk);
  EXPECT_EQ(value, com::Variant(1));
  EXPECT_EQ(got[0].get(L"SCSITargetId", value), com::kSOk);
  EXPECT_EQ(value, com::Variant(2));
  // Property names match regardless of case.
  EXPECT_EQ(got[0].get(L"model", value), com::kSOk);
  EXPECT_EQ(value, com::Variant(std::wstring(L"ST2000AB001-1XY2")));
  EXPECT_EQ(got[1].get(L"SCSILogicalUnit", value), com::kSOk);
  EXPECT_EQ(value, com::Variant(1));
  EXPECT_EQ(got[1].get(L"DeviceID", value), com::kSOk);
  EXPECT_EQ(value, com::Variant(std::wstring(L"\\\\.\\PHYSICALDRIVE0")));
  // A missing property returns not-found and leaves the variant as it was.
  value = 7;
  EXPECT_EQ(got[1].get(L"SerialNumber", value), com::kWbemENotFound);
  EXPECT_EQ(value, com::Variant(7));
}

}  // namespace
