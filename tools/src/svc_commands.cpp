#include "tool/svc_commands.h"

#include <map>
#include <memory>
#include <optional>

#include "platform/services.h"
#include "platform/services_daemon.h"
#include "platform/time.h"
#include "tool/json_writer.h"
#include "tool/reg_value.h"

namespace tool {
namespace {

namespace svc = platform::services;
using platform::DWORD;

constexpr DWORD kStopWaitMs = 60000;  // how long `svc stop` waits for STOPPED
constexpr DWORD kStopPollMs = 100;

const std::map<std::string, DWORD> kStartTypes = {
    {"auto", svc::kServiceAutoStart}, {"demand", svc::kServiceDemandStart}, {"disabled", svc::kServiceDisabled}};

std::string state_name(DWORD state) {
  switch (state) {
    case svc::kServiceStopped: return "STOPPED";
    case svc::kServiceStartPending: return "START_PENDING";
    case svc::kServiceStopPending: return "STOP_PENDING";
    case svc::kServiceRunning: return "RUNNING";
    case svc::kServiceContinuePending: return "CONTINUE_PENDING";
    case svc::kServicePausePending: return "PAUSE_PENDING";
    case svc::kServicePaused: return "PAUSED";
    default: return "STATE_" + std::to_string(state);
  }
}

std::string start_name(DWORD start) {
  for (const auto& [name, value] : kStartTypes)
    if (value == start) return name;
  return std::to_string(start);
}

// One failed step: "cannot <what>: <system text> (error N)".
int failed(Context& ctx, const std::string& what, DWORD code) {
  std::string message = "cannot " + what + ": " + describe_error(code);
  if (code == svc::kErrorServiceManagerUnavailable)
    message += "; no service manager runs for this machine (start it with `appliance svc daemon`)";
  if (code == svc::kErrorServiceManagerBusy)
    message += "; this user already holds as many service manager connections as one user may";
  return ctx.fail(message);
}

// Opens the manager and the service with the rights the command needs.
DWORD open_service(const std::string& name, DWORD access, std::unique_ptr<svc::ServiceHandle>& out) {
  std::unique_ptr<svc::ManagerHandle> manager;
  if (DWORD rc = svc::ManagerHandle::open(svc::kScManagerConnect, manager); rc != platform::kErrorSuccess) return rc;
  return manager->open_service(name, access, out);
}

void write_status_json(JsonWriter& json, const svc::ServiceStatus& s) {
  json.begin_object();
  json.key("state").string(state_name(s.current_state));
  json.key("current_state").number(s.current_state);
  json.key("controls_accepted").number(s.controls_accepted);
  json.key("win32_exit_code").number(s.win32_exit_code);
  json.key("service_specific_exit_code").number(s.service_specific_exit_code);
  json.key("check_point").number(s.check_point);
  json.key("wait_hint").number(s.wait_hint);
  json.end_object();
}

void write_service_json(JsonWriter& json, const svc::ServiceConfig& c, const svc::ServiceStatus& s) {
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
  write_status_json(json, s);
  json.end_object();
}

void print_status(std::ostream& out, const svc::ServiceStatus& s) {
  out << "state: " << state_name(s.current_state) << '\n'
      << "controls accepted: 0x" << std::hex << s.controls_accepted << std::dec << '\n'
      << "exit code: " << s.win32_exit_code << " (service specific " << s.service_specific_exit_code << ")\n"
      << "checkpoint: " << s.check_point << ", wait hint: " << s.wait_hint << " ms\n";
}

int run_daemon(bool stop, Context& ctx) {
  if (!stop) return svc::run_daemon([&ctx](const std::string& message) { ctx.fail(message); });
  if (DWORD rc = svc::stop_daemon(); rc != platform::kErrorSuccess) return failed(ctx, "stop the service manager", rc);
  return 0;
}

int run_list(Context& ctx) {
  std::unique_ptr<svc::ManagerHandle> manager;
  std::vector<std::pair<svc::ServiceConfig, svc::ServiceStatus>> services;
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
  for (const auto& [config, status] : services)
    ctx.out << config.name << "  " << state_name(status.current_state) << "  " << config.display_name << '\n';
  return 0;
}

int run_query(const std::string& name, Context& ctx) {
  std::unique_ptr<svc::ServiceHandle> service;
  svc::ServiceConfig config;
  svc::ServiceStatus status;
  DWORD rc = open_service(name, svc::kServiceQueryConfig | svc::kServiceQueryStatus, service);
  if (rc == platform::kErrorSuccess) rc = service->query_config(config);
  if (rc == platform::kErrorSuccess) rc = service->query_status(status);
  if (rc != platform::kErrorSuccess) return failed(ctx, "query " + name, rc);
  if (ctx.json) {
    JsonWriter json(ctx.out);
    write_service_json(json, config, status);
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
  return 0;
}

int run_start(const std::string& name, const std::vector<std::string>& args, Context& ctx) {
  std::unique_ptr<svc::ServiceHandle> service;
  DWORD rc = open_service(name, svc::kServiceStart, service);
  if (rc == platform::kErrorSuccess) rc = service->start(args);
  if (rc != platform::kErrorSuccess) return failed(ctx, "start " + name, rc);
  return 0;
}

int run_stop(const std::string& name, Context& ctx) {
  std::unique_ptr<svc::ServiceHandle> service;
  svc::ServiceStatus status;
  DWORD rc = open_service(name, svc::kServiceStop | svc::kServiceQueryStatus, service);
  if (rc == platform::kErrorSuccess) rc = service->control(svc::kControlStop, 0, &status);
  if (rc != platform::kErrorSuccess) return failed(ctx, "stop " + name, rc);
  const std::uint64_t deadline = platform::time::deadline_after(kStopWaitMs);
  while (status.current_state != svc::kServiceStopped) {
    if (platform::time::clock().monotonic_ms() >= deadline)
      return failed(ctx, "stop " + name, platform::kErrorServiceRequestTimeout);
    platform::time::sleep_ms(kStopPollMs);
    if (rc = service->query_status(status); rc != platform::kErrorSuccess) return failed(ctx, "stop " + name, rc);
  }
  return 0;
}

struct ControlArgs {
  std::string name;
  std::string code;
  std::string event_type = "0";
};

int run_control(const ControlArgs& args, Context& ctx) {
  const auto code = static_cast<DWORD>(*parse_integer(args.code, 32));
  const auto event_type = static_cast<DWORD>(*parse_integer(args.event_type, 32));
  std::unique_ptr<svc::ServiceHandle> service;
  svc::ServiceStatus status;
  DWORD rc = open_service(args.name, svc::control_access(code), service);
  if (rc == platform::kErrorSuccess) rc = service->control(code, event_type, &status);
  if (rc != platform::kErrorSuccess)
    return failed(ctx, "send control " + std::to_string(code) + " to " + args.name, rc);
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

int run_create(CreateArgs args, Context& ctx) {
  args.config.start_type = kStartTypes.at(args.start);
  std::unique_ptr<svc::ManagerHandle> manager;
  std::unique_ptr<svc::ServiceHandle> service;
  DWORD rc = svc::ManagerHandle::open(svc::kScManagerConnect | svc::kScManagerCreateService, manager);
  if (rc == platform::kErrorSuccess) rc = manager->create_service(args.config, svc::kServiceAllAccess, service);
  if (rc != platform::kErrorSuccess) return failed(ctx, "create " + args.config.name, rc);
  return 0;
}

int run_delete(const std::string& name, Context& ctx) {
  std::unique_ptr<svc::ServiceHandle> service;
  DWORD rc = open_service(name, svc::kDelete, service);
  if (rc == platform::kErrorSuccess) rc = service->remove();
  if (rc != platform::kErrorSuccess) return failed(ctx, "delete " + name, rc);
  return 0;
}

}  // namespace

void add_svc_commands(CLI::App& app, Runner& chosen) {
  CLI::App* svc_app = app.add_subcommand("svc", "the service manager and its services");
  svc_app->require_subcommand(1);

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

  auto start = std::make_shared<std::pair<std::string, std::vector<std::string>>>();
  sub = add_subcommand(*svc_app, "start", "start a service; ARGS reach the service's main after its name", chosen,
                       [start](Context& ctx) { return run_start(start->first, start->second, ctx); });
  sub->add_option("name", start->first, "service name")->required();
  sub->add_option("args", start->second, "start arguments");

  auto stop = std::make_shared<std::string>();
  sub = add_subcommand(*svc_app, "stop", "send stop and wait until the service has stopped", chosen,
                       [stop](Context& ctx) { return run_stop(*stop, ctx); });
  sub->add_option("name", *stop, "service name")->required();

  auto control = std::make_shared<ControlArgs>();
  sub = add_subcommand(*svc_app, "control", "send a control code and print the status after it", chosen,
                       [control](Context& ctx) { return run_control(*control, ctx); });
  sub->add_option("name", control->name, "service name")->required();
  sub->add_option("code", control->code, "control code, decimal or 0x hex")->required()->check(integer_check(32));
  sub->add_option("--event-type", control->event_type, "event type of a device or power event")
      ->check(integer_check(32));

  auto create = std::make_shared<CreateArgs>();
  sub = add_subcommand(*svc_app, "create", "add a service to the database", chosen,
                       [create](Context& ctx) { return run_create(*create, ctx); });
  sub->add_option("name", create->config.name, "service name")->required();
  sub->add_option("--binpath", create->config.image_path, "command line of the service program")->required();
  sub->add_option("--display-name", create->config.display_name, "name shown in lists (default: the name)");
  sub->add_option("--start", create->start, "auto, demand (default) or disabled")->check(CLI::IsMember(kStartTypes));
  sub->add_option("--description", create->config.description, "service description");

  auto remove = std::make_shared<std::string>();
  sub = add_subcommand(*svc_app, "delete", "delete a service; a running one goes once it has stopped", chosen,
                       [remove](Context& ctx) { return run_delete(*remove, ctx); });
  sub->add_option("name", *remove, "service name")->required();
}

}  // namespace tool
