// Program command lines: the platform's split into words (every program started through the service
// manager or the tool) and the service programs' choice between running, "-install" and "-remove".
#include <algorithm>
#include <cctype>
#include <string>

#include "foundation/svs_program.h"
#include "fuzz_input.h"
#include "platform/process.h"

using foundation::ChooseProgramAction;
using foundation::ProgramAction;
using fuzz::check;

namespace {

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::text_of(data, size);

  const auto words = platform::process::split_command_line(line);
  // Splitting only removes characters: quotes, blanks and halves of backslash runs.
  std::size_t characters = 0;
  for (const auto& word : words) characters += word.size();
  check(characters <= size);
  check(words.size() <= size);
  const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
  check(words.empty() == blank);
  // Without quotes or backslashes the words are the blank-separated runs, as they are.
  if (line.find_first_of("\"\\") == std::string_view::npos) {
    std::string joined;
    for (const auto& word : words) {
      check(!word.empty() && word.find_first_of(" \t") == std::string::npos);
      joined += word;
    }
    std::string runs(line);
    std::erase_if(runs, [](char c) { return c == ' ' || c == '\t'; });
    check(joined == runs);
  }

  const ProgramAction wide = ChooseProgramAction<wchar_t>(line);
  const ProgramAction narrow = ChooseProgramAction<char>(line);
  if (ascii(line)) {
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const ProgramAction expected = lower.find("-install") != std::string::npos  ? ProgramAction::Install
                                   : lower.find("-remove") != std::string::npos ? ProgramAction::Remove
                                                                                : ProgramAction::Run;
    check(wide == expected && narrow == expected);
  }
  return 0;
}
