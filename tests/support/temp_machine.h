#pragma once
// A fresh machine root in a temporary directory for one test, made the way `appliance init` makes
// one; removed afterwards.

#include <filesystem>

namespace testing_support {

class TempMachine {
 public:
  TempMachine();
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Directory of the built programs (build/bin).
std::filesystem::path bin_dir();

}  // namespace testing_support
