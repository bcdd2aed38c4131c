#pragma once
// Runs the `appliance` command in-process against a fresh temporary machine root.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_machine.h"
#include "tool/tool.h"

namespace tool_testing {

struct ToolResult {
  int rc = -1;
  std::string out;
  std::string err;
};

class ToolTest : public testing::Test {
 protected:
  // The command line without the program name; --root names this test's machine.
  ToolResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", machine_.root().string()});
    return run_bare(std::move(args));
  }

  static ToolResult run_bare(std::vector<std::string> args) {
    std::ostringstream out, err;
    ToolResult result;
    result.rc = tool::run_tool(std::move(args), out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = (machine_.root() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing_support::TempMachine machine_;
};

}  // namespace tool_testing
