#pragma once
// The main function of every service program: "-install" or "-remove" anywhere in the lower-cased
// command line installs or removes the service; without either the program runs as the service.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/svs_base.h"

namespace foundation {

template <class CharT>
struct BasicServiceProgram {
  std::basic_string<CharT> ServiceName;
  std::basic_string<CharT> DisplayName;
  std::basic_string<CharT> Description;  // empty: none
  std::string DispatchName;              // the name in the dispatch table
  // Follows the quoted program path in the installed command line; empty for the suite's services.
  std::basic_string<CharT> ImageArguments;
  // Builds the one service object (which sets ServiceInstance).
  std::function<std::unique_ptr<BasicSvsBase<CharT>>()> CreateService;
};

using ServiceProgram = BasicServiceProgram<wchar_t>;
using ServiceProgramA = BasicServiceProgram<char>;

// What a program's command line (UTF-8) asks for: "-install" or "-remove" as plain substrings of the
// lower-cased line, the program path included; "-install" wins.
enum class ProgramAction { Run, Install, Remove };
template <class CharT>
ProgramAction ChooseProgramAction(std::string_view commandLine);

extern template ProgramAction ChooseProgramAction<wchar_t>(std::string_view);
extern template ProgramAction ChooseProgramAction<char>(std::string_view);

// Call after platform::app::init. Returns the exit code: 0, or 1 when the machine root is not one or
// "-install" or "-remove" failed (the reason is printed). Run as the service, it returns 0 once the dispatcher returns; started
// from a console, the dispatcher fails at once and the program ends without output.
template <class CharT>
int RunServiceProgram(const BasicServiceProgram<CharT>& program);

extern template int RunServiceProgram(const BasicServiceProgram<wchar_t>&);
extern template int RunServiceProgram(const BasicServiceProgram<char>&);

}  // namespace foundation
