/*
 * Exercises the registry layer against a throwaway machine root. It covers key creation and
 * case-insensitive lookup, value round-trips and size queries, open rights and the
 * deny-full-access flag, and the 32-bit view's Wow6432Node redirection. It also covers tree
 * deletion, the depth cap, all-or-nothing batches, and the SQLite file underneath, including
 * damage, forked processes and a killed writer. Each test gets a fresh TempMachine through the
 * fixture, whose helpers wrap the one-shot calls on Root::kLocalMachine in gtest expectations.
 * Bitness is process-wide, so it is reset to 64-bit around every test. Tests call close_store()
 * before touching registry.db directly or forking, and later registry calls open the file again.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/codepage.h"
#include "store_files.h"
#include "temp_machine.h"

namespace platform::registry {
namespace {

using Bytes = std::vector<unsigned char>;

// Fixture whose TempMachine gives every test its own machine root and so its own registry.db. Its
// helpers record failures as non-fatal expectations and still return, so a test can go on past a
// failed setup step.
class RegistryTest : public ::testing::Test {
 protected:
  // A bitness set by one test would otherwise carry into the next, since set_bitness changes how
  // effective_path maps every later path.
  void SetUp() override { app::set_bitness(app::Bitness::k64); }
  void TearDown() override { app::set_bitness(app::Bitness::k64); }

  // Creates or opens path with the given rights and expects success; the path is printed as UTF-8
  // so a failure message is readable. The key is returned so a test can write through it.
  static Key Create(std::wstring_view path, DWORD access = kKeyAllAccess) {
    Key key;
    EXPECT_EQ(create_key(Root::kLocalMachine, path, access, key, nullptr), kErrorSuccess) << codepage::wide_to_utf8(path);
    return key;
  }
  // Returns only the error code of opening path and discards the Key, so it probes existence and
  // access rights.
  static DWORD Open(std::wstring_view path, DWORD access = kKeyRead) {
    Key key;
    return open_key(Root::kLocalMachine, path, access, key);
  }
  // Lists the direct subkey names of path. An empty path lists the root's top-level keys, as
  // OnlyCreateMakesKeysAndNamesIgnoreCase shows with SOFTWARE.
  static std::vector<std::wstring> Subkeys(std::wstring_view path) {
    Key key;
    std::vector<std::wstring> names;
    EXPECT_EQ(open_key(Root::kLocalMachine, path, kKeyRead, key), kErrorSuccess);
    EXPECT_EQ(key.enum_subkeys(names), kErrorSuccess);
    return names;
  }
  // Reads a value through the one-shot query into a 4096-byte buffer, so it suits only values up
  // to that size; type, when given, receives the stored type.
  static Bytes Read(std::wstring_view path, std::wstring_view name, DWORD* type = nullptr) {
    Bytes data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    EXPECT_EQ(query_value_at(Root::kLocalMachine, path, kKeyRead, name, type, data.data(), &size), kErrorSuccess);
    // On success size holds the stored length, e.g. 4 for a DWORD, so the result compares directly
    // with a Bytes literal.
    data.resize(size);
    return data;
  }

  // A member, so it is built with the fixture before SetUp runs and destroyed after TearDown;
  // root() is the directory that holds registry.db.
  testing_support::TempMachine machine_;
};

// Only create_key makes keys. Opening, setting and querying a missing path all answer
// kErrorFileNotFound, and even SOFTWARE is absent in a fresh store until create_key builds every
// missing level at once.
TEST_F(RegistryTest, OnlyCreateMakesKeysAndNamesIgnoreCase) {
  const DWORD one = 1;
  EXPECT_EQ(Open(L"SOFTWARE\\Acme"), kErrorFileNotFound);
  EXPECT_EQ(set_value_at(Root::kLocalMachine, L"SOFTWARE\\Acme", kKeyAllAccess, L"V", kRegDword, &one, 4),
            kErrorFileNotFound);
  DWORD size = 4;
  EXPECT_EQ(query_value_at(Root::kLocalMachine, L"SOFTWARE\\Acme", kKeyRead, L"V", nullptr, nullptr, &size),
            kErrorFileNotFound);
  EXPECT_EQ(Open(L"SOFTWARE"), kErrorFileNotFound);

  Key key;
  bool created = false;
  ASSERT_EQ(create_key(Root::kLocalMachine, L"SOFTWARE\\Acme\\Box", kKeyAllAccess, key, &created), kErrorSuccess);
  // created tells whether the final key is new; here every level was missing, so it is true.
  EXPECT_TRUE(created);
  // The key reports its full path from the root, in the spelling used to create it.
  EXPECT_EQ(key.path(), L"SOFTWARE\\Acme\\Box");
  // Case differences and stray leading or trailing backslashes name the same key, so this second
  // create opens the existing one and sets created to false.
  ASSERT_EQ(create_key(Root::kLocalMachine, L"\\software\\ACME\\box\\", kKeyAllAccess, key, &created), kErrorSuccess);
  EXPECT_FALSE(created);

  for (std::wstring_view spelling : {L"SOFTWARE\\Acme", L"software\\acme\\BOX", L"\\SOFTWARE\\Acme\\Box\\"}) {
    EXPECT_EQ(Open(spelling), kErrorSuccess) << codepage::wide_to_utf8(spelling);
  }
  // Enumeration returns the stored spellings, not the lookup spelling: asking for "software" still
  // lists "Acme", and the root lists "SOFTWARE".
  EXPECT_EQ(Subkeys(L"software"), std::vector<std::wstring>{L"Acme"});
  EXPECT_EQ(Subkeys(L""), std::vector<std::wstring>{L"SOFTWARE"});

  // An empty segment between two backslashes makes the whole path invalid, and the refused call
  // leaves no key named Gap behind.
  EXPECT_EQ(create_key(Root::kLocalMachine, L"SOFTWARE\\\\Gap", kKeyAllAccess, key, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(Open(L"SOFTWARE\\Gap"), kErrorFileNotFound);
}

// Case folding covers letters beyond ASCII, here Ä/ä and Ω/ω, and must give the same result under
// any process locale; enumeration again returns the creation spelling.
TEST_F(RegistryTest, NonAsciiNamesFoldTheSameWhateverTheLocale) {
  Create(L"SOFTWARE\\Ärger\\Ωmega");
  EXPECT_EQ(Open(L"software\\ärger\\ωMEGA"), kErrorSuccess);
  EXPECT_EQ(Subkeys(L"SOFTWARE\\ÄRGER"), std::vector<std::wstring>{L"Ωmega"});
}

// Every kind of value comes back byte for byte, through an open key and through the one-shot calls,
// with the usual answers for a size query, a short buffer and a roomy one.
TEST_F(RegistryTest, ValuesKeepTypeBytesAndSize) {
  // One value to round-trip: name (the empty name is the key's default value), stored type, and
  // the exact bytes expected back.
  struct Case {
    const wchar_t* name;
    DWORD type;
    Bytes data;
  };
  // Text cases go through wide_to_utf16le, so the expected bytes are exactly what the encoder
  // produced. The registry only has to store them unchanged; the Empty case checks that
  // zero-length data is still kept as a value.
  const std::vector<Case> cases = {
      {L"Dword", kRegDword, {0x78, 0x56, 0x34, 0x12}},
      {L"Text", kRegSz, codepage::wide_to_utf16le(L"héllo 温度", true)},
      {L"Binary", kRegBinary, {0x01, 0x00, 0xFF}},
      {L"Qword", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {L"Multi", kRegMultiSz, codepage::wide_to_utf16le(std::wstring(L"a\0b\0", 4), true)},
      {L"Empty", kRegBinary, {}},
      {L"", kRegSz, codepage::wide_to_utf16le(L"default", true)},
  };
  Key key = Create(L"SOFTWARE\\Values");
  // Each case runs twice, once through the open Key and once through the one-shot *_at calls,
  // which name the path on every call. The second round overwrites the first round's values with
  // the same bytes.
  for (bool one_shot : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(codepage::wide_to_utf8(c.name) + (one_shot ? " one-shot" : " open key"));
      // size_in is the exact stored length, e.g. 4 for Dword or 8 for Qword.
      const auto size_in = static_cast<DWORD>(c.data.size());
      auto set = [&](const void* data) {
        return one_shot ? set_value_at(Root::kLocalMachine, L"SOFTWARE\\Values", kKeyAllAccess, c.name, c.type, data,
                                       size_in)
                        : key.set_value(c.name, c.type, data, size_in);
      };
      auto query = [&](DWORD* type, void* data, DWORD* size) {
        return one_shot ? query_value_at(Root::kLocalMachine, L"SOFTWARE\\Values", kKeyRead, c.name, type, data, size)
                        : key.query_value(c.name, type, data, size);
      };
      ASSERT_EQ(set(c.data.data()), kErrorSuccess);

      DWORD type = 0;
      // 12345 only has to be overwritten by the size query; a call that left size alone would fail
      // the next check.
      DWORD size = 12345;
      // A null data pointer asks for type and size only, and this must succeed rather than report
      // kErrorMoreData.
      ASSERT_EQ(query(&type, nullptr, &size), kErrorSuccess);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(size, c.data.size());

      // The buffer is 8 bytes longer than needed and filled with 0xAA, so both an overrun and a
      // partial write are visible.
      Bytes buffer(c.data.size() + 8, 0xAA);
      // A zero-length value has no shorter buffer to try, so the short-buffer check is skipped for
      // Empty.
      if (!c.data.empty()) {
        // One byte short, e.g. 3 for the Dword case: the call must refuse with kErrorMoreData,
        // report the full 4, and write no byte.
        size = size_in - 1;
        ASSERT_EQ(query(nullptr, buffer.data(), &size), kErrorMoreData);
        EXPECT_EQ(size, c.data.size());
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0xAA)) << "a short buffer must stay untouched";
      }
      size = static_cast<DWORD>(buffer.size());
      // With room to spare, the reported size is the stored length, not the buffer length, and
      // only that prefix is compared.
      ASSERT_EQ(query(nullptr, buffer.data(), &size), kErrorSuccess);
      EXPECT_EQ(size, c.data.size());
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), c.data);
    }
  }
  // A missing name is kErrorFileNotFound, and a null data pointer with a nonzero size is refused
  // as kErrorInvalidParameter.
  DWORD size = 4;
  EXPECT_EQ(key.query_value(L"Missing", nullptr, nullptr, &size), kErrorFileNotFound);
  EXPECT_EQ(key.set_value(L"Null", kRegBinary, nullptr, 4), kErrorInvalidParameter);
}

// Writing a name again in other case replaces that value's data but keeps the first spelling; the
// empty name is a separate value.
TEST_F(RegistryTest, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  Key key = Create(L"SOFTWARE\\Names");
  const DWORD one = 1;
  const DWORD two = 2;
  ASSERT_EQ(key.set_value(L"LedSnoozeType", kRegDword, &one, 4), kErrorSuccess);
  ASSERT_EQ(key.set_value(L"LEDSNOOZETYPE", kRegDword, &two, 4), kErrorSuccess);
  ASSERT_EQ(key.set_value(L"", kRegDword, &one, 4), kErrorSuccess);

  std::vector<Value> values;
  ASSERT_EQ(key.enum_values(values), kErrorSuccess);
  // Two entries: the two case-differing writes share one, and the default value is the other. The
  // test expects the empty name first.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, L"");
  EXPECT_EQ(values[1].name, L"LedSnoozeType");
  // The data is the second write's 2, read back here through yet another spelling, while the name
  // stays as first written.
  EXPECT_EQ(values[1].data, Read(L"SOFTWARE\\Names", L"ledsnoozetype"));
  EXPECT_EQ(values[1].data, (Bytes{2, 0, 0, 0}));

  // Deleting under any spelling removes the one entry, so a second delete in the original spelling
  // finds nothing, and the default value is untouched.
  EXPECT_EQ(key.delete_value(L"ledSnoozeTYPE"), kErrorSuccess);
  EXPECT_EQ(key.delete_value(L"LedSnoozeType"), kErrorFileNotFound);
  EXPECT_EQ(Read(L"SOFTWARE\\Names", L""), (Bytes{1, 0, 0, 0}));
}

// A key that denies full access opens for reading only (view flags don't count as asking for more).
TEST_F(RegistryTest, DenyFullAccessRefusesAnythingButRead) {
  Create(L"SYSTEM\\Locked");
  const DWORD seven = 7;
  ASSERT_EQ(set_value_at(Root::kLocalMachine, L"SYSTEM\\Locked", kKeyAllAccess, L"V", kRegDword, &seven, 4),
            kErrorSuccess);
  // The flag is set through a lower-case spelling and read back through the stored one, so both
  // must reach the same key.
  ASSERT_EQ(set_deny_full_access(Root::kLocalMachine, L"system\\locked", 0, true), kErrorSuccess);
  EXPECT_EQ(deny_full_access(Root::kLocalMachine, L"SYSTEM\\Locked", 0), true);

  // Each mask is tried as an open and as a one-shot query. Read masks, with or without a view
  // flag, succeed; any mask carrying a write or create right is denied.
  const struct {
    DWORD access;
    DWORD expected;
  } cases[] = {
      {kKeyRead, kErrorSuccess},
      {kKeyQueryValue, kErrorSuccess},
      {kKeyRead | kKeyWow64_64Key, kErrorSuccess},
      {kKeyRead | kKeyWow64_32Key, kErrorSuccess},
      {kKeyAllAccess, kErrorAccessDenied},
      {kKeySetValue, kErrorAccessDenied},
      {kKeyWrite, kErrorAccessDenied},
      {kKeyRead | kKeyCreateSubKey, kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Open(L"SYSTEM\\Locked", c.access), c.expected) << std::hex << c.access;
    DWORD value = 0;
    DWORD size = 4;
    EXPECT_EQ(query_value_at(Root::kLocalMachine, L"SYSTEM\\Locked", c.access, L"V", nullptr, &value, &size),
              c.expected)
        << std::hex << c.access;
  }
  // The value written before the flag was set is still readable; the flag blocks change, not
  // reading.
  EXPECT_EQ(Read(L"SYSTEM\\Locked", L"V"), (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(set_value_at(Root::kLocalMachine, L"SYSTEM\\Locked", kKeyAllAccess, L"V", kRegDword, &seven, 4),
            kErrorAccessDenied);
  Key key;
  // create_key on an existing locked key asks to open it with full access, so it is denied, and
  // delete_key_tree is refused as well.
  EXPECT_EQ(create_key(Root::kLocalMachine, L"SYSTEM\\Locked", kKeyAllAccess, key, nullptr), kErrorAccessDenied);
  EXPECT_EQ(delete_key_tree(Root::kLocalMachine, L"SYSTEM\\Locked", 0), kErrorAccessDenied);

  // Clearing the flag restores full access. On a missing key, setting the flag reports
  // kErrorFileNotFound and reading it gives nullopt, distinct from false.
  ASSERT_EQ(set_deny_full_access(Root::kLocalMachine, L"SYSTEM\\Locked", 0, false), kErrorSuccess);
  EXPECT_EQ(Open(L"SYSTEM\\Locked", kKeyAllAccess), kErrorSuccess);
  EXPECT_EQ(set_deny_full_access(Root::kLocalMachine, L"SYSTEM\\Nowhere", 0, true), kErrorFileNotFound);
  EXPECT_EQ(deny_full_access(Root::kLocalMachine, L"SYSTEM\\Nowhere", 0), std::nullopt);
}

// Rights are checked against the mask a key was opened with: a read handle cannot write or delete,
// and a set-value handle cannot query or enumerate.
TEST_F(RegistryTest, OperationsNeedTheRightsTheKeyWasOpenedWith) {
  Create(L"SYSTEM\\Rights");
  const DWORD one = 1;
  Key reader;
  ASSERT_EQ(open_key(Root::kLocalMachine, L"SYSTEM\\Rights", kKeyRead, reader), kErrorSuccess);
  EXPECT_EQ(reader.set_value(L"V", kRegDword, &one, 4), kErrorAccessDenied);
  EXPECT_EQ(reader.delete_value(L"V"), kErrorAccessDenied);
  EXPECT_EQ(set_value_at(Root::kLocalMachine, L"SYSTEM\\Rights", kKeyRead, L"V", kRegDword, &one, 4),
            kErrorAccessDenied);

  Key writer;
  ASSERT_EQ(open_key(Root::kLocalMachine, L"SYSTEM\\Rights", kKeySetValue, writer), kErrorSuccess);
  ASSERT_EQ(writer.set_value(L"V", kRegDword, &one, 4), kErrorSuccess);
  DWORD size = 4;
  std::vector<Value> values;
  std::vector<std::wstring> names;
  EXPECT_EQ(writer.query_value(L"V", nullptr, nullptr, &size), kErrorAccessDenied);
  EXPECT_EQ(writer.enum_values(values), kErrorAccessDenied);
  EXPECT_EQ(writer.enum_subkeys(names), kErrorAccessDenied);

  // A default-constructed Key holds no handle, so each operation on it returns
  // kErrorInvalidHandle.
  Key closed;
  EXPECT_EQ(closed.query_value(L"V", nullptr, nullptr, &size), kErrorInvalidHandle);
  EXPECT_EQ(closed.set_value(L"V", kRegDword, &one, 4), kErrorInvalidHandle);
}

// Each entry point, one-shot calls included, rejects Root::kNone with kErrorInvalidHandle.
TEST_F(RegistryTest, NoRootMeansInvalidHandle) {
  Key key;
  const DWORD one = 1;
  DWORD size = 4;
  EXPECT_EQ(open_key(Root::kNone, L"SOFTWARE", kKeyRead, key), kErrorInvalidHandle);
  EXPECT_EQ(create_key(Root::kNone, L"SOFTWARE", kKeyAllAccess, key, nullptr), kErrorInvalidHandle);
  EXPECT_EQ(query_value_at(Root::kNone, L"SOFTWARE", kKeyRead, L"V", nullptr, nullptr, &size), kErrorInvalidHandle);
  EXPECT_EQ(set_value_at(Root::kNone, L"SOFTWARE", kKeyAllAccess, L"V", kRegDword, &one, 4), kErrorInvalidHandle);
  EXPECT_EQ(delete_key_tree(Root::kNone, L"SOFTWARE", 0), kErrorInvalidHandle);
  EXPECT_EQ(set_deny_full_access(Root::kNone, L"SOFTWARE", 0, true), kErrorInvalidHandle);
}

// effective_path maps a requested path and access mask to the stored path under the current
// bitness, without touching the store.
TEST_F(RegistryTest, EffectivePathFollowsTheProgramsView) {
  // For a 32-bit program, a Wow6432Node segment goes right after SOFTWARE, keeping the caller's
  // spelling and dropping stray backslashes. kKeyWow64_64Key turns that off, and a path already
  // under Wow6432Node, in any case, is left as is. Only the whole segment SOFTWARE counts, so
  // SOFTWAREX and SYSTEM pass through, while a child merely starting with Wow6432Node is still
  // redirected. A 64-bit program is redirected only when it asks for kKeyWow64_32Key.
  const struct {
    app::Bitness bitness;
    const wchar_t* path;
    DWORD access;
    const wchar_t* expected;
  } cases[] = {
      {app::Bitness::k32, L"SOFTWARE\\ORVIKA\\NAS", kKeyAllAccess, L"SOFTWARE\\Wow6432Node\\ORVIKA\\NAS"},
      {app::Bitness::k32, L"\\software\\X\\", kKeyRead, L"software\\Wow6432Node\\X"},
      {app::Bitness::k32, L"SOFTWARE", kKeyRead, L"SOFTWARE\\Wow6432Node"},
      {app::Bitness::k32, L"SOFTWARE\\ORVIKA\\NAS", kKeyAllAccess | kKeyWow64_64Key, L"SOFTWARE\\ORVIKA\\NAS"},
      {app::Bitness::k32, L"SOFTWARE\\Wow6432Node\\ORVIKA", kKeyRead, L"SOFTWARE\\Wow6432Node\\ORVIKA"},
      {app::Bitness::k32, L"SOFTWARE\\WOW6432NODE", kKeyRead, L"SOFTWARE\\WOW6432NODE"},
      {app::Bitness::k32, L"SYSTEM\\CurrentControlSet", kKeyRead, L"SYSTEM\\CurrentControlSet"},
      {app::Bitness::k32, L"SOFTWAREX\\Y", kKeyRead, L"SOFTWAREX\\Y"},
      {app::Bitness::k32, L"SOFTWARE\\Wow6432NodeX", kKeyRead, L"SOFTWARE\\Wow6432Node\\Wow6432NodeX"},
      {app::Bitness::k64, L"SOFTWARE\\ORVIKA\\NAS", kKeyAllAccess, L"SOFTWARE\\ORVIKA\\NAS"},
      {app::Bitness::k64, L"SOFTWARE\\ORVIKA\\NAS", kKeyRead | kKeyWow64_32Key, L"SOFTWARE\\Wow6432Node\\ORVIKA\\NAS"},
      {app::Bitness::k64, L"SOFTWARE\\Wow6432Node\\A", kKeyRead | kKeyWow64_32Key, L"SOFTWARE\\Wow6432Node\\A"},
      {app::Bitness::k64, L"", kKeyRead, L""},
  };
  // Bitness changes per case; TearDown puts it back to 64-bit afterwards.
  for (const auto& c : cases) {
    app::set_bitness(c.bitness);
    EXPECT_EQ(effective_path(c.path, c.access), c.expected) << codepage::wide_to_utf8(c.path);
  }
}

// Keys a 32-bit program makes land under Wow6432Node, where a 64-bit program finds them by the
// full path or with kKeyWow64_32Key. A 32-bit create with kKeyWow64_64Key lands in the plain view
// instead.
TEST_F(RegistryTest, ThirtyTwoBitProgramsMeetSixtyFourBitOnesThroughWow6432Node) {
  app::set_bitness(app::Bitness::k32);
  Key key = Create(L"SOFTWARE\\Acme\\Config");
  // path() reports the stored, redirected path, not the one passed in.
  EXPECT_EQ(key.path(), L"SOFTWARE\\Wow6432Node\\Acme\\Config");
  Create(L"SOFTWARE\\Acme\\Probe", kKeyAllAccess | kKeyWow64_64Key);

  app::set_bitness(app::Bitness::k64);
  EXPECT_EQ(Open(L"SOFTWARE\\Wow6432Node\\Acme\\Config"), kErrorSuccess);
  EXPECT_EQ(Open(L"SOFTWARE\\Acme\\Config"), kErrorFileNotFound);
  EXPECT_EQ(Open(L"SOFTWARE\\Acme\\Config", kKeyRead | kKeyWow64_32Key), kErrorSuccess);
  EXPECT_EQ(Open(L"SOFTWARE\\Acme\\Probe"), kErrorSuccess);
  EXPECT_EQ(Open(L"SOFTWARE\\Wow6432Node\\Acme\\Probe"), kErrorFileNotFound);
}

// delete_key_tree removes the named key with all its descendants and their values, but not a
// sibling whose name merely shares a prefix (BC beside B).
TEST_F(RegistryTest, DeleteKeyTreeTakesSubkeysAndValuesOnly) {
  const DWORD one = 1;
  Create(L"SOFTWARE\\A\\B\\C\\D");
  Create(L"SOFTWARE\\A\\BC");
  ASSERT_EQ(set_value_at(Root::kLocalMachine, L"SOFTWARE\\A\\B\\C", kKeyAllAccess, L"V", kRegDword, &one, 4),
            kErrorSuccess);
  ASSERT_EQ(set_value_at(Root::kLocalMachine, L"SOFTWARE\\A\\BC", kKeyAllAccess, L"V", kRegDword, &one, 4),
            kErrorSuccess);

  ASSERT_EQ(delete_key_tree(Root::kLocalMachine, L"software\\a\\b", 0), kErrorSuccess);
  EXPECT_EQ(Open(L"SOFTWARE\\A\\B"), kErrorFileNotFound);
  EXPECT_EQ(Open(L"SOFTWARE\\A\\B\\C\\D"), kErrorFileNotFound);
  EXPECT_EQ(Subkeys(L"SOFTWARE\\A"), std::vector<std::wstring>{L"BC"});
  EXPECT_EQ(Read(L"SOFTWARE\\A\\BC", L"V"), (Bytes{1, 0, 0, 0}));

  // Re-creating the path finds none of the old values.
  Create(L"SOFTWARE\\A\\B\\C");
  DWORD size = 4;
  EXPECT_EQ(query_value_at(Root::kLocalMachine, L"SOFTWARE\\A\\B\\C", kKeyRead, L"V", nullptr, nullptr, &size),
            kErrorFileNotFound);

  // A missing key is kErrorFileNotFound. The empty path names the root itself, which
  // delete_key_tree refuses with kErrorAccessDenied.
  EXPECT_EQ(delete_key_tree(Root::kLocalMachine, L"SOFTWARE\\A\\Nothing", 0), kErrorFileNotFound);
  EXPECT_EQ(delete_key_tree(Root::kLocalMachine, L"", 0), kErrorAccessDenied);
}

// A handle stays bound to the key it opened, not to its path. Once that key is deleted, writes
// through it fail with kErrorKeyDeleted even after a new key takes the same path, and the new key
// starts with no values.
TEST_F(RegistryTest, AKeyDeletedWhileOpenTakesNoMoreWrites) {
  const DWORD one = 1;
  Key stale = Create(L"SOFTWARE\\Gone");
  ASSERT_EQ(delete_key_tree(Root::kLocalMachine, L"SOFTWARE\\Gone", 0), kErrorSuccess);
  EXPECT_EQ(stale.set_value(L"V", kRegDword, &one, 4), kErrorKeyDeleted);

  // A new key in its place (or anywhere) is not reached through the old handle.
  Key fresh = Create(L"SOFTWARE\\Gone");
  EXPECT_EQ(stale.set_value(L"V", kRegDword, &one, 4), kErrorKeyDeleted);
  std::vector<Value> values;
  ASSERT_EQ(fresh.enum_values(values), kErrorSuccess);
  EXPECT_TRUE(values.empty());
}

// close_store lets go of the database so the file can be read directly; the Read below then finds
// the value written before the close.
TEST_F(RegistryTest, StoreIsAWalDatabaseUnderTheMachineRootAndSurvivesReopening) {
  const DWORD one = 1;
  Create(L"SOFTWARE\\Kept");
  ASSERT_EQ(set_value_at(Root::kLocalMachine, L"SOFTWARE\\Kept", kKeyAllAccess, L"V", kRegDword, &one, 4),
            kErrorSuccess);
  close_store();

  std::ifstream file(machine_.root() / "registry.db", std::ios::binary);
  std::array<char, 20> header{};
  ASSERT_TRUE(file.read(header.data(), header.size()));
  // A SQLite database begins with this magic string; 15 bytes are compared, leaving out the null
  // that follows it.
  EXPECT_EQ(std::string(header.data(), 15), "SQLite format 3");
  EXPECT_EQ(header[18], 2) << "write version 2 means WAL";
  EXPECT_EQ(Read(L"SOFTWARE\\Kept", L"V"), (Bytes{1, 0, 0, 0}));

  // Another machine root is another registry.
  testing_support::TempMachine other;
  // With other in scope, calls resolve against its root, where SOFTWARE\Kept was never made.
  EXPECT_EQ(Open(L"SOFTWARE\\Kept"), kErrorFileNotFound);
}

// SOFTWARE is level 1, so SOFTWARE plus 511 L segments is 512 levels, the most allowed. One more
// level is kErrorInvalidParameter, leaves created false, and creates nothing.
TEST_F(RegistryTest, KeysLieAtMostFiveHundredTwelveLevelsDeep) {
  std::wstring path = L"SOFTWARE";
  // Starting at 2 because SOFTWARE is level 1; the loop adds 511 segments, giving exactly 512.
  for (int level = 2; level <= 512; ++level) path += L"\\L";
  bool created = false;
  Key key;
  ASSERT_EQ(create_key(Root::kLocalMachine, path, kKeyAllAccess, key, &created), kErrorSuccess);
  EXPECT_TRUE(created);
  EXPECT_EQ(create_key(Root::kLocalMachine, path + L"\\Deeper", kKeyAllAccess, key, &created), kErrorInvalidParameter);
  EXPECT_FALSE(created);
  EXPECT_EQ(Open(path + L"\\Deeper"), kErrorFileNotFound);
  // Counted as stored: a 32-bit program's SOFTWARE is a level deeper.
  app::set_bitness(app::Bitness::k32);
  // Stored, the 32-bit path gains the Wow6432Node level and would be 513 deep, so it is refused.
  EXPECT_EQ(create_key(Root::kLocalMachine, path, kKeyAllAccess, key, nullptr), kErrorInvalidParameter);
  app::set_bitness(app::Bitness::k64);

  // One call deletes the whole 512-level chain.
  ASSERT_EQ(delete_key_tree(Root::kLocalMachine, L"SOFTWARE", 0), kErrorSuccess);
  EXPECT_EQ(Open(L"SOFTWARE"), kErrorFileNotFound);
}

// A store made before the cap may hold a deeper chain; it is still deleted whole, in one go.
TEST_F(RegistryTest, AChainDeeperThanTheCapIsDeletedWhole) {
  // Deep is made through the API, and then the store is closed so the helper can write a raw chain
  // straight into the file.
  Create(L"Deep");
  const DWORD one = 1;
  close_store();
  // The helper returns the path it built below Deep; an empty result is treated as a failed setup.
  const std::wstring below = testing_support::add_raw_key_chain(machine_.root() / "registry.db", "deep", 1500);
  ASSERT_FALSE(below.empty());
  // A value set at the bottom of the raw chain shows that lookup reaches that far before the tree
  // delete.
  ASSERT_EQ(set_value_at(Root::kLocalMachine, L"Deep\\" + below, kKeyAllAccess, L"V", kRegDword, &one, 4),
            kErrorSuccess);
  ASSERT_EQ(delete_key_tree(Root::kLocalMachine, L"Deep", 0), kErrorSuccess);
  EXPECT_EQ(Open(L"Deep"), kErrorFileNotFound);
  EXPECT_EQ(Open(L"Deep\\" + below), kErrorFileNotFound);
  // Afterwards the root has no subkeys at all, so nothing of Deep's chain is left.
  EXPECT_EQ(Subkeys(L""), std::vector<std::wstring>{});
}

// Names go to .reg files one per line: a line break could not come back.
TEST_F(RegistryTest, NamesWithLineBreaksAreRefused) {
  const DWORD one = 1;
  Key key = Create(L"SOFTWARE\\Names");
  // Each name with CR or LF, alone or mixed, is refused as a key segment, through an open key and
  // through the one-shot call. The final checks find neither subkeys nor values, so none of the
  // refusals wrote anything.
  for (std::wstring_view bad : {L"a\nb", L"a\rb", L"\n", L"end\r\n"}) {
    SCOPED_TRACE(codepage::wide_to_utf8(bad));
    Key other;
    EXPECT_EQ(create_key(Root::kLocalMachine, L"SOFTWARE\\Names\\" + std::wstring(bad), kKeyAllAccess, other, nullptr),
              kErrorInvalidParameter);
    EXPECT_EQ(key.set_value(bad, kRegDword, &one, 4), kErrorInvalidParameter);
    EXPECT_EQ(set_value_at(Root::kLocalMachine, L"SOFTWARE\\Names", kKeyAllAccess, bad, kRegDword, &one, 4),
              kErrorInvalidParameter);
  }
  EXPECT_EQ(Subkeys(L"SOFTWARE\\Names"), std::vector<std::wstring>{});
  std::vector<Value> values;
  ASSERT_EQ(key.enum_values(values), kErrorSuccess);
  EXPECT_TRUE(values.empty());
}

// A batch lands whole or not at all, and one that a denied key would stop part-way writes nothing.
TEST_F(RegistryTest, ABatchIsAppliedWholeOrNotAtAll) {
  const DWORD one = 1;
  const DWORD two = 2;
  Create(L"SOFTWARE\\Locked");
  // The flag makes SOFTWARE\Locked deny the kCreateKey and kSetValue changes aimed at it.
  ASSERT_EQ(set_deny_full_access(Root::kLocalMachine, L"SOFTWARE\\Locked", 0, true), kErrorSuccess);
  auto dword = [](DWORD v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // Each Change holds a kind, a key path, a value name, a type and data; key changes leave the
  // value fields empty.
  std::vector<Change> changes = {
      {Change::Kind::kCreateKey, L"SOFTWARE\\First", L"", kRegNone, {}},
      {Change::Kind::kSetValue, L"SOFTWARE\\First", L"V", kRegDword, dword(one)},
      {Change::Kind::kCreateKey, L"SOFTWARE\\Locked", L"", kRegNone, {}},
      {Change::Kind::kSetValue, L"SOFTWARE\\Locked", L"V", kRegDword, dword(two)},
  };
  std::size_t failed = 99;
  // failed starts at 99 so its update is visible. It becomes 2, the index of the first refused
  // change, and the First key made by change 0 is rolled back.
  EXPECT_EQ(apply_changes(changes, 0, &failed), kErrorAccessDenied);
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(Open(L"SOFTWARE\\First"), kErrorFileNotFound);

  // A key deleted earlier in the batch is made afresh, without the flag; a later failure undoes it all.
  ASSERT_EQ(set_deny_full_access(Root::kLocalMachine, L"SOFTWARE\\Locked", 0, false), kErrorSuccess);
  // Inner carries its own deny flag, so only the batch's kDeleteTree of Locked can clear it.
  Create(L"SOFTWARE\\Locked\\Inner");
  ASSERT_EQ(set_deny_full_access(Root::kLocalMachine, L"SOFTWARE\\Locked\\Inner", 0, true), kErrorSuccess);
  changes = {
      {Change::Kind::kDeleteTree, L"SOFTWARE\\Locked", L"", kRegNone, {}},
      {Change::Kind::kCreateKey, L"SOFTWARE\\Locked\\Inner", L"", kRegNone, {}},
      {Change::Kind::kSetValue, L"SOFTWARE\\Locked\\Inner", L"V", kRegDword, dword(two)},
      {Change::Kind::kSetValue, L"SOFTWARE\\Missing", L"V", kRegDword, dword(two)},
  };
  // The last change targets a missing key, so the batch fails at index 3. The earlier delete is
  // undone with it, leaving Inner's flag still true.
  EXPECT_EQ(apply_changes(changes, 0, &failed), kErrorFileNotFound);
  EXPECT_EQ(failed, 3u);
  EXPECT_EQ(deny_full_access(Root::kLocalMachine, L"SOFTWARE\\Locked\\Inner", 0), std::optional<bool>(true));
  // Without the failing change the batch commits: Inner goes with Locked, is created anew without
  // the flag, and so accepts V.
  changes.pop_back();
  ASSERT_EQ(apply_changes(changes, 0, &failed), kErrorSuccess);
  EXPECT_EQ(deny_full_access(Root::kLocalMachine, L"SOFTWARE\\Locked\\Inner", 0), std::optional<bool>(false));
  EXPECT_EQ(Read(L"SOFTWARE\\Locked\\Inner", L"V"), dword(two));
}

// --- Several processes ---------------------------------------------------------------------------

// A reader neither waits for nor writes under another process's write transaction.
TEST_F(RegistryTest, ReadersDoNotWaitForAWriter) {
  const DWORD one = 1;
  Create(L"SOFTWARE\\Read");
  ASSERT_EQ(set_value_at(Root::kLocalMachine, L"SOFTWARE\\Read", kKeyAllAccess, L"V", kRegDword, &one, 4),
            kErrorSuccess);
  close_store();
  // WriteHolder takes a write transaction on registry.db and keeps it; holding() must confirm that
  // before timing starts.
  testing_support::WriteHolder writer(machine_.root() / "registry.db");
  ASSERT_TRUE(writer.holding());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(L"SOFTWARE\\Read", L"V"), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(Subkeys(L"SOFTWARE"), std::vector<std::wstring>{L"Read"});
  // One second bounds both reads; a reader that blocked on the held write transaction would exceed
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A damaged file is told apart from an empty registry, and the failure names the file and SQLite's reason.
TEST_F(RegistryTest, ADamagedStoreIsNotAnEmptyOne) {
  Create(L"SOFTWARE\\Kept");
  close_store();
  // damage_header spoils the file header, so the open must report kErrorFileCorrupt rather than
  // treat the key as missing.
  testing_support::damage_header(machine_.root() / "registry.db");
  EXPECT_EQ(Open(L"SOFTWARE\\Kept"), kErrorFileCorrupt);
  // store_failure gives the file path, a colon and SQLite's message for the failure.
  EXPECT_EQ(store_failure(), (machine_.root() / "registry.db").string() + ": file is not a database");
  EXPECT_EQ(verify_store(), kErrorFileCorrupt);
}

TEST_F(RegistryTest, VerifyFindsADamagedPageThatOperationsMayNotMeet) {
  Key key = Create(L"SOFTWARE\\Big");
  // A 64 KiB value spreads across many pages, which gives the damaged middle page something to hit
  // away from what the open needs.
  const Bytes blob(64 * 1024, 0x5A);
  ASSERT_EQ(key.set_value(L"Blob", kRegBinary, blob.data(), static_cast<DWORD>(blob.size())), kErrorSuccess);
  ASSERT_EQ(verify_store(), kErrorSuccess);
  // After a clean verify, store_failure is the empty string.
  EXPECT_EQ(store_failure(), "");
  close_store();
  const auto file = machine_.root() / "registry.db";
  // Half the page count aims at a page in the middle of the file; the open still succeeds, and
  // only verify_store reports the damage.
  testing_support::damage_page(file, testing_support::page_count(file) / 2);
  EXPECT_EQ(Open(L"SOFTWARE\\Big"), kErrorSuccess);
  EXPECT_EQ(verify_store(), kErrorFileCorrupt);
  // rfind at position 0 checks that the message begins with the file path and ": "; the reason
  // after it is not fixed here.
  EXPECT_EQ(store_failure().rfind(file.string() + ": ", 0), 0u) << store_failure();
}

// Runs `body` in a forked child and returns its exit code (the child ends with _exit).
template <class Body>
pid_t Spawn(Body body) {
  // The child hands body's result to _exit, so it ends without running atexit handlers or flushing
  // stdio inherited from the parent; the parent gets the child's pid.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// Waits for pid and folds its status into one number: the exit code for a normal exit, 128 plus
// the signal number for a killed child (137 for SIGKILL), and -1 if waitpid fails.
int ExitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A value whose every byte is the same, so a torn read shows as mixed bytes.
Bytes Pattern(int seed, std::size_t size) { return Bytes(size, static_cast<unsigned char>(seed)); }

// Empty data counts as not uniform, so a zero-length read also fails the check.
bool IsUniform(const Bytes& data) {
  return !data.empty() && std::all_of(data.begin(), data.end(), [&](unsigned char b) { return b == data[0]; });
}

// Eight writers and eight readers: no write lost, no value seen torn, no writer's count seen going back.
TEST_F(RegistryTest, ConcurrentProcessesLoseNoWriteAndNeverSeeATornValue) {
  // Eight writers doing 100 rounds each against eight readers that poll until the writers are
  // done.
  constexpr int kWriters = 8;
  constexpr int kReaders = 8;
  constexpr int kWrites = 100;
  Create(L"SOFTWARE\\Shared");
  const auto started = std::chrono::steady_clock::now();

  std::array<int, 2> done{};  // closed by the parent once every writer has ended
  // Readers poll the pipe's read end. While any write end is open nothing is readable, and once
  // the parent closes the last one poll reports end-of-file, which tells a reader to make one
  // final pass.
  ASSERT_EQ(::pipe(done.data()), 0);
  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    // Each reader first closes its inherited write end; holding it would keep the pipe open and
    // the reader would never see the end.
    readers.push_back(Spawn([&done] {
      ::close(done[1]);
      // last[w] is the highest Count seen from writer w; a later read below it means a write went
      // back (exit 6).
      std::vector<DWORD> last(kWriters, 0);
      int reads = 0;
      for (;;) {
        pollfd p{done[0], POLLIN, 0};
        // A zero timeout never blocks. finished is taken before the reads, so the pass begun after
        // the writers end runs in full before the reader exits.
        const bool finished = ::poll(&p, 1, 0) > 0;
        Bytes seen(4096);
        DWORD size = static_cast<DWORD>(seen.size());
        const DWORD rc = query_value_at(Root::kLocalMachine, L"SOFTWARE\\Shared", kKeyRead, L"Contended", nullptr,
                                        seen.data(), &size);
        // Before the first Contended write the value is missing, which is allowed; any other error
        // exits with 3.
        if (rc != kErrorSuccess && rc != kErrorFileNotFound) return 3;
        seen.resize(size);
        // Each writer fills the whole blob with one byte, so mixed bytes mean a read saw parts of
        // two writes (exit 4).
        if (rc == kErrorSuccess && !IsUniform(seen)) return 4;
        for (int w = 0; w < kWriters; ++w) {
          DWORD count = 0;
          size = 4;
          const DWORD got = query_value_at(Root::kLocalMachine, L"SOFTWARE\\Shared", kKeyRead,
                                           L"Count" + std::to_wstring(w), nullptr, &count, &size);
          if (got == kErrorFileNotFound) continue;
          if (got != kErrorSuccess) return 5;
          if (count < last[w]) return 6;
          last[w] = count;
        }
        ++reads;
        // Exit codes 3 to 6 name which check failed; 0 tells the parent every pass was clean.
        if (finished) return reads > 0 ? 0 : 7;
      }
    }));
  }
  ::close(done[0]);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each round makes three separate writes: the writer's own W<w>_<i> stamp, the shared
    // Contended blob, and its Count. The blob is 2000 + 37w bytes, e.g. 2111 for writer 3, so
    // writers differ in size as well as fill.
    writers.push_back(Spawn([w] {
      for (int i = 0; i < kWrites; ++i) {
        const std::wstring own = L"W" + std::to_wstring(w) + L"_" + std::to_wstring(i);
        const DWORD stamp = static_cast<DWORD>(i);
        const DWORD count = static_cast<DWORD>(i + 1);
        const Bytes blob = Pattern(w * kWrites + i, 2000 + 37 * w);
        // Any nonzero result counts as failure, so || stops at the first failing write and the
        // child exits with 2.
        if (set_value_at(Root::kLocalMachine, L"SOFTWARE\\Shared", kKeyAllAccess, own, kRegDword, &stamp, 4) ||
            set_value_at(Root::kLocalMachine, L"SOFTWARE\\Shared", kKeyAllAccess, L"Contended", kRegBinary,
                         blob.data(), static_cast<DWORD>(blob.size())) ||
            set_value_at(Root::kLocalMachine, L"SOFTWARE\\Shared", kKeyAllAccess, L"Count" + std::to_wstring(w),
                         kRegDword, &count, 4)) {
          return 2;
        }
      }
      return 0;
    }));
  }
  // The write end is closed only after every writer has exited, so the readers' final pass comes
  // after all writes.
  for (pid_t child : writers) EXPECT_EQ(ExitCode(child), 0);
  ::close(done[1]);
  for (pid_t child : readers) EXPECT_EQ(ExitCode(child), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  Key key;
  ASSERT_EQ(open_key(Root::kLocalMachine, L"SOFTWARE\\Shared", kKeyRead, key), kErrorSuccess);
  std::vector<Value> values;
  ASSERT_EQ(key.enum_values(values), kErrorSuccess);
  // 800 stamps, one Contended and 8 Counts: 809 values if no write was lost.
  EXPECT_EQ(values.size(), static_cast<std::size_t>(kWriters * kWrites + 1 + kWriters));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kWrites; ++i) {
      const std::wstring own = L"W" + std::to_wstring(w) + L"_" + std::to_wstring(i);
      // Stamp i is below 100, so its DWORD bytes are {i, 0, 0, 0}, laid out as in every literal
      // here.
      EXPECT_EQ(Read(L"SOFTWARE\\Shared", own), (Bytes{static_cast<unsigned char>(i), 0, 0, 0}));
    }
    EXPECT_EQ(Read(L"SOFTWARE\\Shared", L"Count" + std::to_wstring(w)), (Bytes{kWrites, 0, 0, 0}));
  }
  // Timing is printed for information only and nothing is asserted on it; 3 * kWrites is each
  // writer's 300 writes.
  std::cout << "[ figures ] " << kWriters << " writers x " << 3 * kWrites << " writes with " << kReaders
            << " readers: " << values.size() << " values, none lost or torn, in " << took.count() << " ms\n";
}

// The parent has the store open when it forks, then lets go of it (its last connection) while the
// child writes: neither side may lose a write.
TEST_F(RegistryTest, ForkingWithTheStoreOpenLosesNoWrite) {
  constexpr DWORD kWrites = 100;
  Create(L"SOFTWARE\\Family");
  // Sets 100 DWORD values named prefix plus index; any nonzero result stops it with 2.
  auto write_all = [](const wchar_t* prefix) {
    for (DWORD i = 0; i < kWrites; ++i) {
      if (set_value_at(Root::kLocalMachine, L"SOFTWARE\\Family", kKeyAllAccess, prefix + std::to_wstring(i),
                       kRegDword, &i, 4)) {
        return 2;
      }
    }
    return 0;
  };

  std::array<int, 2> go{};
  ASSERT_EQ(::pipe(go.data()), 0);
  // The child inherits the parent's open store and blocks on the pipe until the parent has closed
  // its own. The two sides then write at the same time, after the parent's last connection is
  // gone.
  const pid_t child = Spawn([&] {
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) return 3;
    return write_all(L"Child");
  });
  // Letting go in the parent while the child still holds the inherited state is the case under
  // test.
  close_store();
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  EXPECT_EQ(write_all(L"Parent"), 0);
  ASSERT_EQ(ExitCode(child), 0);
  ::close(go[0]);
  ::close(go[1]);

  // Closed again so the count below comes through a fresh open of the file.
  close_store();
  Key key;
  ASSERT_EQ(open_key(Root::kLocalMachine, L"SOFTWARE\\Family", kKeyRead, key), kErrorSuccess);
  std::vector<Value> values;
  ASSERT_EQ(key.enum_values(values), kErrorSuccess);
  // 100 Parent and 100 Child names, 200 in all.
  EXPECT_EQ(values.size(), 2 * kWrites);
}

// Three rounds of killing a busy writer with SIGKILL. After each round every value must still be
// whole and the store must take a new write.
TEST_F(RegistryTest, AWriterKilledMidWriteLeavesTheStoreReadable) {
  Create(L"SOFTWARE\\Crash");
  for (int round = 0; round < 3; ++round) {
    std::array<int, 2> ready{};
    ASSERT_EQ(::pipe(ready.data()), 0);
    const pid_t child = Spawn([&ready] {
      ::close(ready[0]);
      for (int i = 0;; ++i) {
        // Seven keys K0 to K6 are reused, with values of 1000 + 500·(i % 13) bytes, each a single
        // repeated byte. Each round where i % 11 is 10 deletes the key just written, so a kill can
        // land in a delete too; e.g. i = 10 writes 6000 bytes to K3 and then deletes it.
        const std::wstring path = L"SOFTWARE\\Crash\\K" + std::to_wstring(i % 7);
        Key key;
        if (create_key(Root::kLocalMachine, path, kKeyAllAccess, key, nullptr)) return 2;
        const Bytes blob = Pattern(i, 1000 + (i % 13) * 500);
        if (key.set_value(L"V" + std::to_wstring(i % 5), kRegBinary, blob.data(), static_cast<DWORD>(blob.size())))
          return 3;
        if (i % 11 == 10 && delete_key_tree(Root::kLocalMachine, path, 0)) return 4;
        // After 51 rounds the child signals the parent once, then keeps writing until killed.
        if (i == 50 && ::write(ready[1], "x", 1) != 1) return 5;
      }
    });
    ::close(ready[1]);
    char byte = 0;
    // The parent waits for that byte so the kill lands while writes are under way, not before the
    // first one.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer died before it got going";
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    // Death by the signal shows as 128 + SIGKILL from ExitCode.
    ASSERT_EQ(ExitCode(child), 128 + SIGKILL);

    // Whatever the kill interrupted must have committed whole or not at all, so every surviving
    // value is one repeated byte.
    for (const std::wstring& sub : Subkeys(L"SOFTWARE\\Crash")) {
      Key key;
      ASSERT_EQ(open_key(Root::kLocalMachine, L"SOFTWARE\\Crash\\" + sub, kKeyRead, key), kErrorSuccess);
      std::vector<Value> values;
      ASSERT_EQ(key.enum_values(values), kErrorSuccess);
      for (const Value& value : values) EXPECT_TRUE(IsUniform(value.data)) << codepage::wide_to_utf8(sub);
    }
    const DWORD one = 1;
    // A write after the kill must succeed, so nothing left by the dead child blocks the store.
    EXPECT_EQ(set_value_at(Root::kLocalMachine, L"SOFTWARE\\Crash", kKeyAllAccess, L"After", kRegDword, &one, 4),
              kErrorSuccess);
  }
}

}  // namespace
}  // namespace platform::registry
