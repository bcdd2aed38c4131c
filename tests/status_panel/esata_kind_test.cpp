// EsataKind: the registered owner compared with the model-series list, and where the list comes from.
#include "status_panel/esata_kind.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <ostream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "registry_values.h"
#include "temp_machine.h"

namespace {

namespace registry = platform::registry;
using namespace status_panel;

// Key whose RegisteredOwner value is written by PutOwner; DecideEsataKind is expected to compare
// that owner with the model-series list.
constexpr std::wstring_view kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Creates the key, then stores raw bytes of any registry type under HKLM in the 64-bit view; an
// ASSERT failure returns only from this helper, so the caller keeps running unless it wraps the
// call.
void PutBytes(std::wstring_view path, std::wstring_view name, platform::DWORD type,
              const std::vector<unsigned char>& data) {
  // make_key's own ASSERT returns only from make_key, so this wrapper is needed to stop PutBytes
  // before the write when creating the key failed.
  ASSERT_NO_FATAL_FAILURE(testing_support::make_key(path));
  ASSERT_EQ(registry::set_value_at(registry::Root::kLocalMachine, path, testing_support::kFullAccess64, name, type,
                                   data.data(), static_cast<platform::DWORD>(data.size())),
            platform::kErrorSuccess);
}

void PutOwner(std::wstring_view owner) { testing_support::put_string(kCurrentVersion, L"RegisteredOwner", owner); }

// Builds a REG_MULTI_SZ buffer by appending each name's UTF-16LE bytes in order and stores it at
// the model-series setting.
void PutSeriesSetting(const std::vector<std::wstring>& names) {
  std::vector<unsigned char> data;
  for (const auto& name : names) {
    const auto bytes = platform::codepage::wide_to_utf16le(name, true);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  // Two zero bytes form one more UTF-16 unit, which closes the whole list after the last name.
  data.push_back(0);
  data.push_back(0);
  PutBytes(kModelSeriesKey, kModelSeriesValue, registry::kRegMultiSz, data);
}

// Series is 1-based: Series(1) is the first built-in name, and at() throws for a number outside
// the list.
std::wstring Series(int number) { return std::wstring(DefaultModelSeriesNames().at(number - 1)); }

// One owner case: name labels the generated test, owner is written as RegisteredOwner, and kind is
// the expected DecideEsataKind result.
struct OwnerCase {
  const char* name;
  std::wstring owner;
  int kind;
};

// gtest finds this overload by argument lookup and prints a failing case by its label instead of
// its wide-string fields.
void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class OwnerKindTest : public ::testing::TestWithParam<OwnerCase> {
 protected:
  // gtest builds a new fixture object for every test, so each case gets its own TempMachine.
  testing_support::TempMachine machine_;
};

TEST_P(OwnerKindTest, TheFirstEqualNameGivesTheKind) {
  PutOwner(GetParam().owner);
  EXPECT_EQ(DecideEsataKind(), GetParam().kind);
}

// Uppercases each UTF-16 unit with towupper in the current C locale, giving the OtherCase owner
// that differs from a listed name only in case.
std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// Series 1 and 2 expect NoPort, 3 and 6 Bus1, 7 and 12 Bus0; the other cases show that only an
// exact, case-sensitive, whole-string match picks a kind, so a different case, a trailing blank or
// a five-character prefix all give None.
INSTANTIATE_TEST_SUITE_P(
    Owners, OwnerKindTest,
    ::testing::Values(OwnerCase{"Series1", Series(1), kEsataKindNoPort},
                      OwnerCase{"Series2", Series(2), kEsataKindNoPort},
                      OwnerCase{"Series3", Series(3), kEsataKindBus1},
                      OwnerCase{"Series6", Series(6), kEsataKindBus1},
                      OwnerCase{"Series7", Series(7), kEsataKindBus0},
                      OwnerCase{"Series12", Series(12), kEsataKindBus0},
                      OwnerCase{"OtherCase", Upper(Series(3)), kEsataKindNone},
                      OwnerCase{"TrailingBlank", Series(7) + L" ", kEsataKindNone},
                      OwnerCase{"Prefix", Series(7).substr(0, 5), kEsataKindNone},
                      OwnerCase{"Empty", L"", kEsataKindNone},
                      // 256 UTF-16 units and the terminator: more than the 512-byte buffer.
                      OwnerCase{"LongerThanTheBuffer", Series(3) + std::wstring(256, L' '), kEsataKindNone}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

class ModelSeriesSettingTest : public ::testing::Test {
 protected:
  testing_support::TempMachine machine_;
};

// With no RegisteredOwner value written at all the result is None, the same as an owner that
// matches no name.
TEST_F(ModelSeriesSettingTest, AMissingOwnerGivesNone) { EXPECT_EQ(DecideEsataKind(), kEsataKindNone); }

// A setting of exactly twelve non-empty names replaces the built-in list; the owner "Series 9" is
// then the ninth name and maps to Bus0 like positions 7 and 12, while the built-in ninth name no
// longer matches anything.
TEST_F(ModelSeriesSettingTest, TwelveNamesReplaceTheBuiltInList) {
  std::vector<std::wstring> names;
  for (int i = 1; i <= 12; ++i) names.push_back(L"Series " + std::to_wstring(i));
  PutSeriesSetting(names);
  // The names come back as written and in the same order.
  EXPECT_EQ(ModelSeriesNames(), names);
  PutOwner(L"Series 9");
  EXPECT_EQ(DecideEsataKind(), kEsataKindBus0);
  PutOwner(Series(9));
  EXPECT_EQ(DecideEsataKind(), kEsataKindNone);
}

// Eleven names, twelve names with an empty one among them, and a plain REG_SZ are each rejected,
// and ModelSeriesNames stays equal to the built-in list after each.
TEST_F(ModelSeriesSettingTest, AnyOtherSettingLeavesTheBuiltInList) {
  const std::vector<std::wstring> builtIn(DefaultModelSeriesNames().begin(), DefaultModelSeriesNames().end());
  PutSeriesSetting({L"A", L"B", L"C", L"D", L"E", L"F", L"G", L"H", L"I", L"J", L"K"});
  EXPECT_EQ(ModelSeriesNames(), builtIn);
  PutSeriesSetting({L"A", L"B", L"", L"D", L"E", L"F", L"G", L"H", L"I", L"J", L"K", L"L"});
  EXPECT_EQ(ModelSeriesNames(), builtIn);
  testing_support::put_string(kModelSeriesKey, kModelSeriesValue, L"A");
  EXPECT_EQ(ModelSeriesNames(), builtIn);
}

}  // namespace
