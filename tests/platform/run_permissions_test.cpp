// What another local user can do with the files of live objects under a machine's run/: reach the
// service manager's socket, and nothing else.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemon.h"
#include "platform/errors.h"
#include "platform/pipes.h"
#include "platform/sync.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::DWORD;
using testing_support::Daemon;

constexpr uid_t kNobody = 65534;
constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\mailsendersvc\\Perms";

// Sets the umask for a test and puts the previous one back.
class Umask {
 public:
  // umask() returns the mask it replaces, so capturing it in the initializer lets the destructor
  // put it back even when an assertion ends the test early.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  // Copying is deleted so that exactly one object restores the previous mask.
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

// lstat reads the entry itself, so a symbolic link reports its own mode rather than its target's.
// A missing entry gives 0, which matches none of the modes the tests expect.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Reports only whether a connection could be made; the descriptor is closed either way. The path
// is cut to leave the last byte of the zeroed sun_path as its terminator.
bool connect_to(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // connect is tried only when socket() succeeded, so a failed socket() counts as not reached.
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// One entry under run/ and how another user would use it: list a folder, read a file or a FIFO
// (without waiting for a writer), connect to a socket.
struct Entry {
  fs::path path;
  fs::file_type type;
};

// A file is read from as well: that is what drains an event's FIFO.
bool reaches(const Entry& entry) {
  // A socket cannot be opened with open(), so reaching one means connecting to it.
  if (entry.type == fs::file_type::socket) return connect_to(entry.path.c_str());
  const bool folder = entry.type == fs::file_type::directory;
  // O_NONBLOCK lets a FIFO open for reading return at once with no writer, and keeps the read
  // below from blocking on an empty one. O_DIRECTORY is added only for folders.
  const int fd = ::open(entry.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  if (!folder) {
    char byte;
    // The result is ignored because the successful open is what counts as reaching. The one-byte
    // read is what would drain an event's FIFO, which the first test's final is_set check detects.
    [[maybe_unused]] const ssize_t got = ::read(fd, &byte, 1);
  }
  ::close(fd);
  // True once open succeeded, whether or not the read got a byte.
  return true;
}

// run/ itself comes first, then everything below it. symlink_status records a link as a link, not
// as the type of its target.
std::vector<Entry> everything_under(const fs::path& run) {
  std::vector<Entry> entries{{run, fs::file_type::directory}};
  for (const auto& item : fs::recursive_directory_iterator(run))
    entries.push_back({item.path(), item.symlink_status().type()});
  return entries;
}

// The entries the user nobody reaches, tried in a child of that user.
std::set<fs::path> reached_by_nobody(const std::vector<Entry>& entries) {
  // The child writes the index of each entry it reaches to this pipe. The parent maps the indices
  // back through the same vector once the child has ended.
  std::array<int, 2> report{};
  // If the pipe cannot be made, the empty set fails the test's comparison with the manager's
  // socket.
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return {};
  // The lambda returns 1 as soon as a write comes up short, so the expected code of 0 means every
  // reached index was reported.
  const int code = testing_support::run_as_nobody([&] {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Writing is short-circuited: only reached entries write. Each record is a fixed
      // sizeof(std::size_t) bytes, so the parent can read them back whole.
      if (reaches(entries[i]) && ::write(report[1], &i, sizeof i) != sizeof i) return 1;
    }
    return 0;
  });
  ::close(report[1]);
  // The parent's copy of the write end is closed just before this, so the read loop below ends at
  // end of file once the child's copy is gone, instead of blocking.
  std::set<fs::path> reached;
  std::size_t index = 0;
  while (::read(report[0], &index, sizeof index) == sizeof index) reached.insert(entries.at(index).path);
  ::close(report[0]);
  // The exit code is checked after the indices are collected, so a failing child still leaves what
  // it reported.
  EXPECT_EQ(code, 0);
  return reached;
}

// A manager and one object of each kind that makes files under run/, all of the test's user.
struct LiveObjects {
  // The manager starts first. The mutex, event and pipe server are then made in this process as
  // the test's user, so each leaves its own files under run/.
  explicit LiveObjects(const fs::path& root) : daemon(root) {
    bool exists = true;
    // exists starts as true and is an out parameter for create.
    mutex = platform::NamedMutex::create("Single Instance", exists);
    event = platform::Event::create_named("Call Event", false, true);
    // create's result is not checked here; ready() checks that server is set instead.
    platform::pipes::PipeServer::create(kPipe, server);
  }
  // owned() is required so that the mutex's lock file is actually held while another user probes
  // it.
  bool ready() const { return daemon.ready() && mutex && mutex->owned() && event && server; }

  Daemon daemon;
  std::unique_ptr<platform::NamedMutex> mutex;
  std::unique_ptr<platform::Event> event;
  std::unique_ptr<platform::pipes::PipeServer> server;
};

class RunPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the files' own modes may keep another user out, not the temporary folder's.
    ASSERT_EQ(::chmod(machine_.root().c_str(), 0755), 0);
  }

  // Every path the tests check is under this folder below the temporary machine root.
  fs::path Run() const { return machine_.root() / "run"; }

  testing_support::TempMachine machine_;
};

TEST_F(RunPermissionsTest, AnotherUserReachesOnlyTheManagersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const Umask permissive(0);  // the modes must not depend on it
  const LiveObjects live(machine_.root());
  // If the manager or an object failed to start, the daemon's log is printed.
  ASSERT_TRUE(live.ready()) << live.daemon.log();

  // The entries are listed while `live` still holds every object, so all of their files are
  // present.
  const std::vector<Entry> entries = everything_under(Run());
  std::set<fs::path> present;
  for (const auto& entry : entries) present.insert(entry.path);
  fs::path pipe_socket;
  // The pipe's socket path comes from the library, so the test follows wherever the library puts
  // it.
  ASSERT_EQ(platform::pipes::socket_path(kPipe, pipe_socket), platform::kErrorSuccess);
  // Each expected file must appear among the listed entries. A file made outside run/ would fail
  // here, so the reach check cannot pass merely because the file is elsewhere.
  for (const fs::path& expected :
       {Run() / "scm.lock", Run() / "scm.sock", Run() / "scm-processes",
        fs::path(platform::named_object_path("Single Instance", ".lock")),
        fs::path(platform::named_object_path("Call Event", ".event")),
        fs::path(platform::named_object_path("Call Event", ".event-state")), pipe_socket,
        fs::path(pipe_socket.string() + ".lock")})
    EXPECT_TRUE(present.count(expected)) << expected << " was not made";

  const std::set<fs::path> reached = reached_by_nobody(entries);
  // Equality catches both cases: an extra entry another user could reach, and the manager's socket
  // being unreachable.
  EXPECT_EQ(reached, std::set<fs::path>{Run() / "scm.sock"});
  // For example, with 12 entries and only the socket reached, this prints "0 of the 11". The 1
  // subtracted is the socket's own entry.
  std::cout << "[ figures ] files opened by another user: " << reached.size() - reached.count(Run() / "scm.sock")
            << " of the " << entries.size() - 1 << " files, FIFOs, sockets and folders under run/ besides the"
            << " manager's socket, which it " << (reached.count(Run() / "scm.sock") ? "reaches" : "does not reach")
            << "\n";
  // A read from the event's FIFO by `reaches` would drain it, so a cleared event shows that
  // another user could open that FIFO.
  EXPECT_TRUE(live.event->is_set()) << "another user drained the event";
}

// A child of the user nobody that keeps trying to open and lock the manager's lock file until told
// to stop; what it managed is read when it has stopped.
class LockGrabber {
 public:
  // report_ carries a start byte and then the results from child to parent. release_ is closed by
  // the parent to tell the child to stop. started_ is set only once the start byte arrives, so the
  // child is already looping before the test goes on.
  explicit LockGrabber(const fs::path& lock) : lock_(lock.string()) {
    if (::pipe2(report_.data(), O_CLOEXEC) != 0 || ::pipe2(release_.data(), O_CLOEXEC) != 0) return;
    pid_ = testing_support::start_as_nobody([this] { return grab(); });
    ::close(report_[1]);
    ::close(release_[0]);
    char started = 0;
    // A child that failed to start, or that exited before writing, leaves started_ false.
    started_ = pid_ > 0 && ::read(report_[0], &started, 1) == 1;
  }
  // The destructor stops the child, so no grabber outlives the test. After an explicit stop() this
  // is a no-op.
  ~LockGrabber() { stop(); }
  LockGrabber(const LockGrabber&) = delete;
  LockGrabber& operator=(const LockGrabber&) = delete;

  bool started() const { return started_; }

  // Stops the child: the times it opened the lock file and whether it ever held the lock.
  std::pair<int, bool> stop() {
    // A pid of zero or less means the child never started or was already stopped; the stored
    // result is returned and nothing is closed twice.
    if (pid_ <= 0) return result_;
    ::close(release_[1]);
    // Closing release_[1] wakes the child's poll with end of file. If either result cannot be read
    // whole, {-1, true} makes both of the test's expectations fail.
    if (::read(report_[0], &result_.first, sizeof result_.first) != sizeof result_.first ||
        ::read(report_[0], &result_.second, sizeof result_.second) != sizeof result_.second)
      result_ = {-1, true};
    ::close(report_[0]);
    ::waitpid(pid_, nullptr, 0);
    // The pid is reset after waitpid so a second stop() does not reap or close again.
    pid_ = -1;
    return result_;
  }

 private:
  // Runs in the child. It first closes the ends the parent uses, so the parent's close of
  // release_[1] removes the last writer and the child sees end of file.
  int grab() {
    ::close(report_[0]);
    ::close(release_[1]);
    // The start byte is what the constructor waits for.
    if (::write(report_[1], "s", 1) != 1) return 1;
    int opened = 0;
    bool held = false;
    int fd = -1;
    for (;;) {
      pollfd released{release_[0], POLLIN, 0};
      // Any nonzero result stops the loop: readable or hung up once the parent has closed its end,
      // or -1 on error.
      if (::poll(&released, 1, 0) != 0) break;
      // The descriptor is never closed once open, so opened can only end as 0 or 1.
      if (fd < 0 && (fd = ::open(lock_.c_str(), O_RDONLY | O_CLOEXEC)) >= 0) ++opened;
      // A non-blocking exclusive flock is retried on every pass until it is held once.
      if (fd >= 0 && !held) held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::usleep(200);
    }
    if (::write(report_[1], &opened, sizeof opened) != sizeof opened) return 1;
    // The exit code is 0 only if both results were written whole.
    return ::write(report_[1], &held, sizeof held) == sizeof held ? 0 : 1;
  }

  std::string lock_;
  std::array<int, 2> report_{-1, -1};
  std::array<int, 2> release_{-1, -1};
  pid_t pid_ = -1;
  bool started_ = false;
  // The result returned by stop() when no child ran.
  std::pair<int, bool> result_{0, false};
};

TEST_F(RunPermissionsTest, ManagerRestartsWhileAnotherUserTriesToHoldItsLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The first manager is held by pointer so it can be destroyed before the second one starts.
  auto first = std::make_unique<Daemon>(machine_.root());
  ASSERT_TRUE(first->ready()) << first->log();
  // The grabber is already retrying before the first manager stops, so it spans the moment the
  // lock file may be made anew.
  LockGrabber grabber(Run() / "scm.lock");
  ASSERT_TRUE(grabber.started());

  EXPECT_EQ(first->stop(), 0u);
  // The first manager's process and files are released before the second one starts on the same
  // machine.
  first.reset();
  Daemon second(machine_.root());
  EXPECT_TRUE(second.ready()) << second.log();

  // Results are read only after the second manager is ready, covering the whole restart.
  const auto [opened, held] = grabber.stop();
  EXPECT_EQ(opened, 0) << "another user opened run/scm.lock";
  EXPECT_FALSE(held) << "another user held the manager's lock";
}

// Left from before, as a manager and the objects of an older build made them.
struct LeftOver {
  // Joined to the machine root by the test.
  const char* path;  // below the machine root
  fs::file_type type;
  mode_t mode;   // as left
  mode_t after;  // once the manager and the objects' owners have started
};

TEST_F(RunPermissionsTest, WideFilesLeftFromBeforeAreNarrowedAtStart) {
  // Each entry is made with its wide mode before any manager runs. After live objects start, every
  // one must have the narrower mode in `after`.
  const LeftOver left[] = {
      {"run", fs::file_type::directory, 0777, 0711},
      {"run/scm.lock", fs::file_type::regular, 0666, 0600},
      {"run/scm-processes", fs::file_type::regular, 0644, 0600},
      {"run/objects", fs::file_type::directory, 0755, 0700},
      {"run/objects/Single%20Instance.lock", fs::file_type::regular, 0666, 0600},
      {"run/objects/Call%20Event.event-state", fs::file_type::regular, 0644, 0600},
      {"run/objects/Call%20Event.event", fs::file_type::fifo, 0666, 0600},
      {"run/pipe", fs::file_type::directory, 0755, 0700},
      {"run/pipe/mailsendersvc%5Cperms.lock", fs::file_type::regular, 0644, 0600},
  };
  for (const auto& entry : left) {
    const fs::path path = machine_.root() / entry.path;
    // Entries are listed parent first, so create_directories makes each folder before the files
    // that go inside it.
    if (entry.type == fs::file_type::directory) fs::create_directories(path);
    else if (entry.type == fs::file_type::fifo) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else std::ofstream(path) << "";
    // chmod sets the exact wide mode, which creation alone would not give under the process's
    // umask.
    ASSERT_EQ(::chmod(path.c_str(), entry.mode), 0) << entry.path;
  }

  // Starting the manager and the objects' owners is the only step between planting and checking.
  const LiveObjects live(machine_.root());
  ASSERT_TRUE(live.ready()) << live.daemon.log();

  for (const auto& entry : left) {
    // A missing entry reads as mode 0 and fails too. The mode is printed in octal to match the
    // table.
    EXPECT_EQ(mode_of(machine_.root() / entry.path), entry.after)
        << entry.path << " is mode " << std::oct << mode_of(machine_.root() / entry.path);
  }
}

// Something another user left where a live object's file goes, and the opening that must refuse it.
struct Planted {
  // Names the case in failure messages.
  const char* what;
  // Prepares run/ for the case, taking run/ as its argument.
  std::function<void(const fs::path& run)> plant;
  // Opens the live object and returns the platform error code.
  std::function<DWORD()> open;
};

// Success maps to kErrorSuccess, and a failed create to the platform's last error.
DWORD create_mutex(const char* name) {
  bool exists = false;
  return platform::NamedMutex::create(name, exists) ? platform::kErrorSuccess : platform::last_error();
}

DWORD create_event(const char* name) {
  return platform::Event::create_named(name, true, false) ? platform::kErrorSuccess : platform::last_error();
}

// Root makes the parent folders, and then the empty file is handed to user and group kNobody.
void plant_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "";
  // A failed ASSERT here returns only from plant_file, but the test still records the failure.
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
}

TEST_F(RunPermissionsTest, FilesOfAnotherUserAndSymbolicLinksAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  // The target lies outside run/ with mode 0644. A link that was followed when setting modes would
  // change it, which the last check catches.
  const fs::path target = machine_.root() / "target";
  std::ofstream(target) << "not a lock";
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  // Each case plants a single thing, and the object's opening must fail with access denied.
  const std::vector<Planted> cases = {
      {"a mutex's lock of another user", [](const fs::path& run) { plant_file(run / "objects/Held.lock"); },
       [] { return create_mutex("Held"); }},
      {"a symbolic link for a mutex's lock",
       [&](const fs::path& run) {
         fs::create_directories(run / "objects");
         // The link in place of the mutex's lock points at the root-owned target.
         fs::create_symlink(target, run / "objects/Linked.lock");
       },
       [] { return create_mutex("Linked"); }},
      {"an event's state of another user", [](const fs::path& run) { plant_file(run / "objects/Held.event-state"); },
       [] { return create_event("Held"); }},
      {"run/objects of another user",
       [](const fs::path& run) {
         fs::create_directories(run / "objects");
         // Here the folder itself belongs to the other user, rather than a file inside it.
         ASSERT_EQ(::chown((run / "objects").c_str(), kNobody, kNobody), 0);
       },
       [] { return create_event("Fresh"); }},
      {"a pipe's lock of another user",
       [](const fs::path& run) { plant_file(run / "pipe/mailsendersvc%5Cperms.lock"); },
       [] {
         std::unique_ptr<platform::pipes::PipeServer> server;
         // Returns create's own error code.
         return platform::pipes::PipeServer::create(kPipe, server);
       }},
  };
  for (const auto& planted : cases) {
    std::error_code ignored;
    // The error code keeps a missing run/ from throwing, so every case starts from an empty run/.
    fs::remove_all(Run(), ignored);
    planted.plant(Run());
    // Each case must fail with access denied, not merely with some error.
    EXPECT_EQ(planted.open(), platform::kErrorAccessDenied) << planted.what;
  }
  // The link's target must keep the 0644 it was given.
  EXPECT_EQ(mode_of(target), 0644) << "the link's target was changed";
}

TEST_F(RunPermissionsTest, ManagerRefusesALockOfAnotherUserLoudly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  // The lock is planted before any manager has run.
  plant_file(Run() / "scm.lock");
  Daemon daemon(machine_.root());
  EXPECT_FALSE(daemon.ready());
  // The manager refuses at start and exits with 1, instead of serving.
  EXPECT_EQ(daemon.stop(), 1u);
  // The log must name the file and the uid it found, here kNobody.
  EXPECT_NE(daemon.log().find("scm.lock belongs to user 65534"), std::string::npos) << daemon.log();
}

}  // namespace
