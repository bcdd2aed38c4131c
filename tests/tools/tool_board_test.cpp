// `appliance board ...` against a temporary machine, and `board leds --follow` over the real IOCT.DLL.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/modules.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

class BoardTool : public tool_testing::ToolTest {};

// leds holds one character per disk, with '1' meaning on. Disks 1 to 4 use pins 74 to 77, the
// button uses pin 71 and counts as pressed at level 0, and pins 72 and 73 carry the back panel
// temperature and fan.
std::string ShowJson(const std::string& leds, int button, int temperature, int fan, int cpu, int system) {
  std::string json = "{\"leds\":[";
  for (int i = 0; i < 4; ++i) {
    json += std::string(i ? "," : "") + "{\"disk\":" + std::to_string(i + 1) + ",\"pin\":" + std::to_string(74 + i) +
            ",\"on\":" + (leds[i] == '1' ? "true" : "false") + "}";
  }
  return json + "],\"button\":{\"pin\":71,\"level\":" + std::to_string(button) +
         ",\"pressed\":" + (button == 0 ? "true" : "false") + "},\"back_panel_temperature\":{\"pin\":72,\"level\":" +
         std::to_string(temperature) + "},\"back_panel_fan\":{\"pin\":73,\"level\":" + std::to_string(fan) +
         "},\"cpu_temperature\":" + std::to_string(cpu) + ",\"system_temperature\":" + std::to_string(system) + "}\n";
}

TEST_F(BoardTool, ChangesShowInShowJson) {
  // A fresh machine has no state file yet: the defaults appear.
  auto show = run({"board", "show", "--json"});
  ASSERT_EQ(show.rc, 0) << show.err;
  // With no state file yet, the expected defaults are all LEDs off, pins 71 to 73 at level 1, CPU
  // 45 C and system 35 C.
  EXPECT_EQ(show.out, ShowJson("0000", 1, 1, 1, 45, 35));

  // An LED is lit when its pin is at level 0: pins 75 and 77 at 0 give "0101". press puts pin 71
  // at 0, and set-pin 73 to 2 stores a level outside 0 and 1.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"board", "press"},
           {"board", "set-temp", "cpu", "82"},
           {"board", "set-temp", "system", "0"},
           {"board", "set-pin", "72", "0"},
           {"board", "set-pin", "73", "2"},
           {"board", "set-pin", "75", "0"},
           {"board", "set-pin", "77", "0"},
       }) {
    auto result = run(args);
    ASSERT_EQ(result.rc, 0) << args[1] << ": " << result.err;
  }
  EXPECT_EQ(run({"board", "show", "--json"}).out, ShowJson("0101", 0, 0, 2, 82, 0));

  // release puts pin 71 back to 1, and pin 77 at 1 turns disk 4 off. The other changes stay,
  // giving "0100".
  ASSERT_EQ(run({"board", "release"}).rc, 0);
  ASSERT_EQ(run({"board", "set-pin", "77", "1"}).rc, 0);
  EXPECT_EQ(run({"board", "show", "--json"}).out, ShowJson("0100", 1, 0, 2, 82, 0));

  // The human form calls pin 72 at 0 a temperature fault and pin 73 at 2 an unknown fan state.
  EXPECT_EQ(run({"board", "show"}).out,
            "LEDs: disk 1 off, disk 2 on, disk 3 off, disk 4 off\n"
            "silence button: released (pin 71 = 1)\n"
            "back panel: temperature fault (pin 72 = 0), fan unknown (pin 73 = 2)\n"
            "CPU temperature: 82 C\n"
            "system temperature: 0 C\n");
}

TEST_F(BoardTool, FailsLoudly) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string message;
  };
  // Refused arguments return 2. --count is accepted only with --follow and must be at least 1.
  const std::vector<Case> cases = {
      {{"board", "set-temp", "gpu", "50"}, 2, "gpu not in {cpu,system}"},
      {{"board", "set-temp", "cpu", "256"}, 2, "celsius"},
      {{"board", "set-pin", "256", "1"}, 2, "pin"},
      {{"board", "set-pin", "74", "-1"}, 2, "level"},
      {{"board", "leds", "--count", "2"}, 2, "--follow"},
      {{"board", "leds", "--follow", "--count", "0"}, 2, "--count: \"0\" is not a whole number from 1 to"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.rc, c.rc) << c.args[1] << " " << c.args[2] << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }

  fs::create_directories(machine_.root() / "hardware");
  // A board.bin holding anything else is refused with rc 1 instead of being read as a state.
  std::ofstream(machine_.root() / "hardware" / "board.bin") << "not a board";
  auto result = run({"board", "show"});
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("is not a board state file"), std::string::npos) << result.err;
}

// The follower runs as its own process, the LED writes come through the board library as the
// service makes them. The writes of one step (no pause between them) make one line; a pause ends
// a step.
TEST_F(BoardTool, LedsFollowPrintsEachStepThatChangesTheLedsWithItsTime) {
  ::setenv("APPLIANCE_ROOT", machine_.root().c_str(), 1);
  // The library is loaded after APPLIANCE_ROOT is set to the test machine, the same root the
  // follower is given with --root.
  platform::modules::Module library = platform::modules::load_library(platform::codepage::utf8_to_wide(IOCT_DLL_PATH));
  ASSERT_TRUE(library);
  auto pin_write = platform::modules::get_proc_address<void (*)(int, int)>(library, "ITEGPIOPinWrite");
  ASSERT_NE(pin_write, nullptr);

  // timeout ends a follower that hangs after 60 s, and --count 3 makes it stop on its own after
  // three change lines.
  const std::string command = "APPLIANCE_TIME_SCALE=1 timeout 60 '" + (testing_support::bin_dir() / "appliance").string() +
                              "' --root '" + machine_.root().string() + "' board leds --follow --count 3";
  // pclose is the deleter, so an early return from a failed ASSERT still closes the pipe and reaps
  // the child.
  std::unique_ptr<FILE, int (*)(FILE*)> follower(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(follower, nullptr);
  auto next_line = [&] {
    char line[256] = {};
    // fgets reads at most 255 characters of a line; "(end)" marks end of stream, which no real
    // line equals.
    return std::fgets(line, sizeof line, follower.get()) ? std::string(line) : std::string("(end)");
  };
  // The first line is the starting state with no time prefix, printed before any write.
  ASSERT_EQ(next_line(), "disk 1 off, disk 2 off, disk 3 off, disk 4 off\n");
  // Each step's writes, then a pause well above the follower's 100 ms at this scale.
  auto step = [&](std::initializer_list<std::pair<int, int>> writes) {
    for (const auto& [pin, value] : writes) pin_write(pin, value);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  // Trace: pin 74 at 0 lights disk 1, giving the first line, and pin 31 changes nothing. The
  // second step changes nothing. In the third, pin 75 goes down then up while pin 76 goes down, so
  // only disk 3 ends lit, giving one line. Pin 74 at 1 gives the third line. The fifth step comes
  // after the count, when the follower has already stopped.
  step({{74, 0}, {31, 0}});           // pin 31 is not an LED
  step({{74, 0}});                    // no change: no line
  step({{75, 0}, {76, 0}, {75, 1}});  // one line for the whole step
  step({{74, 1}});
  step({{77, 0}});  // after the count

  // "+S.mmm s  LEDs\n", the seconds rising.
  const std::vector<std::string> expected = {"disk 1 on, disk 2 off, disk 3 off, disk 4 off",
                                             "disk 1 on, disk 2 off, disk 3 on, disk 4 off",
                                             "disk 1 off, disk 2 off, disk 3 on, disk 4 off"};
  double previous = -1;
  for (const std::string& leds : expected) {
    const std::string line = next_line();
    // For "+0.412 s  disk 1 on, ...\n" the unit starts at index 6, so seconds_text is "0.412".
    const std::size_t unit = line.find(" s  ");
    ASSERT_TRUE(line.starts_with("+") && unit != std::string::npos && line.ends_with("\n")) << line;
    const std::string seconds_text = line.substr(1, unit - 1);
    ASSERT_EQ(seconds_text.find_first_not_of("0123456789."), std::string::npos) << line;
    // The text after the point must have exactly three digits.
    ASSERT_EQ(seconds_text.size() - seconds_text.find('.'), 4u) << "milliseconds: " << line;
    // The LED text starts after the four characters " s  " and ends before the newline.
    EXPECT_EQ(line.substr(unit + 4, line.size() - unit - 5), leds);
    const double seconds = std::stod(seconds_text);
    EXPECT_GT(seconds, previous) << line;
    previous = seconds;
  }
  EXPECT_EQ(next_line(), "(end)");
  // release() hands the pointer over so the deleter does not close the pipe a second time. An exit
  // status of 0 also shows that timeout did not kill the follower.
  const int status = ::pclose(follower.release());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::unsetenv("APPLIANCE_ROOT");
}

}  // namespace
