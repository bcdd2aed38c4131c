/*
 * Tests the simulated event log, which is kept in a SQLite file, eventlog.db, under the machine
 * root. EventSource writes entries from any process, and query returns them as Entry values.
 * LogReader hands them out as binary records that build_record lays out, in an ANSI form or a wide
 * form. Forked children exercise writes from several processes, numbering and the shared store
 * handle across fork. Readers keep a position that follows the last record read, which makes the
 * order of sequential and seek reads matter. Size caps, clearing, a locked writer, damage and a
 * changed machine root are tested against the same store.
 */
#include "platform/eventlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "store_files.h"
#include "temp_machine.h"

namespace {

using namespace platform;
using namespace platform::eventlog;
using Bytes = std::vector<unsigned char>;

constexpr DWORD F = kForwardsRead;
constexpr DWORD B = kBackwardsRead;

// Reads a little-endian 32-bit field from a record. The top byte is cast before shifting so that
// it does not shift into the sign of an int.
DWORD dword_at(const Bytes& b, std::size_t at) {
  return static_cast<DWORD>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<DWORD>(b.at(at + 3)) << 24);
}
WORD word_at(const Bytes& b, std::size_t at) { return static_cast<WORD>(b.at(at) | b.at(at + 1) << 8); }

Bytes slice(const Bytes& b, std::size_t at, std::size_t size) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size));
}
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Result of one LogReader::read. bytes is cut to the count actually read.
struct ReadResult {
  bool ok = false;
  DWORD error = 0;
  DWORD read = 0;
  DWORD needed = 0;
  Bytes bytes;
};

// One read into a buffer of `size`, the needed size preset as the suite presets it.
ReadResult read_once(LogReader& reader, DWORD flags, DWORD size, bool wide, DWORD offset = 0, DWORD needed = 0) {
  // Fills the buffer with 0xCD and clears the last error, so that any byte written and any error
  // seen come from this read alone.
  ReadResult r;
  r.bytes.assign(size, 0xCD);
  // The needed size is preset because at end of log read leaves it untouched, as
  // EndOfLogLeavesNeededAsPreset checks.
  r.needed = needed;
  set_last_error(0);
  r.ok = reader.read(flags, offset, r.bytes.data(), size, &r.read, &r.needed, wide);
  r.error = last_error();
  r.bytes.resize(r.read);
  return r;
}

// The suite's pattern: a 56-byte probe learns the size, a second read gets the record. Nothing at the end.
std::optional<Bytes> probe_then_read(LogReader& reader, DWORD direction, bool wide = false) {
  // A probe that hits end of log leaves needed at its preset 0, which is how the end is detected.
  // Every record is longer than the 56-byte header, so a probe that finds a record always fails
  // with kErrorInsufficientBuffer.
  ReadResult probe = read_once(reader, kSequentialRead | direction, kRecordHeaderSize, wide);
  if (probe.needed == 0) return std::nullopt;
  EXPECT_FALSE(probe.ok);
  EXPECT_EQ(probe.error, kErrorInsufficientBuffer);
  ReadResult full = read_once(reader, kSequentialRead | direction, probe.needed, wide);
  EXPECT_TRUE(full.ok);
  EXPECT_EQ(full.read, probe.needed);
  return full.bytes;
}

// Record numbers of the next reads in `direction` until the end of the log.
std::vector<DWORD> scan(LogReader& reader, DWORD direction) {
  // Record numbers sit at offset 8 of each record.
  std::vector<DWORD> records;
  while (auto record = probe_then_read(reader, direction)) records.push_back(dword_at(*record, 8));
  return records;
}

std::vector<DWORD> numbers(DWORD first, DWORD last) {
  std::vector<DWORD> out;
  // Counts up or down inclusive, toward last: numbers(3, 1) is {3, 2, 1}.
  for (DWORD n = first; first <= last ? n <= last : n >= last; first <= last ? ++n : --n) out.push_back(n);
  return out;
}

// Opens the source anew for each entry, so each call reports through a fresh EventSource.
bool report(DWORD event_id, std::vector<std::wstring> strings = {L"text"}, std::wstring source = L"Fenlowe") {
  auto src = EventSource::open(source);
  return src && src->report(kInformationType, 0, event_id, strings);
}

void report_many(int count) {
  for (int i = 0; i < count; ++i) ASSERT_TRUE(report(static_cast<DWORD>(1000 + i)));
}

// Runs `body` in a forked child and waits for it; true when the child's body returned true.
bool in_child(const std::function<bool()>& body) {
  // The child leaves with _exit, so it runs no atexit handlers or static destructors that belong
  // to the parent. The result is true only when the child exits normally with status 0.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::wstring host_name() {
  // One byte more than HOST_NAME_MAX, and gethostname is given one byte less than the buffer. The
  // last zero therefore stays, even if the name is cut.
  char name[HOST_NAME_MAX + 1] = {};
  ::gethostname(name, sizeof name - 1);
  return std::wstring(name, name + std::char_traits<char>::length(name));
}

class EventLogTest : public ::testing::Test {
 protected:
  testing_support::TempMachine machine_;
};

// --- Record layout --------------------------------------------------------------------------------

struct LayoutCase {
  // Expected offsets and total length for one record. Every string offset is a multiple of 4, and
  // the total includes the trailing 4-byte length.
  const char* name;
  bool wide;
  std::vector<std::wstring> strings;
  Bytes data;
  DWORD computer_offset;
  DWORD string_offset;
  Bytes string_bytes;  // every insertion string with its terminator
  DWORD data_offset;
  DWORD length;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class RecordLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The header is 56 bytes. After it come the source name, the computer name, zero padding up to a
// multiple of 4, the strings, the data, zero padding again and the length repeated at the end. The
// user SID has length 0, and its offset at 44 equals the string offset.
TEST_P(RecordLayoutTest, FieldsOffsetsAndPadding) {
  const LayoutCase& c = GetParam();
  Entry e;
  e.record_number = 7;
  e.time_generated = 1700000000;
  e.time_written = 1700000001;
  e.event_id = 0xC0000BB8;
  e.type = kErrorType;
  e.category = 3;
  e.source = L"Fenlowe";
  e.computer = L"NAS01";
  e.strings = c.strings;
  e.data = c.data;
  const Bytes r = build_record(e, c.wide);

  ASSERT_EQ(r.size(), c.length);
  EXPECT_EQ(dword_at(r, 0), c.length);
  EXPECT_EQ(dword_at(r, 4), 0x654C664Cu);
  EXPECT_EQ(dword_at(r, 8), 7u);
  EXPECT_EQ(dword_at(r, 12), 1700000000u);
  EXPECT_EQ(dword_at(r, 16), 1700000001u);
  EXPECT_EQ(dword_at(r, 20), 0xC0000BB8u);
  EXPECT_EQ(word_at(r, 24), kErrorType);
  EXPECT_EQ(word_at(r, 26), c.strings.size());
  EXPECT_EQ(word_at(r, 28), 3);
  EXPECT_EQ(word_at(r, 30), 0);       // reserved flags
  EXPECT_EQ(dword_at(r, 32), 0u);     // closing record number
  EXPECT_EQ(dword_at(r, 36), c.string_offset);
  EXPECT_EQ(dword_at(r, 40), 0u);     // no user SID
  EXPECT_EQ(dword_at(r, 44), c.string_offset);
  EXPECT_EQ(dword_at(r, 44) % 4, 0u);
  EXPECT_EQ(dword_at(r, 48), c.data.size());
  EXPECT_EQ(dword_at(r, 52), c.data_offset);
  // The length is stored at both ends of the record, so a reader can walk the records backward.
  EXPECT_EQ(dword_at(r, c.length - 4), c.length);

  // Names are NUL-terminated: one byte a character in the ANSI form, two bytes a character in the
  // wide form.
  const Bytes source = c.wide ? Bytes{'F', 0, 'e', 0, 'n', 0, 'l', 0, 'o', 0, 'w', 0, 'e', 0, 0, 0}
                              : Bytes{'F', 'e', 'n', 'l', 'o', 'w', 'e', 0};
  const Bytes computer = c.wide ? Bytes{'N', 0, 'A', 0, 'S', 0, '0', 0, '1', 0, 0, 0} : Bytes{'N', 'A', 'S', '0', '1', 0};
  EXPECT_EQ(slice(r, 56, source.size()), source);
  EXPECT_EQ(slice(r, c.computer_offset, computer.size()), computer);
  EXPECT_EQ(slice(r, c.string_offset, c.string_bytes.size()), c.string_bytes);
  EXPECT_EQ(slice(r, c.data_offset, c.data.size()), c.data);
  // Alignment padding before the strings and before the trailing length is zero.
  for (std::size_t i = c.computer_offset + computer.size(); i < c.string_offset; ++i) EXPECT_EQ(r[i], 0) << i;
  for (std::size_t i = c.data_offset + c.data.size(); i < c.length - 4; ++i) EXPECT_EQ(r[i], 0) << i;
}

// Worked example for AnsiWithData. "Fenlowe" with its terminator is 8 bytes at 56, so the computer
// name starts at 64. "NAS01" with its terminator ends at 70, which pads to 72. "abc" with its
// terminator ends at 76, and 3 data bytes reach 79. That pads to 80, and the trailing length makes
// 84. In WideWithData the names take 16 and 12 bytes, so the strings start at 84 and the data at
// 92. The data ends at 95, which pads to 96, for a total of 100.
INSTANTIATE_TEST_SUITE_P(
    Forms, RecordLayoutTest,
    ::testing::Values(
        LayoutCase{"AnsiWithData", false, {L"abc"}, {1, 2, 3}, 64, 72, bytes_of(std::string_view("abc\0", 4)), 76, 84},
        LayoutCase{"WideWithData", true, {L"abc"}, {1, 2, 3}, 72, 84, {'a', 0, 'b', 0, 'c', 0, 0, 0}, 92, 100},
        // Double-byte text: two bytes a character in cp932, one UTF-16 unit each in the wide form.
        LayoutCase{"AnsiJapanese", false, {L"警告", L""}, {}, 64, 72, {0x8C, 0x78, 0x8D, 0x90, 0, 0}, 78, 84},
        LayoutCase{"WideJapanese", true, {L"警告", L""}, {}, 72, 84, {0x66, 0x8B, 0x4A, 0x54, 0, 0, 0, 0}, 92, 96},
        LayoutCase{"AnsiNothing", false, {}, {}, 64, 72, {}, 72, 76},
        LayoutCase{"WideNothing", true, {}, {}, 72, 84, {}, 84, 88}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Writing and reading across processes --------------------------------------------------------

struct CrossProcessCase {
  const char* name;
  bool ansi_api;
};

void PrintTo(const CrossProcessCase& c, std::ostream* os) { *os << c.name; }

class CrossProcessTest : public EventLogTest, public ::testing::WithParamInterface<CrossProcessCase> {};

TEST_P(CrossProcessTest, EntryReportedByChildReadsInBothForms) {
  const bool ansi_api = GetParam().ansi_api;
  const auto before = time::now_time_t();
  // Exercises both reporting APIs in a separate process. The ANSI call passes its text as cp932
  // bytes.
  ASSERT_TRUE(in_child([ansi_api] {
    if (ansi_api) {
      auto src = EventSource::open_ansi("Dorralin");
      return src && src->report_ansi(kWarningType, 2, 0x80000412, {"LED\x8C\x78\x8D\x90"}, {0xAA, 0xBB});
    }
    auto src = EventSource::open(L"Dorralin");
    return src && src->report(kWarningType, 2, 0x80000412, {L"LED警告"}, {0xAA, 0xBB});
  }));
  const auto after = time::now_time_t();

  const std::wstring host = host_name();
  // Whichever API wrote the entry, it must read back identically in both forms.
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "ansi");
    auto reader = LogReader::open(kApplicationLog);
    ASSERT_TRUE(reader);
    auto record = probe_then_read(*reader, kForwardsRead, wide);
    ASSERT_TRUE(record);
    const Bytes& r = *record;
    EXPECT_EQ(dword_at(r, 8), 1u);
    // Time generated lies between the clock readings taken before the fork and after the child
    // ended.
    EXPECT_GE(static_cast<std::time_t>(dword_at(r, 12)), before);
    EXPECT_LE(static_cast<std::time_t>(dword_at(r, 12)), after);
    EXPECT_EQ(dword_at(r, 20), 0x80000412u);
    EXPECT_EQ(word_at(r, 24), kWarningType);
    EXPECT_EQ(word_at(r, 26), 1);
    EXPECT_EQ(word_at(r, 28), 2);

    Entry expect_names;
    expect_names.source = L"Dorralin";
    expect_names.computer = host;
    // Builds a record with the same source and computer. Its SID offset at 44 marks where names
    // and padding end, so the two name areas can be compared byte for byte.
    const Bytes names = build_record(expect_names, wide);
    const std::size_t names_size = dword_at(names, 44) - kRecordHeaderSize;
    EXPECT_EQ(slice(r, kRecordHeaderSize, names_size), slice(names, kRecordHeaderSize, names_size));

    const Bytes text = wide ? Bytes{'L', 0, 'E', 0, 'D', 0, 0x66, 0x8B, 0x4A, 0x54, 0, 0}
                            : Bytes{'L', 'E', 'D', 0x8C, 0x78, 0x8D, 0x90, 0};
    EXPECT_EQ(slice(r, dword_at(r, 36), text.size()), text);
    EXPECT_EQ(slice(r, dword_at(r, 52), dword_at(r, 48)), (Bytes{0xAA, 0xBB}));
    // Only one entry exists, so a second read must reach the end.
    EXPECT_FALSE(probe_then_read(*reader, kForwardsRead, wide));
  }
}

INSTANTIATE_TEST_SUITE_P(Apis, CrossProcessTest,
                         ::testing::Values(CrossProcessCase{"Wide", false}, CrossProcessCase{"Ansi", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Four processes write 50 entries each. The record numbers must come out 1 to 200 with no gap and
// no repeat, whatever order the writes land in.
TEST_F(EventLogTest, ConcurrentWritersGetDistinctConsecutiveRecordNumbers) {
  constexpr int kWriters = 4;
  constexpr int kEach = 50;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) ok = report(static_cast<DWORD>(w)) && ok;
      ::_exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  EXPECT_EQ(scan(*reader, F), numbers(1, kWriters * kEach));
}

// The parent's first report opens the store before the fork, so the child inherits it.
TEST_F(EventLogTest, ForkingWithTheStoreOpenLosesNoEntry) {
  constexpr int kEach = 100;
  ASSERT_TRUE(report(1));  // the store is open when the child is forked

  std::array<int, 2> go{};
  ASSERT_EQ(::pipe(go.data()), 0);
  const pid_t child = ::fork();
  // The child waits on the pipe until the parent has closed its store, then writes while the
  // parent writes too.
  if (child == 0) {
    char byte = 0;
    bool ok = ::read(go[0], &byte, 1) == 1;
    for (int i = 0; i < kEach; ++i) ok = report(2000) && ok;
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  close_store();
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  for (int i = 0; i < kEach; ++i) EXPECT_TRUE(report(3000));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(go[0]);
  ::close(go[1]);

  // Closed again so that the reader opens the store afresh. All 201 entries must be there.
  close_store();
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->count(), 1u + 2 * kEach);
}

TEST_F(EventLogTest, ForwardReadsAfterBackwardReadOfNewestReturnOnlyLaterEntries) {
  report_many(3);
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  // A backward read of the newest entry leaves the position at the end. Forward reads then see
  // nothing until later entries arrive, including entries from another process.
  auto newest = probe_then_read(*reader, kBackwardsRead);
  ASSERT_TRUE(newest);
  EXPECT_EQ(dword_at(*newest, 8), 3u);
  EXPECT_TRUE(scan(*reader, kForwardsRead).empty());

  ASSERT_TRUE(in_child([] { return report(4001) && report(4002); }));
  EXPECT_EQ(scan(*reader, kForwardsRead), (std::vector<DWORD>{4, 5}));
  ASSERT_TRUE(report(4003));
  EXPECT_EQ(scan(*reader, kForwardsRead), (std::vector<DWORD>{6}));
}

// A backward read of an empty log must not move the position, so the first forward read still
// finds entry 1.
TEST_F(EventLogTest, BackwardReadOfEmptyLogMovesNothing) {
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(probe_then_read(*reader, kBackwardsRead));
  ASSERT_TRUE(in_child([] { return report(5010); }));
  EXPECT_EQ(scan(*reader, kForwardsRead), (std::vector<DWORD>{1}));
}

// --- Position ------------------------------------------------------------------------------------

struct PositionCase {
  const char* name;
  std::vector<DWORD> directions;
  // Expected record number for each read, in the same order as the directions.
  std::vector<DWORD> records;  // 0: end of log
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class PositionTest : public EventLogTest, public ::testing::WithParamInterface<PositionCase> {};

// Each read continues from the last record read, in whichever direction it is asked for.
TEST_P(PositionTest, ReadsFollowTheLastRecordRead) {
  report_many(5);
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  const auto& c = GetParam();
  std::vector<DWORD> got;
  for (DWORD direction : c.directions) {
    auto record = probe_then_read(*reader, direction);
    got.push_back(record ? dword_at(*record, 8) : 0);
  }
  EXPECT_EQ(got, c.records);
}

// In TurnAfterBackwards, reading 5 and then 4 followed by forward reads gives 5 and then the end.
// In EndKeepsPosition, after 1 two backward reads hit the end without moving, so the forward read
// gives 2.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PositionTest,
    ::testing::Values(PositionCase{"FreshForwardsStartsAtOldest", {F, F}, {1, 2}},
                      PositionCase{"FreshBackwardsStartsAtNewest", {B, B}, {5, 4}},
                      PositionCase{"TurnAfterForwards", {F, F, F, B, F}, {1, 2, 3, 2, 3}},
                      PositionCase{"TurnAfterBackwards", {B, B, F, F}, {5, 4, 5, 0}},
                      PositionCase{"EndKeepsPosition", {B, B, B, B, B, B, B, F}, {5, 4, 3, 2, 1, 0, 0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries of two sizes are used, so each probe must report its own record's exact size.
TEST_F(EventLogTest, ProbeGivesExactSizeAndKeepsPosition) {
  ASSERT_TRUE(report(1, {L"short"}));
  ASSERT_TRUE(report(2, {L"a considerably longer insertion string", L"and a second one"}));
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "ansi");
    auto reader = LogReader::open(kApplicationLog);
    ASSERT_TRUE(reader);
    for (DWORD expected : {1u, 2u}) {
      ReadResult probe = read_once(*reader, kSequentialRead | kForwardsRead, kRecordHeaderSize, wide);
      EXPECT_FALSE(probe.ok);
      EXPECT_EQ(probe.error, kErrorInsufficientBuffer);
      EXPECT_EQ(probe.read, 0u);
      ASSERT_GT(probe.needed, kRecordHeaderSize);
      // One byte short still fails with the same size; the position stays.
      ReadResult short_read = read_once(*reader, kSequentialRead | kForwardsRead, probe.needed - 1, wide);
      EXPECT_EQ(short_read.error, kErrorInsufficientBuffer);
      EXPECT_EQ(short_read.needed, probe.needed);
      ReadResult full = read_once(*reader, kSequentialRead | kForwardsRead, probe.needed, wide);
      ASSERT_TRUE(full.ok);
      EXPECT_EQ(full.read, probe.needed);
      EXPECT_EQ(dword_at(full.bytes, 0), probe.needed);
      EXPECT_EQ(dword_at(full.bytes, 8), expected);
    }
  }
}

// A fresh reader of an empty log is used for each preset and direction. kErrorHandleEof leaves the
// needed size untouched, so callers must preset it.
TEST_F(EventLogTest, EndOfLogLeavesNeededAsPreset) {
  for (DWORD preset : {0u, 1234u}) {
    for (DWORD direction : {F, B}) {
      auto reader = LogReader::open(kApplicationLog);
      ASSERT_TRUE(reader);
      ReadResult r = read_once(*reader, kSequentialRead | direction, kRecordHeaderSize, false, 0, preset);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, kErrorHandleEof);
      EXPECT_EQ(r.needed, preset);
      EXPECT_EQ(r.read, 0u);
    }
  }
  report_many(2);
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  EXPECT_EQ(scan(*reader, F).size(), 2u);
  // After the last record, even a large wide read reports the end, and needed keeps read_once's
  // preset of 0.
  ReadResult r = read_once(*reader, kSequentialRead | F, 4096, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kErrorHandleEof);
  EXPECT_EQ(r.needed, 0u);
}

// One read copies as many whole records as fit and stops there. A buffer of 3.5 records takes 3,
// and the rest goes to the next read.
TEST_F(EventLogTest, ReadCopiesAsManyWholeRecordsAsFit) {
  report_many(5);
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  // A zero-size buffer is a probe that only reports the size of the next record.
  const DWORD size = read_once(*reader, kSequentialRead | F, 0, false).needed;  // all five are the same size
  ASSERT_GT(size, 0u);

  ReadResult first = read_once(*reader, kSequentialRead | F, 3 * size + size / 2, false);
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(first.read, 3 * size);
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(dword_at(first.bytes, i * size), size);
    EXPECT_EQ(dword_at(first.bytes, i * size + 8), i + 1);
  }
  ReadResult rest = read_once(*reader, kSequentialRead | F, 10 * size, false);
  ASSERT_TRUE(rest.ok);
  ASSERT_EQ(rest.read, 2 * size);
  EXPECT_EQ(dword_at(rest.bytes, 8), 4u);
  EXPECT_EQ(dword_at(rest.bytes, size + 8), 5u);
}

// Two readers on the same log keep separate positions. All 600 entries come back in order each
// way.
TEST_F(EventLogTest, ScansAcrossManyBatchesInBothDirections) {
  report_many(600);
  auto forwards = LogReader::open(kApplicationLog);
  auto backwards = LogReader::open(kApplicationLog);
  ASSERT_TRUE(forwards && backwards);
  EXPECT_EQ(scan(*forwards, F), numbers(1, 600));
  EXPECT_EQ(scan(*backwards, B), numbers(600, 1));
}

// A seek read starts at the given record, 3 here, and moves the sequential position, so a forward
// scan continues with 4 and 5.
TEST_F(EventLogTest, SeekReadStartsAtTheRecordAndSequentialReadsGoOn) {
  report_many(5);
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  const DWORD size = read_once(*reader, kSeekRead | F, 0, false, 3).needed;  // all five are the same size
  ASSERT_GT(size, 0u);
  ReadResult seek = read_once(*reader, kSeekRead | F, size, false, 3);
  ASSERT_TRUE(seek.ok);
  EXPECT_EQ(dword_at(seek.bytes, 8), 3u);
  EXPECT_EQ(scan(*reader, F), (std::vector<DWORD>{4, 5}));

  // A seek whose record does not fit leaves the sequential position alone.
  ReadResult probe = read_once(*reader, kSeekRead | B, kRecordHeaderSize, false, 2);
  EXPECT_EQ(probe.error, kErrorInsufficientBuffer);
  EXPECT_EQ(probe.needed, size);
  EXPECT_EQ(scan(*reader, B), (std::vector<DWORD>{4, 3, 2, 1}));

  // A backward seek fills the buffer going down from the given record: 2, then 1.
  ReadResult backwards = read_once(*reader, kSeekRead | B, 4096, false, 2);
  ASSERT_TRUE(backwards.ok);
  ASSERT_EQ(backwards.read, 2 * size);
  EXPECT_EQ(dword_at(backwards.bytes, 8), 2u);
  EXPECT_EQ(dword_at(backwards.bytes, size + 8), 1u);

  // Seeking to record 99, which does not exist, is kErrorInvalidParameter rather than end of log.
  EXPECT_EQ(read_once(*reader, kSeekRead | F, 4096, false, 99).error, kErrorInvalidParameter);
}

// Exactly one of sequential and seek is required, together with exactly one direction. Bad flags
// fail without consuming anything, so entry 1 can still be read.
TEST_F(EventLogTest, BadFlagsAreInvalidParameters) {
  report_many(1);
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  for (DWORD flags : {0u, kSequentialRead, kForwardsRead, kSequentialRead | kSeekRead | F,
                      kSequentialRead | F | B}) {
    ReadResult r = read_once(*reader, flags, 4096, false);
    EXPECT_FALSE(r.ok) << flags;
    EXPECT_EQ(r.error, kErrorInvalidParameter) << flags;
  }
  EXPECT_EQ(scan(*reader, F), (std::vector<DWORD>{1}));
}

// --- Size cap and clearing -----------------------------------------------------------------------

DWORD wide_record_size() {
  // Size of the newest entry as a wide record. The caps below are expressed in these records.
  auto entries = query(kApplicationLog);
  return entries.empty() ? 0 : static_cast<DWORD>(build_record(entries.back(), true).size());
}

// Every entry reported by report_many has the same size. A cap of 5.5 records keeps only the
// newest 5 of 20, which are 16 to 20.
TEST_F(EventLogTest, SizeCapRemovesTheOldestEntries) {
  report_many(1);
  const DWORD size = wide_record_size();
  ASSERT_GT(size, 0u);
  ASSERT_TRUE(set_max_size(kApplicationLog, 5 * size + size / 2));
  report_many(19);

  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->count(), 5u);
  EXPECT_EQ(reader->oldest_record(), 16u);
  EXPECT_EQ(scan(*reader, F), numbers(16, 20));

  // Lowering the cap applies at once; the newest entry stays even when it alone is over the cap.
  ASSERT_TRUE(set_max_size(kApplicationLog, 2 * size));
  EXPECT_EQ(reader->count(), 2u);
  ASSERT_TRUE(set_max_size(kApplicationLog, 1));
  EXPECT_EQ(reader->count(), 1u);
  EXPECT_EQ(reader->oldest_record(), 20u);
}

// The reader last read 1. Capping at 3 records and adding an 11th leaves 9 to 11, and the scan
// resumes at the oldest entry still present.
TEST_F(EventLogTest, ReaderSkipsEntriesRemovedUnderIt) {
  report_many(10);
  const DWORD size = wide_record_size();
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  auto first = probe_then_read(*reader, F);
  ASSERT_TRUE(first);
  EXPECT_EQ(dword_at(*first, 8), 1u);

  ASSERT_TRUE(set_max_size(kApplicationLog, 3 * size));
  report_many(1);
  EXPECT_EQ(scan(*reader, F), numbers(9, 11));
}

// Clearing also resets the oldest record to 0. Numbering does not restart, so the next entry is 4.
TEST_F(EventLogTest, ClearEmptiesTheLogAndNumbersGoOn) {
  report_many(3);
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  EXPECT_EQ(scan(*reader, F), numbers(1, 3));
  ASSERT_TRUE(clear(kApplicationLog));
  EXPECT_EQ(reader->count(), 0u);
  EXPECT_EQ(reader->oldest_record(), 0u);
  report_many(1);
  EXPECT_EQ(scan(*reader, F), (std::vector<DWORD>{4}));
}

// --- The tool's view -----------------------------------------------------------------------------

TEST_F(EventLogTest, QueryRoundTripsEntriesFiltersAndKeepsTheTail) {
  // With the fake clock, both times equal 1700000000.
  time::FakeClock fake(std::chrono::system_clock::from_time_t(1700000000));
  time::ScopedFakeClock use_fake(fake);
  for (const wchar_t* source : {L"Fenlowe", L"Dorralin", L"Fenlowe", L"Fenlowe"}) {
    auto src = EventSource::open(source);
    ASSERT_TRUE(src);
    ASSERT_TRUE(src->report(kErrorType, 4, 0xC0002C24, {L"CPU 温度", L""}, {0, 1, 2}));
  }

  auto all = query(kApplicationLog);
  ASSERT_EQ(all.size(), 4u);
  const Entry& e = all[1];
  EXPECT_EQ(e.record_number, 2u);
  EXPECT_EQ(e.time_generated, 1700000000);
  EXPECT_EQ(e.time_written, 1700000000);
  EXPECT_EQ(e.event_id, 0xC0002C24u);
  EXPECT_EQ(e.type, kErrorType);
  EXPECT_EQ(e.category, 4);
  EXPECT_EQ(e.source, L"Dorralin");
  EXPECT_EQ(e.computer, host_name());
  EXPECT_EQ(e.strings, (std::vector<std::wstring>{L"CPU 温度", L""}));
  EXPECT_EQ(e.data, (Bytes{0, 1, 2}));

  // The source filter ignores case. The third argument keeps only the newest matches, in ascending
  // order.
  auto fenlowe = query(kApplicationLog, std::wstring(L"fenlowe"));
  ASSERT_EQ(fenlowe.size(), 3u);
  auto tail = query(kApplicationLog, std::wstring(L"Fenlowe"), 2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].record_number, 3u);
  EXPECT_EQ(tail[1].record_number, 4u);
  // A log name with no entries gives an empty result.
  EXPECT_TRUE(query("Security").empty());
}

// Readers build records from the stored text; the layout of the queried entry is the reference.
TEST_F(EventLogTest, RecordsReadMatchTheLayoutOfTheQueriedEntries) {
  // These texts cover cases that an encoding can get wrong: text with no cp932 form, an embedded
  // NUL that ends the string, and code points that are surrogates, past Unicode or beyond the BMP.
  // Each one is also used inside a source name.
  const std::vector<std::wstring> texts = {
      L"",
      L"plain",
      L"サーバーとの接続が途切れました。",
      L"mixed 温度 é ½ ¥ ~ \\ ①Ⅻ㈱",                      // some of it has no cp932 form
      std::wstring(L"cut\0after"),                        // a string ends at its first NUL
      std::wstring{L'a', static_cast<wchar_t>(0x1F600), L'b'},  // beyond the BMP
      std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'},   // a lone surrogate
      std::wstring{L'a', static_cast<wchar_t>(0x110000), L'b'}, // past Unicode
      std::wstring{static_cast<wchar_t>(0x7F), static_cast<wchar_t>(0x80), static_cast<wchar_t>(0x7FF),
                   static_cast<wchar_t>(0x800), static_cast<wchar_t>(0xFFFD), static_cast<wchar_t>(0xFFFF),
                   static_cast<wchar_t>(0x10000), static_cast<wchar_t>(0x10FFFF)},
  };
  for (const auto& text : texts) {
    for (const auto& source : {std::wstring(L"Fenlowe"), L"ソース" + text}) {
      auto src = EventSource::open(source);
      ASSERT_TRUE(src);
      // The text appears twice, once around a plain string, so each string offset depends on how
      // long the one before it was encoded.
      ASSERT_TRUE(src->report(kWarningType, 3, 0x40000001, {text, L"x", text}, {1, 2, 3}));
    }
  }

  const auto entries = query(kApplicationLog);
  ASSERT_EQ(entries.size(), texts.size() * 2);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "ansi");
    auto reader = LogReader::open(kApplicationLog);
    ASSERT_TRUE(reader);
    // Entries come back in query order, and each record must match build_record of its entry byte
    // for byte.
    for (const Entry& entry : entries) {
      auto record = probe_then_read(*reader, F, wide);
      ASSERT_TRUE(record);
      EXPECT_EQ(*record, build_record(entry, wide)) << "record " << entry.record_number;
    }
    EXPECT_FALSE(probe_then_read(*reader, F, wide));
  }
}

TEST_F(EventLogTest, UnusableMachineRootFailsToOpen) {
  // The root is placed below a regular file, so its directory cannot be created.
  const auto file = machine_.root() / "not-a-directory";
  std::ofstream(file) << "x";
  app::set_machine_root(file / "root");
  set_last_error(0);
  EXPECT_FALSE(LogReader::open(kApplicationLog));
  EXPECT_NE(last_error(), 0u);
  set_last_error(0);
  EXPECT_FALSE(EventSource::open(L"Fenlowe"));
  EXPECT_NE(last_error(), 0u);
  set_last_error(0);
  EXPECT_TRUE(query(kApplicationLog).empty());
  EXPECT_NE(last_error(), 0u);
  // Puts the fixture's root back for the rest of the test's teardown.
  app::set_machine_root(machine_.root());
}

// Opening the store and reading never wait for another process's write transaction.
TEST_F(EventLogTest, ReadersDoNotWaitForAWriter) {
  auto source = EventSource::open(L"Fenlowe");
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->report(kInformationType, 0, 1, {L"one"}));
  // The store is closed so that the reader must open it again while the other handle holds a write
  // transaction.
  close_store();
  testing_support::WriteHolder writer(machine_.root() / "eventlog.db");
  ASSERT_TRUE(writer.holding());
  const auto started = std::chrono::steady_clock::now();
  auto reader = LogReader::open(kApplicationLog);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->count(), 1u);
  EXPECT_EQ(query(kApplicationLog).size(), 1u);
  // One second is the bound for "did not wait".
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// Damage is not emptiness: the read fails with the file and SQLite's reason, and a check of the
// whole file finds it.
TEST_F(EventLogTest, ADamagedStoreIsNotAnEmptyLog) {
  auto source = EventSource::open(L"Fenlowe");
  ASSERT_TRUE(source);
  // Two hundred long entries spread the store over many pages. The damaged middle page then lies
  // inside the data, and the header stays intact.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(source->report(kInformationType, 0, 1, {std::wstring(200, L'.')}));
  EXPECT_TRUE(verify_store());
  close_store();
  const auto file = machine_.root() / "eventlog.db";
  testing_support::damage_page(file, testing_support::page_count(file) / 2);
  set_last_error(0);
  EXPECT_TRUE(query(kApplicationLog).empty());
  // The read fails with kErrorFileCorrupt, and store_failure holds the file path and SQLite's
  // message, instead of an empty log.
  EXPECT_EQ(last_error(), kErrorFileCorrupt);
  EXPECT_EQ(store_failure(), file.string() + ": database disk image is malformed");
  set_last_error(0);
  EXPECT_FALSE(verify_store());
  EXPECT_EQ(last_error(), kErrorFileCorrupt);

  close_store();
  // A damaged header shows up already when the store is opened, with a different SQLite message.
  testing_support::damage_header(file);
  EXPECT_FALSE(LogReader::open(kApplicationLog));
  EXPECT_EQ(last_error(), kErrorFileCorrupt);
  EXPECT_EQ(store_failure(), file.string() + ": file is not a database");
}

TEST_F(EventLogTest, StoreFollowsTheMachineRoot) {
  report_many(1);
  const auto other = machine_.root() / "other-machine";
  // Each machine root has its own eventlog.db. The new root starts empty, and switching back finds
  // the first entry again.
  app::set_machine_root(other);
  {
    auto reader = LogReader::open(kApplicationLog);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->count(), 0u);
  }
  report_many(2);
  EXPECT_TRUE(std::filesystem::exists(other / "eventlog.db"));
  app::set_machine_root(machine_.root());
  EXPECT_EQ(query(kApplicationLog).size(), 1u);
}

}  // namespace
