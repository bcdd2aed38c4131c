/*
 * Starts programs from a single command-line string with posix_spawn and tracks each child through
 * a pidfd. start splits the line, maps a drive-letter program path onto the file system, builds
 * argv and the environment, resets the signal mask and dispositions, and can redirect stdout and
 * stderr into one appended file. A Process reaps its child lazily under mutex_: wait, exit_code
 * and terminate all go through reap_locked, which keeps the exit code once it has been seen. A
 * Process destroyed while its child still runs hands the pidfd to reap_when_ended.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "process/reaper.h"

extern char** environ;

namespace platform::process {
namespace {

// Through syscall(): this C library declares the pidfd calls without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool has_drive_letter(std::string_view path) {
  if (path.rfind("\\\\?\\", 0) == 0) path.remove_prefix(4);
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// The inherited environment with `additions` put in, each replacing a variable of its name.
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    bool replaced = false;
    for (const auto& [name, value] : additions) {
      // Matches whole names only, and case-sensitively: an addition named PATH replaces "PATH=..."
      // but not "PATHEXT=...", because the character after the name must be '='.
      if (item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(item);
  }
  // Additions go after the inherited variables in the order given; if two additions share a name,
  // both are appended.
  for (const auto& [name, value] : additions) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into `strings`, which must outlive them and must not be resized; the trailing
// nullptr ends the array as exec requires.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && is_blank(line[i])) ++i;
  if (i == n) return words;

  // The program name: quotes group, backslashes are path separators.
  std::string word;
  bool quoted = false;
  // Example: "C:\Program Files\a.exe" -x gives the program word C:\Program Files\a.exe, its
  // backslashes kept as they are.
  for (; i < n; ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && is_blank(c)) break;
    word += c;
  }
  words.push_back(std::move(word));

  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) break;
    word.clear();
    quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && is_blank(c)) break;
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          word.append(count / 2, '\\');
          if (count % 2) {
            word += '"';
            ++i;
          }
        } else {
          word.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes, two quotes in a row put one literal quote into the word and keep quoting
        // on.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += c;
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::optional<std::filesystem::path> resolve_program(std::string_view program) {
  if (program.empty()) return std::nullopt;
  // Drive-letter paths are translated through files::map_path; any other name is kept as given and
  // may be looked up on PATH when spawning.
  if (has_drive_letter(program)) return files::map_path(codepage::utf8_to_wide(program));
  return std::filesystem::path(program);
}

DWORD Process::start(std::string_view command_line, const StartOptions& options, std::unique_ptr<Process>& out) {
  out.reset();
  std::vector<std::string> args = split_command_line(command_line);
  // An empty line, or a program given as "" (an empty word), leaves nothing to run.
  if (args.empty() || args[0].empty()) return kErrorInvalidParameter;
  auto program = resolve_program(args[0]);
  if (!program) return kErrorPathNotFound;
  args[0] = program->string();

  SpawnSetup setup;
  // kCreateNewConsole puts the child in a new session, which also makes it a process-group leader,
  // so terminate then signals the whole group.
  const bool new_session = (options.creation_flags & kCreateNewConsole) != 0;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);
  // The caller may block or ignore signals (the service manager blocks SIGTERM for its signalfd);
  // the program starts with a clean slate.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  sigset_t all;
  sigfillset(&all);
  // SIGKILL and SIGSTOP cannot have their dispositions changed, so they are left out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigdefault(&setup.attr, &all);

  if (options.output) {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, options.output->c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // stderr is duplicated from the redirected stdout, so both go to the same file in append mode.
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  }

  std::vector<std::string> env = build_environment(options.environment);
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(env);
  // A name without a slash is looked up on PATH by posix_spawnp; a name with one is used as a
  // path.
  const bool search_path = args[0].find('/') == std::string::npos;
  pid_t pid = 0;
  int rc = search_path ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data())
                       : posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return error_from_errno(rc);

  OwnedFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    // A child without a pidfd cannot be tracked, so it is killed and reaped at once instead of
    // left running.
    const int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return error_from_errno(err);
  }
  out = std::make_unique<Process>(pid, std::move(pidfd), new_session);
  return kErrorSuccess;
}

Process::Process(pid_t pid, OwnedFd pidfd, bool group_leader)
    : pid_(pid), pidfd_(std::move(pidfd)), group_leader_(group_leader) {}

Process::~Process() {
  std::lock_guard lock(mutex_);
  // A child that is still running goes to the reaper thread, so it does not stay a zombie once
  // this object is gone.
  if (!reap_locked()) reap_when_ended(std::move(pidfd_));
}

bool Process::reap_locked() {
  if (exit_code_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  if (r < 0) {
    if (errno == EINTR) return false;
    exit_code_ = 0;  // reaped elsewhere (SIGCHLD ignored): it has ended, its status is gone
    return true;
  }
  if (WIFEXITED(status)) exit_code_ = static_cast<DWORD>(WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) exit_code_ = 128u + static_cast<DWORD>(WTERMSIG(status));
  else return false;
  return true;
}

DWORD Process::wait(DWORD timeout_ms) {
  {
    std::lock_guard lock(mutex_);
    if (reap_locked()) return kWaitObject0;
  }
  // The lock is released before blocking, so exit_code and terminate can run from other threads
  // during the wait.
  Waitable* self[] = {this};
  DWORD r = wait_any(self, timeout_ms);
  if (r != kWaitObject0) return r;
  std::lock_guard lock(mutex_);
  // Reaping here stores the exit code, so a later exit_code call returns it.
  reap_locked();
  return kWaitObject0;
}

DWORD Process::exit_code() {
  std::lock_guard lock(mutex_);
  return reap_locked() ? *exit_code_ : kStillActive;
}

bool Process::terminate() {
  std::lock_guard lock(mutex_);
  if (reap_locked()) return true;
  // Until it is reaped the pid (and so the group id it leads) cannot be reused.
  int rc = group_leader_ ? ::kill(-pid_, SIGKILL) : signal_pidfd(pidfd_.get(), SIGKILL);
  // ESRCH means the target has already ended, which still counts as terminated.
  return rc == 0 || errno == ESRCH;
}

}  // namespace platform::process
