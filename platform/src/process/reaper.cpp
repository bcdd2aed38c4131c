#include "process/reaper.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::process {
namespace {

// Set once the reaper has been destroyed at exit; a Process dropped later leaves its child to
// whoever inherits it when this process ends.
constinit std::atomic<bool> reaper_gone{false};

// True when the child behind `pidfd` has been reaped here, or by somebody else.
bool reap(int pidfd) {
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) return info.si_pid != 0;
  return errno != EINTR;  // ECHILD: nothing left to wait for
}

// One thread, started with the first child handed over, polls the handed-over pidfds and reaps
// each child as it ends. Destroyed at exit: the thread is stopped and joined.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }

  void adopt(OwnedFd pidfd) {
    std::lock_guard lock(mutex_);
    if (!wake_) return;
    handed_over_.push_back(std::move(pidfd));
    // A thread that cannot be started now is tried again with the next child.
    if (!thread_.joinable()) start_locked();
    wake();
  }

  ~Reaper() {
    reaper_gone = true;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (!thread_.joinable()) return;
    // A forked child holds a copy of the handle only; the thread runs in its parent.
    if (owner_ == ::getpid()) thread_.join();
    else thread_.detach();
  }

  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

 private:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // The thread takes no signals: those meant for the process (a daemon's signalfd) stay with it.
  void start_locked() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      thread_ = std::thread([this] { run(); });
      owner_ = ::getpid();
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void wake() {
    if (!wake_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  void run() {
    std::vector<OwnedFd> children;
    std::vector<pollfd> watched;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        for (auto& fd : handed_over_) children.push_back(std::move(fd));
        handed_over_.clear();
      }
      watched.assign(1, pollfd{wake_.get(), POLLIN, 0});
      for (const auto& child : children) watched.push_back(pollfd{child.get(), POLLIN, 0});
      if (::poll(watched.data(), watched.size(), -1) < 0) continue;
      if (watched[0].revents) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
      }
      std::vector<OwnedFd> running;
      for (std::size_t i = 0; i < children.size(); ++i)
        if (!watched[i + 1].revents || !reap(children[i].get())) running.push_back(std::move(children[i]));
      children = std::move(running);
    }
  }

  std::mutex mutex_;
  std::vector<OwnedFd> handed_over_;  // not yet taken up by the thread
  OwnedFd wake_;                      // counts hand-overs and the stop
  bool stopping_ = false;
  pid_t owner_ = 0;  // the process the thread runs in
  std::thread thread_;
};

}  // namespace

void reap_when_ended(OwnedFd pidfd) {
  if (reaper_gone) return;
  Reaper::instance().adopt(std::move(pidfd));
}

}  // namespace platform::process
