/*
 * Maps a model-info bit set to a model kind from 1 to 6, or to none when the value is the all-ones
 * missing marker or matches no bit pattern, and gives the number of disks that goes with a kind.
 */
#include "status_panel/model_kind.h"

namespace status_panel {
namespace {

constexpr platform::DWORD kMissing = 0xFFFFFFFF;
constexpr platform::DWORD kSeries1 = 0x100000;
constexpr platform::DWORD kSeries4 = 0x40000;
constexpr platform::DWORD kLedBoard = 0x200000;
constexpr platform::DWORD kFourDisks = 0x8;
constexpr platform::DWORD kFiveDisks = 0x10;
constexpr platform::DWORD kTwoDisks = 0x2;

}  // namespace

std::optional<int> ModelKindFromModelInfo(platform::DWORD modelInfo) {
  const auto has = [modelInfo](platform::DWORD bit) { return (modelInfo & bit) != 0; };
  if (modelInfo == kMissing) return std::nullopt;
  if (has(kSeries1)) {
    if (has(kFourDisks)) return 1;
    if (has(kFiveDisks)) return 2;
    if (has(kTwoDisks)) return 3;
    return std::nullopt;  // the series-4 bit is not looked at here
  }
  if (has(kSeries4)) return 4;
  if (has(kLedBoard)) {
    if (has(kFourDisks)) return 5;
    if (has(kFiveDisks)) return 6;
  }
  return std::nullopt;
}

// Kinds 3 and 4 have two disks; every other value, an unknown kind included, gets four.
int DiskCountOfKind(int modelKind) { return modelKind == 3 || modelKind == 4 ? 2 : 4; }

}  // namespace status_panel
