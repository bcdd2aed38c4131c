#pragma once
// A top-level window's entry under run/windows/: a listening socket "<pid>-<n>.sock" beside a file
// "<pid>-<n>.title" with its title in UTF-8. Another process of the same user finds the window by
// reading the titles and brings it forward by connecting to the socket.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/sync.h"
#include "ui/request_listener.h"

namespace platform::ui {

class WindowRegistration {
 public:
  // nullptr when the entry cannot be made (the window then cannot be found, and works otherwise).
  // Entries left by windows that no longer listen are swept first. `raise` runs on the calling
  // thread's event loop for each foreground request.
  static std::unique_ptr<WindowRegistration> create(std::function<void()> raise);
  ~WindowRegistration();
  WindowRegistration(const WindowRegistration&) = delete;
  WindowRegistration& operator=(const WindowRegistration&) = delete;

  // Replaces the title file whole, so a reader sees the old title or the new one.
  void set_title(std::wstring_view title);

 private:
  WindowRegistration(std::filesystem::path base, OwnedFd socket, std::function<void()> raise);

  std::filesystem::path base_;  // run/windows/<pid>-<n>, without suffix
  RequestListener listener_;
};

}  // namespace platform::ui
