#pragma once
// The SQLite files of a machine's stores seen from outside the platform: damage done to them, a
// writer of another process holding one, rows an older version of the suite could have left.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace testing_support {

inline constexpr std::size_t kStorePageSize = 4096;

// Overwrites the file's first 16 bytes (the header SQLite recognises its files by).
void damage_header(const std::filesystem::path& file);
// Overwrites page `page` (0 is the first) with bytes no page holds; pages in the file.
void damage_page(const std::filesystem::path& file, std::size_t page);
std::size_t page_count(const std::filesystem::path& file);

// Another process that holds a write transaction on `file` (after one write) until the object goes.
class WriteHolder {
 public:
  explicit WriteHolder(const std::filesystem::path& file);
  ~WriteHolder();
  WriteHolder(const WriteHolder&) = delete;
  WriteHolder& operator=(const WriteHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// Adds a chain of `depth` keys named "k" below the registry key `top` (folded path, which must
// exist) straight into registry.db, as a store made before key depth was capped could hold.
// Returns the stored path of the deepest key below `top`, or "" when it failed.
std::wstring add_raw_key_chain(const std::filesystem::path& registry_db, const std::string& top, int depth);

}  // namespace testing_support
