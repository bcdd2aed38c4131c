#pragma once
// EsataKind: whether the older status dialog's appliance has an external eSATA disk and on which
// bus, told by the Windows registered owner, which names the appliance's model series.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace status_panel {

inline constexpr int kEsataKindNone = -1;    // no series of the list: no eSATA controls
inline constexpr int kEsataKindNoPort = 4;   // series 1 and 2: no eSATA port
inline constexpr int kEsataKindBus1 = 1;     // series 3 to 6
inline constexpr int kEsataKindBus0 = 8;     // series 7 to 12

inline constexpr std::size_t kModelSeriesCount = 12;

// Where the series list may be set: a REG_MULTI_SZ of exactly twelve non-empty names, in the
// registry's 64-bit view. Any other value, or none, leaves the built-in list in force.
inline constexpr std::wstring_view kModelSeriesKey = L"SOFTWARE\\Tamblor\\Applications\\TamblorNas\\Marrowick";
inline constexpr std::wstring_view kModelSeriesValue = L"EsataModelSeries";

const std::array<std::wstring_view, kModelSeriesCount>& DefaultModelSeriesNames();
// The setting when it is valid, else the built-in list.
std::vector<std::wstring> ModelSeriesNames();

// The kind of the first name equal to `owner` (case and blanks exact); kEsataKindNone for none.
int EsataKindOfOwner(std::wstring_view owner, const std::vector<std::wstring>& names);

// Reads RegisteredOwner (at most 512 bytes; an unreadable or longer value gives kEsataKindNone) and
// compares it with ModelSeriesNames().
int DecideEsataKind();

// The location text of the eSATA disk, nullptr for a kind without one.
const wchar_t* EsataKindLocationText(int esataKind);

}  // namespace status_panel
