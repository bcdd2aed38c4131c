#include "foundation/svs_program.h"


#include "foundation/svs_installer.h"
#include "platform/app.h"
#include "platform/services.h"
#include "svs_text.h"

namespace foundation {

template <class CharT>
int RunServiceProgram(const BasicServiceProgram<CharT>& program) {
  if (!platform::app::require_machine_root()) return 1;
  using String = std::basic_string<CharT>;
  String commandLine = svs_text::FromUtf8<CharT>(platform::app::command_line());
  svs_text::LowerInPlace(commandLine);

  // Plain substrings anywhere in the line, the program path included; "-install" wins.
  const bool install = commandLine.find(svs_text::FromAscii<CharT>("-install")) != String::npos;
  const bool remove = !install && commandLine.find(svs_text::FromAscii<CharT>("-remove")) != String::npos;
  if (install || remove) {
    BasicSvsInstaller<CharT> installer(program.ServiceName.c_str(), program.DisplayName.c_str(),
                                       program.Description.c_str());
    const bool done = install ? installer.Install(program.ImageArguments) : installer.Remove();
    return done ? 0 : 1;
  }

  auto service = program.CreateService();
  // The result is not looked at: started from a console the dispatcher fails at once.
  platform::services::start_dispatcher({{program.DispatchName, &BasicSvsBase<CharT>::ServiceMainProc}});
  service.reset();
  return 0;
}

template int RunServiceProgram(const BasicServiceProgram<wchar_t>&);
template int RunServiceProgram(const BasicServiceProgram<char>&);

}  // namespace foundation
