#pragma once
// The "WebUIConfig" key of the maker tree IsOrvikaModel picks now, where the update results live.

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"

inline constexpr char kLastUpdateCheckValue[] = "LastUpdateCheck";
inline constexpr char kUpdateNumValue[] = "UpdateNum";
inline constexpr char kReqRebootValue[] = "ReqReboot";

// A handle on the key; the tree is chosen anew at each call.
inline foundation::RegHandleA WebUIConfigHandle() {
  foundation::RegHandleA handle(foundation::HKEY_LOCAL_MACHINE, "");
  handle.SetSubKey(foundation::MakerTree::WebUIConfigKey.Current<char>());
  return handle;
}
