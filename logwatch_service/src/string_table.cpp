#include "logwatch_service/string_table.h"

#include <algorithm>
#include <string_view>

#include "platform/codepage.h"

namespace logwatch {
namespace {

struct StringResource {
  platform::DWORD id;
  std::u16string_view text;
};

constexpr StringResource kStringTable[] = {
    {IDS_SERVICE_DESCRIPTION, u"Vorlane Dorralin Log Check Serviceに応答します。"},
    {IDS_MAIL_SUBJECT, u"Dorralin@ZIZ%s"},
    {IDS_MAIL_BODY, u"管理者様\n\n%s（%s）にて、Dorralin@ZIZ%s\n\n%s\n%s\n"},
};

}  // namespace

std::optional<std::string> LoadStringA(platform::DWORD id) {
  const auto found = std::ranges::find(kStringTable, id, &StringResource::id);
  if (found == std::end(kStringTable)) return std::nullopt;
  // Every character of the table lies in the basic plane: one UTF-16 unit each.
  const std::wstring wide(found->text.begin(), found->text.end());
  return platform::codepage::wide_to_ansi(wide);
}

}  // namespace logwatch
