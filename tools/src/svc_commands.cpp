/*
 * Implements the "svc" commands, which drive the service manager: running or stopping the daemon,
 * and listing, querying, starting, stopping, controlling, creating and deleting services. Each run
 * function opens a manager or service handle with only the access rights it needs, chains the
 * calls while the result stays kErrorSuccess, and sends the first failing code to failed(). start
 * and stop then poll the service's status in wait_for_state until it leaves its pending state or
 * the deadline passes. Output is readable text or JSON, depending on ctx.json, and both forms
 * share the same name tables for states, start types and accepted controls.
 */
#include "tool/svc_commands.h"

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/app.h"
#include "platform/services.h"
#include "platform/services_daemon.h"
#include "platform/time.h"
#include "tool/json_writer.h"

namespace tool {
namespace {

namespace svc = platform::services;
using platform::DWORD;

// Formats the value in lowercase hexadecimal with no prefix; callers add "0x" themselves.
std::string hex(DWORD value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

// How long `svc start` and `svc stop` wait for the end state; the manager's own timeouts come first.
constexpr DWORD kStateWaitMs = 120000;
// With a 120000 ms limit and a 100 ms pause between queries, one wait makes about 1200 status
// queries at most.
constexpr DWORD kStatePollMs = 100;
// The win32 exit code of a service that ended with a code of its own.
constexpr DWORD kServiceSpecificError = 1066;

// Maps the names accepted by --start to start types. start_name also searches this map in the
// reverse direction.
const std::map<std::string, DWORD> kStartTypes = {
    {"auto", svc::kServiceAutoStart}, {"demand", svc::kServiceDemandStart}, {"disabled", svc::kServiceDisabled}};

// The controls an administrator sends by name.
const std::map<std::string, DWORD> kControlNames = {
    {"stop", svc::kControlStop},           {"pause", svc::kControlPause},
    {"continue", svc::kControlContinue},   {"interrogate", svc::kControlInterrogate},
    {"shutdown", svc::kControlShutdown},   {"paramchange", svc::kControlParamChange},
    {"powerevent", svc::kControlPowerEvent}};

// The accepted-controls bits, in bit order.
constexpr std::pair<DWORD, const char*> kAcceptNames[] = {
    {svc::kAcceptStop, "stop"},
    {svc::kAcceptPauseContinue, "pause-continue"},
    {svc::kAcceptShutdown, "shutdown"},
    {svc::kAcceptParamChange, "paramchange"},
    {svc::kAcceptNetBindChange, "netbindchange"},
    {svc::kAcceptHardwareProfileChange, "hardwareprofilechange"},
    {svc::kAcceptPowerEvent, "powerevent"},
    {svc::kAcceptSessionChange, "sessionchange"},
    {svc::kAcceptPreshutdown, "preshutdown"},
};

// A set bit adds its name in table order. Any bits above the low nine, masked by 0x1FF, are added
// together as one hex entry; for example, a set 0x1000 bit adds "0x1000".
std::vector<std::string> accepted_names(DWORD accepted) {
  std::vector<std::string> names;
  for (const auto& [bit, name] : kAcceptNames)
    if (accepted & bit) names.emplace_back(name);
  if (DWORD unknown = accepted & ~DWORD{0x1FF}) names.push_back("0x" + hex(unknown));
  return names;
}

// A control given by name or as a number.
std::optional<DWORD> parse_control(const std::string& text) {
  // Names are tried first, so "stop" maps to kControlStop. Otherwise the text must parse as an
  // unsigned 32-bit number, such as "128" or "0x80".
  if (auto it = kControlNames.find(text); it != kControlNames.end()) return it->second;
  if (auto number = parse_unsigned(text, 32)) return static_cast<DWORD>(*number);
  return std::nullopt;
}

std::string state_name(DWORD state) {
  switch (state) {
    case svc::kServiceStopped: return "STOPPED";
    case svc::kServiceStartPending: return "START_PENDING";
    case svc::kServiceStopPending: return "STOP_PENDING";
    case svc::kServiceRunning: return "RUNNING";
    case svc::kServiceContinuePending: return "CONTINUE_PENDING";
    case svc::kServicePausePending: return "PAUSE_PENDING";
    case svc::kServicePaused: return "PAUSED";
    // A state outside the table is still printed, as "STATE_" followed by its decimal value.
    default: return "STATE_" + std::to_string(state);
  }
}

std::string start_name(DWORD start) {
  // The reverse lookup scans the map; a start type that has no name falls back to its decimal
  // value.
  for (const auto& [name, value] : kStartTypes)
    if (value == start) return name;
  return std::to_string(start);
}

// One failed step: "cannot <what>: <system text> (error N)".
int failed(Context& ctx, const std::string& what, DWORD code) {
  std::string message = "cannot " + what + ": " + describe_error(code);
  // The two manager error codes each get a hint after the system text: one tells the user to start
  // the daemon, the other explains the limit on connections per user.
  if (code == svc::kErrorServiceManagerUnavailable)
    message += "; no service manager runs for this machine (start it with `appliance svc daemon`)";
  if (code == svc::kErrorServiceManagerBusy)
    message += "; this user already holds as many service manager connections as one user may";
  return ctx.fail(message);
}

// Opens the manager and the service with the rights the command needs.
DWORD open_service(const std::string& name, DWORD access, std::unique_ptr<svc::ServiceHandle>& out) {
  std::unique_ptr<svc::ManagerHandle> manager;
  // The manager is opened with connect rights only. Its handle is local to this function, and only
  // the service handle is passed back through out.
  if (DWORD rc = svc::ManagerHandle::open(svc::kScManagerConnect, manager); rc != platform::kErrorSuccess) return rc;
  return manager->open_service(name, access, out);
}

// `process_id` where the reply carries one.
void write_status_json(JsonWriter& json, const svc::ServiceStatus& s, std::optional<DWORD> process_id = {}) {
  json.begin_object();
  // The state is written both as a name and as a number, so that readers can use either one.
  json.key("state").string(state_name(s.current_state));
  json.key("current_state").number(s.current_state);
  // Only query fills in a process id; control replies omit the field.
  if (process_id) json.key("process_id").number(*process_id);
  json.key("controls_accepted").number(s.controls_accepted);
  json.key("controls_accepted_names").begin_array();
  for (const auto& name : accepted_names(s.controls_accepted)) json.string(name);
  json.end_array();
  json.key("win32_exit_code").number(s.win32_exit_code);
  json.key("service_specific_exit_code").number(s.service_specific_exit_code);
  json.key("check_point").number(s.check_point);
  json.key("wait_hint").number(s.wait_hint);
  json.end_object();
}

void write_service_json(JsonWriter& json, const svc::ServiceConfig& c, const svc::ServiceStatus& s,
                        std::optional<DWORD> process_id = {}) {
  json.begin_object();
  json.key("name").string(c.name);
  json.key("display_name").string(c.display_name);
  json.key("description").string(c.description);
  json.key("image_path").string(c.image_path);
  json.key("account").string(c.account);
  json.key("service_type").number(c.service_type);
  json.key("start").string(start_name(c.start_type));
  json.key("error_control").number(c.error_control);
  json.key("marked_for_delete").boolean(c.marked_for_delete);
  json.key("status");
  write_status_json(json, s, process_id);
  json.end_object();
}

void print_status(std::ostream& out, const svc::ServiceStatus& s) {
  std::string names;
  // The accepted names are joined with ", ", and the list reads "none" when no control is
  // accepted.
  for (const auto& name : accepted_names(s.controls_accepted)) names += (names.empty() ? "" : ", ") + name;
  out << "state: " << state_name(s.current_state) << '\n'
      << "controls accepted: 0x" << hex(s.controls_accepted) << " (" << (names.empty() ? "none" : names) << ")\n"
      << "exit code: " << s.win32_exit_code << " (service specific " << s.service_specific_exit_code << ")\n"
      << "checkpoint: " << s.check_point << ", wait hint: " << s.wait_hint << " ms\n";
}

int run_daemon(bool stop, Context& ctx) {
  // Without --stop, the daemon runs in the foreground. Its errors go through ctx.fail, the ready
  // callback prints the root and socket once the daemon is listening, and the daemon's return code
  // becomes the command's exit code.
  if (!stop) {
    const std::string root = platform::app::machine_root().string();
    const int rc = svc::run_daemon([&ctx](const std::string& message) { ctx.fail(message); },
                                   [&ctx, &root](const std::filesystem::path& socket) {
                                     ctx.out << "service manager ready: root " << root << ", socket " << socket.string()
                                             << std::endl;
                                   });
    if (rc == 0) ctx.out << "service manager ended: root " << root << std::endl;
    return rc;
  }
  // With --stop, the running manager is asked to shut down, and any failure is reported through
  // failed().
  if (DWORD rc = svc::stop_daemon(); rc != platform::kErrorSuccess) return failed(ctx, "stop the service manager", rc);
  return 0;
}

int run_list(Context& ctx) {
  std::unique_ptr<svc::ManagerHandle> manager;
  std::vector<std::pair<svc::ServiceConfig, svc::ServiceStatus>> services;
  // Listing needs the enumerate right in addition to connect.
  DWORD rc = svc::ManagerHandle::open(svc::kScManagerConnect | svc::kScManagerEnumerateService, manager);
  if (rc == platform::kErrorSuccess) rc = manager->list(services);
  if (rc != platform::kErrorSuccess) return failed(ctx, "list the services", rc);
  if (ctx.json) {
    JsonWriter json(ctx.out);
    json.begin_object().key("services").begin_array();
    for (const auto& [config, status] : services) write_service_json(json, config, status);
    json.end_array().end_object();
    ctx.out << '\n';
    return 0;
  }
  for (const auto& [config, status] : services) {
    // Each text row shows the name, the state and the display name, with a note when the service
    // is marked for deletion.
    ctx.out << config.name << "  " << state_name(status.current_state) << "  " << config.display_name
            << (config.marked_for_delete ? "  (marked for deletion)" : "") << '\n';
  }
  return 0;
}

int run_query(const std::string& name, Context& ctx) {
  std::unique_ptr<svc::ServiceHandle> service;
  svc::ServiceConfig config;
  svc::ServiceStatus status;
  DWORD process_id = 0;
  DWORD rc = open_service(name, svc::kServiceQueryConfig | svc::kServiceQueryStatus, service);
  if (rc == platform::kErrorSuccess) rc = service->query_config(config);
  // The process id comes from the same status query and is shown in both text and JSON output.
  if (rc == platform::kErrorSuccess) rc = service->query_status(status, &process_id);
  if (rc != platform::kErrorSuccess) return failed(ctx, "query " + name, rc);
  if (ctx.json) {
    JsonWriter json(ctx.out);
    write_service_json(json, config, status, process_id);
    ctx.out << '\n';
    return 0;
  }
  ctx.out << "name: " << config.name << '\n'
          << "display name: " << config.display_name << '\n'
          << "description: " << config.description << '\n'
          << "image path: " << config.image_path << '\n'
          << "account: " << config.account << '\n'
          << "start: " << start_name(config.start_type) << '\n';
  if (config.marked_for_delete) ctx.out << "marked for deletion\n";
  print_status(ctx.out, status);
  ctx.out << "process id: " << process_id << '\n';
  return 0;
}

// wait defaults to true; the "!--no-wait" flags clear it.
struct StateChange {
  std::string name;
  bool wait = true;
};

// What the service is doing while `pending`, for the progress line.
const char* doing(DWORD pending) { return pending == svc::kServiceStartPending ? "start" : "stop"; }

// Waits while the service is in `pending` and reports the state it settles in: 0 for `wanted`,
// else 1 with the state and its error. A progress line goes to err while it waits. A service
// marked for deletion is gone once it has stopped.
int wait_for_state(svc::ServiceHandle& service, svc::ServiceStatus status, DWORD pending, DWORD wanted,
                   bool marked_for_delete, Context& ctx) {
  const std::string what = std::string(doing(pending)) + " " + service.name();
  const std::uint64_t deadline = platform::time::deadline_after(kStateWaitMs);
  std::optional<std::pair<DWORD, DWORD>> shown;
  // A stop the service has taken shows its old state until the service reports STOP_PENDING.
  auto moving = [&] {
    // For a start, the wait lasts only while the state is START_PENDING. For a stop, it lasts
    // until the state is STOPPED, even while the service still shows RUNNING.
    return status.current_state != wanted && (status.current_state == pending || wanted == svc::kServiceStopped);
  };
  while (moving()) {
    // A progress line is written only when the state or the checkpoint changes, so a service that
    // stays at one checkpoint produces one line, not one per poll.
    if (shown != std::pair(status.current_state, status.check_point)) {
      shown = {status.current_state, status.check_point};
      ctx.err << "waiting for " << service.name() << " to " << doing(pending) << ": " << state_name(status.current_state)
              << ", checkpoint " << status.check_point << '\n';
    }
    // The deadline is checked before each pause, so a service that never settles fails after about
    // 120 s with its last state in the message.
    if (platform::time::clock().monotonic_ms() >= deadline)
      return ctx.fail("cannot " + what + ": still " + state_name(status.current_state) + " after " +
                      std::to_string(kStateWaitMs / 1000) + " s");
    platform::time::sleep_ms(kStatePollMs);
    DWORD rc = service.query_status(status);
    // A service marked for deletion disappears once it stops, so a does-not-exist error in that
    // case counts as a clean stop with a zero exit code.
    if (rc == platform::kErrorServiceDoesNotExist && marked_for_delete) {
      status.current_state = svc::kServiceStopped;
      status.win32_exit_code = platform::kErrorSuccess;
    } else if (rc != platform::kErrorSuccess) {
      return failed(ctx, what, rc);
    }
  }
  // A loop that ended in any other state is a failure. For example, a start that ends STOPPED
  // gives "cannot start NAME: it is STOPPED", followed by the service-specific code when the exit
  // code is 1066.
  if (status.current_state == wanted) return 0;
  std::string message = "cannot " + what + ": it is " + state_name(status.current_state);
  if (status.win32_exit_code == kServiceSpecificError)
    message += ", service-specific error " + std::to_string(status.service_specific_exit_code);
  else if (status.win32_exit_code != platform::kErrorSuccess)
    message += ": " + describe_error(status.win32_exit_code);
  return ctx.fail(message);
}

int run_start(const StateChange& change, const std::vector<std::string>& args, Context& ctx) {
  std::unique_ptr<svc::ServiceHandle> service;
  svc::ServiceStatus status;
  DWORD rc = open_service(change.name, svc::kServiceStart | svc::kServiceQueryStatus, service);
  if (rc == platform::kErrorSuccess) rc = service->start(args);
  // The status is read only when the command waits, because it is the starting point for
  // wait_for_state.
  if (rc == platform::kErrorSuccess && change.wait) rc = service->query_status(status);
  if (rc != platform::kErrorSuccess) return failed(ctx, "start " + change.name, rc);
  if (!change.wait) return 0;
  // Passing false means a does-not-exist result while starting is reported as an error.
  return wait_for_state(*service, status, svc::kServiceStartPending, svc::kServiceRunning, false, ctx);
}

int run_stop(const StateChange& change, Context& ctx) {
  std::unique_ptr<svc::ServiceHandle> service;
  svc::ServiceConfig config;
  svc::ServiceStatus status;
  DWORD rc = open_service(change.name, svc::kServiceStop | svc::kServiceQueryStatus | svc::kServiceQueryConfig, service);
  // The configuration is read before the stop so that the wait knows whether the service is marked
  // for deletion and may vanish.
  if (rc == platform::kErrorSuccess) rc = service->query_config(config);
  // The status returned with the stop control is the starting state for the wait.
  if (rc == platform::kErrorSuccess) rc = service->control(svc::kControlStop, 0, &status);
  if (rc != platform::kErrorSuccess) return failed(ctx, "stop " + change.name, rc);
  if (!change.wait) return 0;
  return wait_for_state(*service, status, svc::kServiceStopPending, svc::kServiceStopped, config.marked_for_delete,
                        ctx);
}

struct ControlArgs {
  std::string name;
  std::string code;
  std::string event_type = "0";
};

int run_control(const ControlArgs& args, Context& ctx) {
  // The control validator has already accepted args.code. event_type defaults to "0" and is
  // checked with integer_check.
  const DWORD code = *parse_control(args.code);
  const auto event_type = static_cast<DWORD>(*parse_unsigned(args.event_type, 32));
  std::unique_ptr<svc::ServiceHandle> service;
  svc::ServiceStatus status;
  // The access requested depends on the control code, as decided by svc::control_access.
  DWORD rc = open_service(args.name, svc::control_access(code), service);
  if (rc == platform::kErrorSuccess) rc = service->control(code, event_type, &status);
  if (rc != platform::kErrorSuccess)
    return failed(ctx, "send control " + args.code + " to " + args.name, rc);
  if (ctx.json) {
    JsonWriter json(ctx.out);
    write_status_json(json, status);
    ctx.out << '\n';
  } else {
    print_status(ctx.out, status);
  }
  return 0;
}

struct CreateArgs {
  svc::ServiceConfig config;
  std::string start = "demand";
};

// args is taken by value, so setting start_type changes only this copy and not the shared struct
// that the parser filled.
int run_create(CreateArgs args, Context& ctx) {
  // IsMember on --start limits args.start to this map's keys, and the default "demand" is a key,
  // so at() finds an entry.
  args.config.start_type = kStartTypes.at(args.start);
  std::unique_ptr<svc::ManagerHandle> manager;
  std::unique_ptr<svc::ServiceHandle> service;
  DWORD rc = svc::ManagerHandle::open(svc::kScManagerConnect | svc::kScManagerCreateService, manager);
  // The service handle opened here is not used further and is released when the function returns.
  if (rc == platform::kErrorSuccess) rc = manager->create_service(args.config, svc::kServiceAllAccess, service);
  if (rc != platform::kErrorSuccess) return failed(ctx, "create " + args.config.name, rc);
  return 0;
}

int run_delete(const std::string& name, Context& ctx) {
  std::unique_ptr<svc::ServiceHandle> service;
  DWORD rc = open_service(name, svc::kDelete, service);
  // remove() acts on the handle opened with delete access. The "delete" help says that a running
  // service goes only once it has stopped.
  if (rc == platform::kErrorSuccess) rc = service->remove();
  if (rc != platform::kErrorSuccess) return failed(ctx, "delete " + name, rc);
  return 0;
}

}  // namespace

void add_svc_commands(CLI::App& app, Runner& chosen) {
  CLI::App* svc_app = app.add_subcommand("svc", "the service manager and its services");
  svc_app->require_subcommand(1);

  // Each command's arguments sit behind a shared_ptr so that they outlive this function: the
  // bindings fill them, and the run lambdas read them later.
  auto stop_daemon = std::make_shared<bool>(false);
  CLI::App* sub = add_subcommand(
      *svc_app, "daemon", "run the service manager of the machine root in the foreground until SIGTERM or SIGINT",
      chosen, [stop_daemon](Context& ctx) { return run_daemon(*stop_daemon, ctx); });
  sub->add_flag("--stop", *stop_daemon, "ask the running service manager to shut down and wait until it has");

  add_subcommand(*svc_app, "list", "list the services with their states", chosen, run_list);

  auto query = std::make_shared<std::string>();
  sub = add_subcommand(*svc_app, "query", "print a service's configuration and status", chosen,
                       [query](Context& ctx) { return run_query(*query, ctx); });
  sub->add_option("name", *query, "service name")->required();

  // The pair holds the service name together with the wait flag, and the extra positional
  // arguments that start() passes on to the service.
  auto start = std::make_shared<std::pair<StateChange, std::vector<std::string>>>();
  sub = add_subcommand(*svc_app, "start",
                       "start a service and wait until it runs; ARGS reach the service's main after its name", chosen,
                       [start](Context& ctx) { return run_start(start->first, start->second, ctx); });
  sub->add_option("name", start->first.name, "service name")->required();
  sub->add_option("args", start->second, "start arguments");
  // In CLI11, a flag name with a leading "!" stores false, so --no-wait clears the wait flag,
  // which defaults to true.
  sub->add_flag("!--no-wait", start->first.wait, "return once the service is starting");

  auto stop = std::make_shared<StateChange>();
  sub = add_subcommand(*svc_app, "stop", "send stop and wait until the service has stopped", chosen,
                       [stop](Context& ctx) { return run_stop(*stop, ctx); });
  sub->add_option("name", stop->name, "service name")->required();
  sub->add_flag("!--no-wait", stop->wait, "return once the service has taken the stop");

  auto control = std::make_shared<ControlArgs>();
  sub = add_subcommand(*svc_app, "control", "send a control code and print the status after it", chosen,
                       [control](Context& ctx) { return run_control(*control, ctx); });
  sub->add_option("name", control->name, "service name")->required();
  sub->add_option("control", control->code,
                  "stop, pause, continue, interrogate, shutdown, paramchange, powerevent, or a code in decimal or 0x hex")
      ->required()
      ->check(CLI::Validator(
          [](const std::string& text) {
            // The validator runs the same parse_control that run_control uses, so run_control
            // receives only accepted texts.
            return parse_control(text) ? std::string() : "\"" + text + "\" is neither a control name nor a 32-bit code";
          },
          "CONTROL"));
  sub->add_option("--event-type", control->event_type, "event type of a device or power event")
      ->check(integer_check(32));

  auto create = std::make_shared<CreateArgs>();
  sub = add_subcommand(*svc_app, "create", "add a service to the database", chosen,
                       [create](Context& ctx) { return run_create(*create, ctx); });
  sub->add_option("name", create->config.name, "service name")->required();
  sub->add_option("--binpath", create->config.image_path, "command line of the service program")->required();
  sub->add_option("--display-name", create->config.display_name, "name shown in lists (default: the name)");
  // The --start check uses the same map that run_create looks the value up in, so the two cannot
  // disagree.
  sub->add_option("--start", create->start, "auto, demand (default) or disabled")->check(CLI::IsMember(kStartTypes));
  sub->add_option("--description", create->config.description, "service description");

  auto remove = std::make_shared<std::string>();
  sub = add_subcommand(*svc_app, "delete", "delete a service; a running one goes once it has stopped", chosen,
                       [remove](Context& ctx) { return run_delete(*remove, ctx); });
  sub->add_option("name", *remove, "service name")->required();
}

}  // namespace tool
