/*
 * Checks the registry handle classes against the registry of a fresh temporary machine. The
 * helpers write keys and raw values straight through the platform registry layer, so a test can
 * lay down data of any type and length and then see what one call of the wide or narrow handle
 * makes of it. The table-driven edge cases set a bitness per case, act once, compare the number
 * returned and sometimes inspect the registry afterwards. The later tests cover string reads, the
 * narrow and wide forms meeting on the same keys, and MakerTree paths that follow a probe key.
 */
#include "foundation/reg_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/maker_tree.h"
#include "platform/app.h"
#include "platform/codepage.h"
#include "temp_machine.h"

namespace foundation {
namespace {

namespace registry = platform::registry;
using platform::app::Bitness;
using Bytes = std::vector<unsigned char>;

// What the DWORD readers return when nothing was read: the missing key, the missing value, the
// empty value and every value longer than four bytes come back as this.
constexpr DWORD kMissing = 0xFFFFFFFF;
// The key most cases write under; the static check on MakerTree::LcdConfigKey below shows the same
// path.
constexpr wchar_t kKey[] = L"SOFTWARE\\Wow6432Node\\ORVIKA\\VIZIDE\\Config";

// Callers add KEY_WOW64_64KEY to make the key in the 64-bit view. ASSERT_EQ in a void helper
// returns only from the helper, so a failed setup is reported but the calling case still runs.
void MakeKey(std::wstring_view path, DWORD access = KEY_ALL_ACCESS) {
  registry::Key key;
  ASSERT_EQ(registry::create_key(HKEY_LOCAL_MACHINE, path, access, key, nullptr), platform::kErrorSuccess);
}

// The key is made first so the value has somewhere to go; the bytes are stored under exactly the
// given type, so a case can store data whose type and length disagree, such as a two-byte
// REG_BINARY read as a DWORD.
void Put(std::wstring_view path, std::wstring_view name, DWORD type, const Bytes& data) {
  MakeKey(path);
  ASSERT_EQ(registry::set_value_at(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, name, type, data.data(),
                                   static_cast<DWORD>(data.size())),
            platform::kErrorSuccess);
}

// UTF-16LE bytes with the terminator: L"1" becomes 0x31 0x00 0x00 0x00, the four bytes the REG_SZ
// case reads as 0x31.
Bytes Text(std::wstring_view text) { return platform::codepage::wide_to_utf16le(text, true); }

// Denies full access in the default view; the cases below show the handle then reports the key as
// absent and refuses writes and deletes, yet still reads its values.
void Deny(std::wstring_view path) {
  ASSERT_EQ(registry::set_deny_full_access(HKEY_LOCAL_MACHINE, path, 0, true), platform::kErrorSuccess);
}

// The edge cases of the class, each on a fresh machine: lay down the registry, make one call,
// compare its result and, where it matters, look at the registry afterwards.
TEST(RegHandleTest, EdgeCases) {
  // The act returns the call's result widened to DWORD, with bools as 0 or 1; check runs after the
  // comparison and by default does nothing. Where check looks for registry.db under the machine
  // root, its absence shows the call never opened the machine's registry.
  struct Case {
    const char* what;
    Bitness bitness;
    std::function<void()> arrange;
    std::function<DWORD()> act;
    DWORD expected;
    std::function<void()> check = [] {};
  };
  const std::wstring key = kKey;
  // Worked numbers: the bytes 0x34 0x12 fill only the low-order end of a result that starts as
  // 0xFFFFFFFF, giving 0xFFFF1234; 0x10 0x27 0 0 is 10000. The REG_DWORD case reads "v" for a
  // value stored as "V", so value names match regardless of case. The join cases show key and
  // subkey are concatenated with nothing added: a key ending in Con plus the subkey fig names the
  // Config key.
  const std::vector<Case> cases = {
      {"2-byte REG_BINARY lands on the low-order end", Bitness::k32,
       [&] { Put(key, L"V", registry::kRegBinary, {0x34, 0x12}); },
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, key, L"", L"V"); }, 0xFFFF1234},
      {"REG_SZ \"1\" is 4 bytes with its terminator", Bitness::k32, [&] { Put(key, L"V", registry::kRegSz, Text(L"1")); },
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, key, L"", L"V"); }, 0x00000031},
      {"REG_DWORD", Bitness::k32, [&] { Put(key, L"V", registry::kRegDword, {0x10, 0x27, 0, 0}); },
       [&] { return RegHandle(key).GetDWORD(L"v"); }, 10000},
      {"REG_QWORD is too long", Bitness::k32, [&] { Put(key, L"V", registry::kRegQword, Bytes(8, 1)); },
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, key, L"", L"V"); }, kMissing},
      {"8-character string is too long", Bitness::k32, [&] { Put(key, L"V", registry::kRegSz, Text(L"12345678")); },
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, key, L"", L"V"); }, kMissing},
      {"zero-length value", Bitness::k32, [&] { Put(key, L"V", registry::kRegBinary, {}); },
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, key, L"", L"V"); }, kMissing},
      {"missing value", Bitness::k32, [&] { MakeKey(key); },
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, key, L"", L"V"); }, kMissing},
      {"missing key", Bitness::k32, [] {},
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, key, L"", L"V"); }, kMissing},
      {"key and subkey join without a separator", Bitness::k32,
       [&] { Put(key + L"\\Sub", L"V", registry::kRegDword, {5, 0, 0, 0}); },
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, key, L"\\Sub", L"V"); }, 5},
      {"key and subkey join as they stand", Bitness::k32, [&] { Put(key, L"V", registry::kRegDword, {6, 0, 0, 0}); },
       [&] { return RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\ORVIKA\\VIZIDE\\Con", L"fig", L"V"); },
       6},
      {"empty-subkey handle reads nothing", Bitness::k32, [] {}, [] { return RegHandle(L"").GetDWORD(L"V"); }, kMissing,
       [] { EXPECT_FALSE(std::filesystem::exists(platform::app::machine_root() / "registry.db")); }},
      {"empty-subkey handle writes nothing", Bitness::k32, [] {},
       [] { return DWORD(RegHandle(L"").SetDWORD(L"V", 1)); }, 0,
       [] { EXPECT_FALSE(std::filesystem::exists(platform::app::machine_root() / "registry.db")); }},
      {"default handle names no key", Bitness::k32, [] {}, [] { return DWORD(RegHandle().KeyExists()); }, 0,
       [] { EXPECT_FALSE(std::filesystem::exists(platform::app::machine_root() / "registry.db")); }},
      {"a default handle stays unusable after SetSubKey", Bitness::k32,
       [&] { Put(key, L"V", registry::kRegDword, {9, 0, 0, 0}); },
       [&] {
         // Built with no arguments, the handle stays unusable even after SetSubKey names a key
         // that exists; the next case, built from HKEY_LOCAL_MACHINE and an empty subkey, reads
         // the same value.
         RegHandle handle;
         handle.SetSubKey(key);
         return handle.GetDWORD(L"V");
       },
       kMissing},
      {"SetSubKey points a handle elsewhere", Bitness::k32, [&] { Put(key, L"V", registry::kRegDword, {9, 0, 0, 0}); },
       [&] {
         RegHandle handle(HKEY_LOCAL_MACHINE, L"");
         handle.SetSubKey(key);
         return handle.GetDWORD(L"V");
       },
       9},
      {"WriteDWORD to a missing key creates nothing", Bitness::k32, [] {},
       [&] { return DWORD(RegHandle::WriteDWORD(HKEY_LOCAL_MACHINE, key, L"", L"V", 1)); }, 0,
       [&] { EXPECT_EQ(RegHandle::KeyExistsAt(HKEY_LOCAL_MACHINE, key, L""), 0); }},
      {"WriteDWORD sets a 4-byte REG_DWORD", Bitness::k32, [&] { MakeKey(key); },
       [&] { return DWORD(RegHandle(key).SetDWORD(L"V", 0x01020304)); }, 1,
       [&] {
         // A size-only query with no data buffer: the value written must come back as REG_DWORD of
         // exactly four bytes.
         DWORD type = 0;
         DWORD size = 0;
         EXPECT_EQ(registry::query_value_at(HKEY_LOCAL_MACHINE, key, KEY_READ, L"V", &type, nullptr, &size), 0u);
         EXPECT_EQ(type, registry::kRegDword);
         EXPECT_EQ(size, 4u);
       }},
      {"KeyExists on a key denying full access", Bitness::k32,
       [&] {
         MakeKey(key);
         Deny(key);
       },
       [&] { return DWORD(RegHandle(key).KeyExists()); }, 0},
      {"a key denying full access still reads", Bitness::k32,
       [&] {
         // Reading needs no full access: the denied key still yields its value, while the cases
         // around it show KeyExists, SetDWORD and DeleteValue failing on such a key.
         Put(key, L"V", registry::kRegDword, {9, 0, 0, 0});
         Deny(key);
       },
       [&] { return RegHandle(key).GetDWORD(L"V"); }, 9},
      {"a key denying full access takes no write", Bitness::k32,
       [&] {
         MakeKey(key);
         Deny(key);
       },
       [&] { return DWORD(RegHandle(key).SetDWORD(L"V", 1)); }, 0},
      {"a key denying full access keeps its values", Bitness::k32,
       [&] {
         Put(key, L"V", registry::kRegDword, {9, 0, 0, 0});
         Deny(key);
       },
       [&] { return DWORD(RegHandle(key).DeleteValue(L"V")); }, 0},
      {"DeleteValue", Bitness::k32, [&] { Put(key, L"V", registry::kRegDword, {9, 0, 0, 0}); },
       [&] { return DWORD(RegHandle(key).DeleteValue(L"V")); }, 1,
       [&] { EXPECT_EQ(RegHandle(key).DeleteValue(L"V"), 0) << "deleting a missing value fails"; }},
      {"IsOrvikaModel with only the 64-bit probe key", Bitness::k32,
       [] { MakeKey(L"SOFTWARE\\ORVIKA\\NAS", KEY_ALL_ACCESS | KEY_WOW64_64KEY); },
       [] { return DWORD(RegHandle::IsOrvikaModel()); }, 1},
      {"IsOrvikaModel with only the 32-bit probe key", Bitness::k32,
       [] { MakeKey(L"SOFTWARE\\Wow6432Node\\ORVIKA\\NAS"); }, [] { return DWORD(RegHandle::IsOrvikaModel()); }, 0},
      {"IsOrvikaModel from the 64-bit panel", Bitness::k64, [] { MakeKey(L"SOFTWARE\\ORVIKA\\NAS"); },
       [] { return DWORD(RegHandle::IsOrvikaModel()); }, 1},
      {"IsOrvikaModel when the probe key denies full access", Bitness::k32,
       [] {
         // The deny goes into the 64-bit view, where arrange made the probe key; with it in place
         // the probe reports 0, as if the key were absent.
         MakeKey(L"SOFTWARE\\ORVIKA\\NAS", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
         ASSERT_EQ(registry::set_deny_full_access(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ORVIKA\\NAS", KEY_WOW64_64KEY, true),
                   0u);
       },
       [] { return DWORD(RegHandle::IsOrvikaModel()); }, 0},
      {"QueryValue with 16 bytes on a 20-byte value", Bitness::k32,
       [&] { Put(key, L"LastUpdateCheck", registry::kRegBinary, Bytes(20, 7)); },
       [&] {
         // The buffer is four bytes short of the value: QueryValue reports failure rather than a
         // cut copy, while the next case, an exact fit, succeeds.
         unsigned char buffer[16] = {};
         DWORD size = sizeof buffer;
         return DWORD(RegHandleA(platform::codepage::wide_to_ansi(key)).QueryValue("LastUpdateCheck", buffer, &size));
       },
       0},
      {"QueryValue with 16 bytes on a 16-byte value", Bitness::k32,
       [&] { Put(key, L"LastUpdateCheck", registry::kRegBinary, Bytes(16, 7)); },
       [&] {
         unsigned char buffer[16] = {};
         DWORD size = sizeof buffer;
         return DWORD(RegHandleA(platform::codepage::wide_to_ansi(key)).QueryValue("LastUpdateCheck", buffer, &size));
       },
       1},
      {"QueryValue without a size", Bitness::k32, [&] { Put(key, L"V", registry::kRegBinary, Bytes(4, 7)); },
       [&] { return DWORD(RegHandle(key).QueryValue(L"V", nullptr, nullptr)); }, 0},
  };

  // Each case gets a fresh TempMachine and its own bitness, set before arrange because the helpers
  // and the handle both go through the registry view it selects; SCOPED_TRACE names the case in
  // any failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempMachine machine;
    platform::app::set_bitness(c.bitness);
    c.arrange();
    EXPECT_EQ(c.act(), c.expected);
    c.check();
  }
  platform::app::set_bitness(Bitness::k64);
}

TEST(RegHandleTest, ReadStringTakesAtMost1024BytesUpToTheFirstNul) {
  testing_support::TempMachine machine;
  const std::wstring key = kKey;
  Put(key, L"Title", registry::kRegSz, Text(L"監視パネル"));
  Put(key, L"Exact", registry::kRegSz, Text(std::wstring(511, L'x')));  // 1024 bytes with the terminator
  Put(key, L"Long", registry::kRegSz, Text(std::wstring(512, L'x')));   // 1026 bytes
  Put(key, L"Embedded", registry::kRegBinary, Text(std::wstring(L"ab\0cd", 5)));

  // Each call starts from "stale", so the expected text shows what GetString writes: the empty
  // string on failure, as for Long and Missing, and on success the text up to the first NUL, which
  // takes "ab" from a binary value without regard to its type.
  const struct {
    const wchar_t* name;
    int result;
    std::wstring text;
  } cases[] = {
      {L"Title", 1, L"監視パネル"},
      {L"Exact", 1, std::wstring(511, L'x')},
      {L"Long", 0, L""},
      {L"Missing", 0, L""},
      {L"Embedded", 1, L"ab"},
  };
  RegHandle handle(key);
  for (const auto& c : cases) {
    std::wstring text = L"stale";
    EXPECT_EQ(handle.GetString(c.name, &text), c.result) << platform::codepage::wide_to_utf8(c.name);
    EXPECT_EQ(text, c.text) << platform::codepage::wide_to_utf8(c.name);
  }
  // Without an output string the call fails even for a value that exists.
  EXPECT_EQ(handle.GetString(L"Title", nullptr), 0);

  // A handle with an empty subkey fails without touching the output, unlike a failed read on a
  // real key, which clears it.
  std::wstring untouched = L"kept";
  EXPECT_EQ(RegHandle(L"").GetString(L"Title", &untouched), 0);
  EXPECT_EQ(untouched, L"kept");
}

// The narrow form takes cp932 text and meets the wide form on the same keys and values.
TEST(RegHandleTest, NarrowAndWideFormsMeet) {
  testing_support::TempMachine machine;
  platform::app::set_bitness(Bitness::k32);
  const std::wstring wide_key = L"SOFTWARE\\Wow6432Node\\ORVIKA\\設定";
  const std::string narrow_key = platform::codepage::wide_to_ansi(wide_key);
  MakeKey(wide_key);

  // Unlike a default-built handle, one built from an empty subkey takes SetSubKey and then finds
  // the key made through the wide form.
  RegHandleA narrow("");
  narrow.SetSubKey(narrow_key);
  EXPECT_EQ(narrow.KeyExists(), 1);
  // The value name goes in as cp932 bytes and the wide reader finds it under its wide name, so
  // both forms name the same value.
  EXPECT_EQ(narrow.SetDWORD(platform::codepage::wide_to_ansi(L"温度"), 42), 1);
  EXPECT_EQ(RegHandle(wide_key).GetDWORD(L"温度"), 42u);

  // Sixteen bytes written through the narrow form come back through the wide reader byte for byte,
  // with the size reported as sixteen.
  const unsigned char record[16] = {0xE9, 0x07, 1, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0, 0};
  EXPECT_EQ(narrow.SetBinary("LastUpdateCheck", record, sizeof record), 1);
  unsigned char back[16] = {};
  DWORD size = sizeof back;
  EXPECT_EQ(RegHandle::ReadValue(HKEY_LOCAL_MACHINE, wide_key, L"LastUpdateCheck", back, &size), 1);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(Bytes(back, back + 16), Bytes(record, record + 16));

  // A REG_SZ stored as UTF-16 reads through the narrow form as its cp932 conversion.
  Put(wide_key, L"Text", registry::kRegSz, Text(L"ＯＫ"));
  std::string text;
  EXPECT_EQ(RegHandleA::ReadString(HKEY_LOCAL_MACHINE, narrow_key, "", "Text", &text), 1);
  EXPECT_EQ(text, platform::codepage::wide_to_ansi(L"ＯＫ"));

  // KeyExists64 looks in the 64-bit view: making the key there with KEY_WOW64_64KEY turns its
  // answer from 0 to 1, and the probe then reports true.
  EXPECT_EQ(RegHandleA::KeyExists64("SOFTWARE\\ORVIKA\\NAS", ""), 0);
  MakeKey(L"SOFTWARE\\ORVIKA\\NAS", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  EXPECT_EQ(RegHandleA::KeyExists64("SOFTWARE\\ORVIKA\\NAS", ""), 1);
  EXPECT_TRUE(RegHandleA::IsOrvikaModel());
  platform::app::set_bitness(Bitness::k64);
}

// Checked at compile time: Choose picks one of two product keys by its flag, and View gives a key
// as a narrow string.
static_assert(MakerTree::ProductKey.Choose<char>(true) == "SOFTWARE\\Wow6432Node\\ORVIKA\\Vorlane");
static_assert(MakerTree::ProductKey.Choose<wchar_t>(false) == L"SOFTWARE\\Wow6432Node\\Tamblor\\TamblorNas");
static_assert(MakerTree::LcdConfigKey.View<char>() == "SOFTWARE\\Wow6432Node\\ORVIKA\\VIZIDE\\Config");

// Current reads the probe key at each call: with no probe key it gives one maker's path, once the
// key exists the other, and after the key's tree is deleted the first again, for the folder as for
// the key.
TEST(MakerTreeTest, CurrentFollowsTheProbeKeyAtEachUse) {
  testing_support::TempMachine machine;
  EXPECT_EQ(MakerTree::WebUIConfigKey.Current(),
            L"SOFTWARE\\Wow6432Node\\Tamblor\\Applications\\TamblorNas\\WebUIConfig");
  MakeKey(L"SOFTWARE\\ORVIKA\\NAS");
  EXPECT_EQ(MakerTree::WebUIConfigKey.Current(), L"SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\WebUIConfig");
  EXPECT_EQ(MakerTree::ProductFolder.Current<char>(), "C:\\Windows\\SysWOW64\\Vorlane");
  ASSERT_EQ(registry::delete_key_tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ORVIKA", 0), platform::kErrorSuccess);
  EXPECT_EQ(MakerTree::ProductFolder.Current<char>(), "C:\\Windows\\SysWOW64\\TamblorNas");
}

}  // namespace
}  // namespace foundation
