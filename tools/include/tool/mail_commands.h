#pragma once
// `appliance mail ...`: run the mail sender's stand-in on its pipe, list the mails it kept and show
// one, its cp932 text decoded.

#include "tool/command.h"

namespace tool {

void add_mail_commands(CLI::App& app, Runner& chosen);

}  // namespace tool
