// The `appliance` command; everything lives in the appliance_tool library.
#include <iostream>
#include <string>
#include <vector>

#include "platform/app.h"
#include "tool/tool.h"

int main(int argc, char** argv) {
  platform::app::init(argc, argv, platform::app::Bitness::k64);
  return tool::run_tool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
