/*
 * Works on store files from outside the platform: raw byte overwrites through fstream, a
 * size-based page count, a forked child that keeps a SQLite write transaction open, and row
 * inserts straight into the registry database. WriteHolder and its child are paired through two
 * pipes. The child writes one byte on the ready pipe once its write is in place, then blocks until
 * the parent closes its end of the release pipe, which the destructor does before reaping the
 * child.
 */
#include "store_files.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace testing_support {

void damage_header(const std::filesystem::path& file) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  // Opened for both reading and writing so the file is not truncated; only the first 16 bytes
  // change.
  out.write("not a database!!", 16);
}

void damage_page(const std::filesystem::path& file, std::size_t page) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  // Page offsets are page times 4096, so page 2 starts at byte 8192.
  out.seekp(static_cast<std::streamoff>(page * kStorePageSize));
  const std::vector<char> garbage(kStorePageSize, static_cast<char>(0xAB));
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

std::size_t page_count(const std::filesystem::path& file) {
  // Integer division drops a partial trailing page.
  return static_cast<std::size_t>(std::filesystem::file_size(file)) / kStorePageSize;
}

WriteHolder::WriteHolder(const std::filesystem::path& file) {
  int ready[2];
  int release[2];
  // On a pipe failure child_ stays -1, so holding() is false and the destructor does nothing.
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    sqlite3* db = nullptr;
    if (::sqlite3_open(file.c_str(), &db) != SQLITE_OK) ::_exit(2);
    // BEGIN IMMEDIATE takes the write lock at once, and the insert leaves a real pending write in
    // the transaction.
    if (::sqlite3_exec(db, "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS held(x); INSERT INTO held VALUES(1);", nullptr,
                       nullptr, nullptr) != SQLITE_OK)
      ::_exit(3);
    if (::write(ready[1], "x", 1) != 1) ::_exit(4);
    char byte;
    // read returns 0 only once every write end of the release pipe is closed, and the child closed
    // its own copy above, so the loop ends when the parent's end goes or read fails; then the
    // write is rolled back.
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    ::sqlite3_close(db);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char byte = 0;
  // If the child exits before signalling, its exit closes the last write end of the ready pipe, so
  // read returns 0 instead of blocking (the parent closed its own write end above) and holding_ is
  // false.
  holding_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
}

WriteHolder::~WriteHolder() {
  // Closing release_ ends the child's read loop; waitpid then reaps it, so the lock is released
  // before the destructor returns.
  if (release_ >= 0) ::close(release_);
  if (child_ > 0) ::waitpid(child_, nullptr, 0);
}

// Every insert runs in one IMMEDIATE transaction and COMMIT runs only if all of them succeeded, so
// a failure part way commits nothing.
std::wstring add_raw_key_chain(const std::filesystem::path& registry_db, const std::string& top, int depth) {
  sqlite3* db = nullptr;
  if (::sqlite3_open(registry_db.c_str(), &db) != SQLITE_OK) return {};
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* insert = nullptr;
  bool ok = ::sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            ::sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE path = ?1", -1, &find, nullptr) == SQLITE_OK &&
            ::sqlite3_prepare_v2(db, "INSERT INTO keys(parent, path, name) VALUES(?1, ?2, 'k')", -1, &insert,
                                 nullptr) == SQLITE_OK;
  sqlite3_int64 parent = 0;
  if (ok) {
    ::sqlite3_bind_text(find, 1, top.c_str(), -1, SQLITE_TRANSIENT);
    // `top` must already be a stored path; otherwise nothing is inserted and the result is empty.
    ok = ::sqlite3_step(find) == SQLITE_ROW;
    if (ok) parent = ::sqlite3_column_int64(find, 0);
  }
  std::string path = top;
  std::wstring stored;
  for (int i = 0; ok && i < depth; ++i) {
    // For top "A" and depth 2 the rows get paths "A\k" and "A\k\k", each with the previous row's
    // id as parent, and stored becomes L"k\k".
    path += "\\k";
    stored += i == 0 ? L"k" : L"\\k";
    ::sqlite3_reset(insert);
    ::sqlite3_bind_int64(insert, 1, parent);
    ::sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    ok = ::sqlite3_step(insert) == SQLITE_DONE;
    // The row just inserted becomes the parent of the next.
    parent = ::sqlite3_last_insert_rowid(db);
  }
  ::sqlite3_finalize(find);
  ::sqlite3_finalize(insert);
  ok = ok && ::sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  ::sqlite3_close(db);
  // A depth of 0 succeeds but also yields an empty string, the same as failure.
  return ok ? stored : std::wstring();
}

}  // namespace testing_support
