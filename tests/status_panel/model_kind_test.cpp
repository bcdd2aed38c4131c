// ModelKind from the ModelInfo bits, first matching rule first.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "status_panel/model_kind.h"

namespace {

// One rule case: modelInfo is the raw value, and the Missing case passes 0xFFFFFFFF for an absent
// ModelInfo.
struct KindCase {
  const char* name;
  platform::DWORD modelInfo;
  std::optional<int> kind;  // nothing: the older dialog
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class ModelKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ModelKindTest, FollowsTheFirstMatchingRule) {
  // Both sides are optionals, so an expected nullopt against a returned kind fails with both
  // values printed.
  EXPECT_EQ(status_panel::ModelKindFromModelInfo(GetParam().modelInfo), GetParam().kind);
}

// With the Series1 bit, 0x8 gives 1 even beside 0x10, 0x10 gives 2 and 0x2 gives 3, and no disk
// bit gives nothing even with 0x40000 set; 0x40000 alone gives 4 and outranks the LED-board bit,
// which gives 5 or 6 but nothing for two disks.
INSTANTIATE_TEST_SUITE_P(
    Rules, ModelKindTest,
    ::testing::Values(KindCase{"Missing", 0xFFFFFFFF, std::nullopt},
                      KindCase{"Series1FourDisks", 0x100000 | 0x8, 1},
                      KindCase{"Series1FourBitWinsOverFive", 0x100000 | 0x8 | 0x10, 1},
                      KindCase{"Series1FiveDisks", 0x100000 | 0x10, 2},
                      KindCase{"Series1TwoDisks", 0x100000 | 0x2, 3},
                      KindCase{"Series1WithoutDiskBitsIgnoresSeries4", 0x100000 | 0x40000, std::nullopt},
                      KindCase{"Series4", 0x40000, 4},
                      KindCase{"Series4WinsOverLedBoard", 0x40000 | 0x200000 | 0x8, 4},
                      KindCase{"LedBoardFourDisks", 0x200000 | 0x8, 5},
                      KindCase{"LedBoardFourBitWinsOverFive", 0x200000 | 0x8 | 0x10, 5},
                      KindCase{"LedBoardFiveDisks", 0x200000 | 0x10, 6},
                      KindCase{"LedBoardTwoDisksIsNoKind", 0x200000 | 0x2, std::nullopt},
                      KindCase{"Zero", 0, std::nullopt},
                      KindCase{"DiskBitsAlone", 0x8 | 0x10 | 0x2, std::nullopt}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Kinds 3 and 4 have two disks, and kinds 1, 2, 5 and 6 have four.
TEST(DiskCountTest, TwoDisksOnKindsThreeAndFourOnly) {
  EXPECT_EQ(status_panel::DiskCountOfKind(1), 4);
  EXPECT_EQ(status_panel::DiskCountOfKind(2), 4);
  EXPECT_EQ(status_panel::DiskCountOfKind(3), 2);
  EXPECT_EQ(status_panel::DiskCountOfKind(4), 2);
  EXPECT_EQ(status_panel::DiskCountOfKind(5), 4);
  EXPECT_EQ(status_panel::DiskCountOfKind(6), 4);
}

}  // namespace
