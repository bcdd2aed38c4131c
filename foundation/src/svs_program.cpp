/*
 * Decides from the command line whether a service program installs itself, removes itself or runs
 * as a service. ChooseProgramAction lowercases the whole line and searches it for "-install"
 * first, then "-remove". RunServiceProgram requires the machine root first. For install or remove,
 * it hands the program's names to the installer and maps the result to exit code 0 or 1; otherwise
 * it creates the service object and enters the dispatcher.
 */
#include "foundation/svs_program.h"

#include "foundation/svs_installer.h"
#include "platform/app.h"
#include "platform/services.h"
#include "svs_text.h"

namespace foundation {

template <class CharT>
ProgramAction ChooseProgramAction(std::string_view commandLine) {
  using String = std::basic_string<CharT>;
  String line = svs_text::FromUtf8<CharT>(commandLine);
  // Lowering first means case is ignored. Because the search is for substrings anywhere, "-Remove
  // -INSTALL" picks Install.
  svs_text::LowerInPlace(line);
  if (line.find(svs_text::FromAscii<CharT>("-install")) != String::npos) return ProgramAction::Install;
  if (line.find(svs_text::FromAscii<CharT>("-remove")) != String::npos) return ProgramAction::Remove;
  return ProgramAction::Run;
}

template <class CharT>
int RunServiceProgram(const BasicServiceProgram<CharT>& program) {
  // Without the machine root, nothing is attempted and the exit code is 1.
  if (!platform::app::require_machine_root()) return 1;
  const ProgramAction action = ChooseProgramAction<CharT>(platform::app::command_line());
  if (action != ProgramAction::Run) {
    BasicSvsInstaller<CharT> installer(program.ServiceName.c_str(), program.DisplayName.c_str(),
                                       program.Description.c_str());
    const bool done = action == ProgramAction::Install ? installer.Install(program.ImageArguments) : installer.Remove();
    return done ? 0 : 1;
  }

  auto service = program.CreateService();
  // The result is not looked at: started from a console the dispatcher fails at once.
  platform::services::start_dispatcher({{program.DispatchName, &BasicSvsBase<CharT>::ServiceMainProc}});
  // The service object stays alive for as long as the dispatcher runs and is destroyed here,
  // before the exit code is returned.
  service.reset();
  return 0;
}

// Both widths are instantiated so that programs and the fuzz tests can call either one.
template ProgramAction ChooseProgramAction<wchar_t>(std::string_view);
template ProgramAction ChooseProgramAction<char>(std::string_view);
template int RunServiceProgram(const BasicServiceProgram<wchar_t>&);
template int RunServiceProgram(const BasicServiceProgram<char>&);

}  // namespace foundation
