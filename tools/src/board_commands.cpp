#include "tool/board_commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "board_state/board_state.h"
#include "platform/app.h"
#include "platform/time.h"
#include "tool/json_writer.h"

namespace tool {
namespace {

namespace fs = std::filesystem;
using board_state::Board;

// LED states of disks 1 to 4: true while lit (pin level 0).
using Leds = std::array<bool, board_state::kLedCount>;

// How often `leds --follow` looks at the pin log. Wall time, not appliance time: it only bounds how
// late a change is printed, since the log keeps every write however fast the service runs.
constexpr std::chrono::milliseconds kFollowPoll{10};

std::optional<Board> open_board(Context& ctx) {
  std::string error;
  auto board = Board::open(platform::app::machine_root(), error);
  if (!board) ctx.fail(error);
  return board;
}

Leds read_leds(const Board& board) {
  Leds leds{};
  for (int i = 0; i < board_state::kLedCount; ++i) leds[i] = board.pin(board_state::kFirstLedPin + i) == 0;
  return leds;
}

std::string sensor_word(std::uint8_t level) {
  if (level == 1) return "ok";
  if (level == 0) return "fault";
  return "unknown";
}

void write_leds_json(JsonWriter& json, const Leds& leds) {
  json.key("leds").begin_array();
  for (int i = 0; i < board_state::kLedCount; ++i) {
    json.begin_object().key("disk").number(i + 1).key("pin").number(board_state::kFirstLedPin + i);
    json.key("on").boolean(leds[i]).end_object();
  }
  json.end_array();
}

void write_pin_json(JsonWriter& json, std::string_view name, int pin, std::uint8_t level) {
  json.key(name).begin_object().key("pin").number(pin).key("level").number(unsigned{level}).end_object();
}

std::string leds_text(const Leds& leds) {
  std::string text;
  for (int i = 0; i < board_state::kLedCount; ++i) {
    text += (i ? ", disk " : "disk ") + std::to_string(i + 1) + (leds[i] ? " on" : " off");
  }
  return text;
}

void print_leds(Context& ctx, const Leds& leds) {
  if (ctx.json) {
    JsonWriter json(ctx.out);
    json.begin_object();
    write_leds_json(json, leds);
    json.end_object();
    ctx.out << '\n';
  } else {
    ctx.out << leds_text(leds) << '\n';
  }
  ctx.out.flush();  // a follower's reader sees each change as it comes
}

int run_show(Context& ctx) {
  auto board = open_board(ctx);
  if (!board) return kExitFailure;
  const Leds leds = read_leds(*board);
  const std::uint8_t button = board->pin(board_state::kButtonPin);
  const std::uint8_t temperature = board->pin(board_state::kBackPanelTemperaturePin);
  const std::uint8_t fan = board->pin(board_state::kBackPanelFanPin);
  if (ctx.json) {
    JsonWriter json(ctx.out);
    json.begin_object();
    write_leds_json(json, leds);
    json.key("button").begin_object().key("pin").number(board_state::kButtonPin);
    json.key("level").number(unsigned{button}).key("pressed").boolean(button == 0).end_object();
    write_pin_json(json, "back_panel_temperature", board_state::kBackPanelTemperaturePin, temperature);
    write_pin_json(json, "back_panel_fan", board_state::kBackPanelFanPin, fan);
    json.key("cpu_temperature").number(unsigned{board->cpu_temperature()});
    json.key("system_temperature").number(unsigned{board->system_temperature()});
    json.end_object();
    ctx.out << '\n';
    return 0;
  }
  auto level = [](int pin, std::uint8_t value) {
    return " (pin " + std::to_string(pin) + " = " + std::to_string(value) + ")";
  };
  ctx.out << "LEDs: " << leds_text(leds) << '\n'
          << "silence button: " << (button == 0 ? "pressed" : "released") << level(board_state::kButtonPin, button)
          << '\n'
          << "back panel: temperature " << sensor_word(temperature)
          << level(board_state::kBackPanelTemperaturePin, temperature) << ", fan " << sensor_word(fan)
          << level(board_state::kBackPanelFanPin, fan) << '\n'
          << "CPU temperature: " << unsigned{board->cpu_temperature()} << " C\n"
          << "system temperature: " << unsigned{board->system_temperature()} << " C\n";
  return 0;
}

int run_set_pin(int pin, int level, Context& ctx) {
  auto board = open_board(ctx);
  if (!board) return kExitFailure;
  board->set_pin(pin, static_cast<std::uint8_t>(level));
  return 0;
}

struct TempArgs {
  std::string sensor;
  int celsius = 0;
};

int run_set_temp(const TempArgs& args, Context& ctx) {
  auto board = open_board(ctx);
  if (!board) return kExitFailure;
  const auto celsius = static_cast<std::uint8_t>(args.celsius);
  if (args.sensor == "cpu") board->set_cpu_temperature(celsius);
  else board->set_system_temperature(celsius);
  return 0;
}

// The pin writes appended to the log since the last look; a line still being written waits.
class PinLogTail {
 public:
  explicit PinLogTail(fs::path file) : file_(std::move(file)) {
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    offset_ = ec ? 0 : size;
  }

  std::vector<board_state::PinWrite> read_new() {
    std::vector<board_state::PinWrite> writes;
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    if (ec) return writes;
    if (size < offset_) offset_ = 0;  // the log was cleared
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto write = board_state::parse_pin_write(std::string_view(chunk).substr(start, end - start))) {
        writes.push_back(*write);
      }
    }
    offset_ += start;
    return writes;
  }

 private:
  fs::path file_;
  std::uintmax_t offset_ = 0;
};

struct LedsArgs {
  bool follow = false;
  int count = 0;
};

std::uint64_t wall_epoch_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The writes of one pattern step come within a millisecond or two of each other, while steps are
// 500 ms of appliance time apart: a pause of more than a fifth of that (in wall time, at the
// machine's time scale) ends a step.
std::uint64_t step_gap_ms() {
  const double ms = 100.0 / platform::time::scale();
  return static_cast<std::uint64_t>(std::clamp(std::llround(ms), 2LL, 100LL));
}

// One LED step: when its first write came (wall time) and the LEDs after its last one.
struct LedStep {
  std::uint64_t epoch_ms;
  Leds leds;
};

// The step's time as appliance seconds since the follower started.
std::string elapsed_text(std::uint64_t step_ms, std::uint64_t start_ms) {
  const double seconds = static_cast<double>(step_ms > start_ms ? step_ms - start_ms : 0) * platform::time::scale() / 1000.0;
  char text[32];
  std::snprintf(text, sizeof text, "+%.3f s", seconds);
  return text;
}

void print_step(Context& ctx, const LedStep& step, std::uint64_t start_ms) {
  if (ctx.json) {
    JsonWriter json(ctx.out);
    json.begin_object();
    const double ms = static_cast<double>(step.epoch_ms > start_ms ? step.epoch_ms - start_ms : 0) *
                      platform::time::scale();
    json.key("elapsed_ms").number(static_cast<std::uint64_t>(std::llround(ms)));
    write_leds_json(json, step.leds);
    json.end_object();
    ctx.out << '\n';
  } else {
    ctx.out << elapsed_text(step.epoch_ms, start_ms) << "  " << leds_text(step.leds) << '\n';
  }
  ctx.out.flush();  // a follower's reader sees each step as it comes
}

// Prints the LEDs, then with --follow one line for each step of the board library's writes that
// changes them: the writes of a blink or chase step show as one line, stamped with the appliance
// time since the follower started. Changes come from the pin log, not from polling the state file,
// so none is missed however fast the service blinks. The log's end is taken before the state is
// read, so every write is in one or the other; one in both replays as no change.
int run_leds(const LedsArgs& args, Context& ctx) {
  auto board = open_board(ctx);
  if (!board) return kExitFailure;
  const std::uint64_t start_ms = wall_epoch_ms();
  PinLogTail tail(board_state::pin_log_path(platform::app::machine_root()));
  Leds shown = read_leds(*board);
  print_leds(ctx, shown);
  if (!args.follow) return 0;

  const std::uint64_t gap = step_gap_ms();
  std::optional<LedStep> pending;
  std::uint64_t last_write_ms = 0;
  int changes = 0;
  // Ends the pending step; true when the count of printed changes is reached.
  auto finish_step = [&] {
    if (!pending) return false;
    const LedStep step = *std::exchange(pending, std::nullopt);
    if (step.leds == shown) return false;
    shown = step.leds;
    print_step(ctx, step, start_ms);
    return ++changes == args.count;
  };
  for (;;) {
    const auto writes = tail.read_new();
    for (const auto& write : writes) {
      const int led = write.pin - board_state::kFirstLedPin;
      if (led < 0 || led >= board_state::kLedCount) continue;
      if (pending && write.epoch_ms > last_write_ms + gap && finish_step()) return 0;
      if (!pending) pending = LedStep{write.epoch_ms, shown};
      pending->leds[led] = write.value == 0;
      last_write_ms = write.epoch_ms;
    }
    if (pending && wall_epoch_ms() > last_write_ms + gap && finish_step()) return 0;
    if (writes.empty()) std::this_thread::sleep_for(kFollowPoll);
  }
}

}  // namespace

void add_board_commands(CLI::App& app, Runner& chosen) {
  CLI::App* board_app = app.add_subcommand("board", "the simulated board (hardware/board.bin)");
  board_app->require_subcommand(1);

  add_subcommand(*board_app, "show", "print the LEDs, the silence button, the back-panel sensors and the temperatures",
                 chosen, run_show);
  add_subcommand(*board_app, "press", "hold the silence button down (pin 71 to 0)", chosen,
                 [](Context& ctx) { return run_set_pin(board_state::kButtonPin, 0, ctx); });
  add_subcommand(*board_app, "release", "let the silence button go (pin 71 to 1)", chosen,
                 [](Context& ctx) { return run_set_pin(board_state::kButtonPin, 1, ctx); });

  auto temp = std::make_shared<TempArgs>();
  CLI::App* sub = add_subcommand(*board_app, "set-temp", "set the CPU or the system temperature", chosen,
                                 [temp](Context& ctx) { return run_set_temp(*temp, ctx); });
  sub->add_option("sensor", temp->sensor, "cpu or system")->required()->check(CLI::IsMember({"cpu", "system"}));
  sub->add_option("celsius", temp->celsius, "degrees Celsius (0-255)")->required()->check(CLI::Range(0, 255));

  auto pin = std::make_shared<std::array<int, 2>>();
  sub = add_subcommand(*board_app, "set-pin",
                       "set a pin's level (72 back-panel temperature, 73 back-panel fan: 1 ok, 0 fault; "
                       "74-77 LEDs of disks 1-4: 0 on)",
                       chosen, [pin](Context& ctx) { return run_set_pin((*pin)[0], (*pin)[1], ctx); });
  sub->add_option("pin", (*pin)[0], "pin number (0-255)")->required()->check(CLI::Range(0, 255));
  sub->add_option("level", (*pin)[1], "level (0-255)")->required()->check(CLI::Range(0, 255));

  auto leds = std::make_shared<LedsArgs>();
  sub = add_subcommand(*board_app, "leds", "print the disk LEDs; with --follow, one line for each step of the board library that changes them", chosen,
                       [leds](Context& ctx) { return run_leds(*leds, ctx); });
  CLI::Option* follow = sub->add_flag("--follow", leds->follow, "keep printing the LEDs each time they change");
  sub->add_option("--count", leds->count, "with --follow: stop after this many changed steps")
      ->check(kPositiveInt)
      ->needs(follow);
}

}  // namespace tool
