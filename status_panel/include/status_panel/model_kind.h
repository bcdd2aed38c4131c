#pragma once
// ModelKind: the number (1 to 6) from the appliance's ModelInfo bits that picks the panel's dialog,
// layout, disk count and configuration key; none selects the older dialog.

#include <optional>

#include "platform/types.h"

namespace status_panel {

// Nothing for a missing value (0xFFFFFFFF) or bits that name no kind.
std::optional<int> ModelKindFromModelInfo(platform::DWORD modelInfo);

// Disks the panel shows: 2 on kinds 3 and 4, else 4.
int DiskCountOfKind(int modelKind);

}  // namespace status_panel
