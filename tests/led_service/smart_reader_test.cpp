/*
 * Checks how SMART replies are parsed and how they are read from a disk. Reply builds a 529-byte
 * buffer of 12-byte entries starting at offset 18. GetSmartRaw, GetSmart05Current and
 * GetSmart05Threshold must share one walk over that buffer that accepts only ids rising up to 250,
 * and GetSmartRaw must take a raw width and narrowing set by the model. ReadSmart is driven
 * through a mocked DiskAccess whose RecordingDisk records the 33-byte command block and answers
 * with a chosen error, then against simulated disks saved on a temporary machine.
 */
#include "led_service/smart_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "temp_machine.h"

namespace disks = platform::disks;
using platform::BYTE;
using platform::DWORD;
using ::testing::_;

namespace {

// Entry 42 starts at 18 + 12 * 42 = 522; a 44th would start at 534, past the 529-byte buffer, and
// the 43rd is itself cut short.
constexpr std::size_t kEntries = 43;  // positions 18, 30, ... 522

// As Reply lays an entry out: byte 0 is the id, byte 1 the threshold, byte 3 the current value,
// and bytes 5 to 11 the raw value.
struct Entry {
  std::size_t index;  // position 18 + 12 * index
  BYTE id;
  std::array<BYTE, 7> raw{};  // entry bytes 5 to 11
  BYTE current = 0;
  BYTE threshold = 0;
};

// A reply of exactly 529 bytes on the heap, so a read past it is an AddressSanitizer error.
std::vector<BYTE> Reply(const std::vector<Entry>& entries) {
  std::vector<BYTE> reply(kSmartBufferSize);
  for (const auto& e : entries) {
    const std::size_t pos = 18 + 12 * e.index;
    reply[pos] = e.id;
    reply[pos + 1] = e.threshold;
    reply[pos + 3] = e.current;
    // The bound check stops the last entry's raw bytes at the buffer's end: at position 522 only i
    // 0 and 1 fit, at bytes 527 and 528.
    for (std::size_t i = 0; i < e.raw.size() && pos + 5 + i < reply.size(); ++i) reply[pos + 5 + i] = e.raw[i];
  }
  return reply;
}

ConstSmartBuffer View(const std::vector<BYTE>& reply) { return ConstSmartBuffer(reply.data(), kSmartBufferSize); }

// Entries with the given ids in order, each marked by raw byte 0 = its index + 1.
std::vector<BYTE> Table(const std::vector<BYTE>& ids) {
  std::vector<Entry> entries;
  // With raw bytes 1 to 6 left at 0, a found entry's raw value is its index + 1, so the tests can
  // tell which entry was taken.
  for (std::size_t i = 0; i < ids.size(); ++i) entries.push_back({i, ids[i], {static_cast<BYTE>(i + 1)}});
  return Reply(entries);
}

TEST(SmartWalk, AcceptsOnlyRisingIdsUpTo250) {
  struct Case {
    const char* what;
    std::vector<BYTE> ids;
    DWORD wanted;
    std::optional<std::size_t> found;  // index of the entry found
  };
  // Zeros lie before and after id 9 at index 41, which is past the first 30 entries; zero ids do
  // not end the walk.
  std::vector<BYTE> far(kEntries, 0);
  far[kEntries - 2] = 9;
  // In the first two cases, 4 follows 5, so it is skipped and not found, while 194 is still above
  // 5 and is found at index 4.
  const std::vector<Case> cases = {
      {"4 after 5 is skipped", {1, 3, 5, 4, 194}, 4, std::nullopt},
      {"194 after the skipped 4", {1, 3, 5, 4, 194}, 194, 4},
      {"first in table", {1, 3, 5, 4, 194}, 1, 0},
      {"duplicate: the first", {3, 5, 5}, 5, 1},
      {"id 0 between entries", {1, 0, 5}, 5, 2},
      {"id 0 is never found", {0, 1, 0, 5}, 0, std::nullopt},
      {"above 250 is never found", {1, 251}, 251, std::nullopt},
      {"255 does not stop the walk", {1, 255, 5}, 5, 2},
      {"wanted id wider than a byte", {1, 44}, 300, std::nullopt},
      {"empty table", {}, 5, std::nullopt},
      {"past the 30 standard entries", far, 9, kEntries - 2},
  };
  for (const auto& c : cases) {
    const auto reply = Table(c.ids);
    std::uint64_t raw = 0, narrowed = 0;
    const int found = GetSmartRaw(View(reply), c.wanted, L"HDX 4000-EF", raw, narrowed);
    EXPECT_EQ(found, c.found ? 1 : 0) << c.what;
    if (c.found) {
      EXPECT_EQ(raw, *c.found + 1) << c.what;
    } else {
      EXPECT_EQ(raw, kSmartRawMissing) << c.what;
      EXPECT_EQ(narrowed, kSmartRawMissing) << c.what;
    }
  }
}

TEST(SmartWalk, PickersShareTheWalk) {
  // Attribute 5 behind a falling id is invisible to every picker.
  for (const auto& [ids, visible] : std::vector<std::pair<std::vector<BYTE>, bool>>{{{1, 5}, true}, {{9, 5}, false}}) {
    auto reply = Table(ids);
    // Entry 1 starts at 18 + 12 = 30, so one buffer serves both as a data reply (current at 33)
    // and as a threshold reply (threshold at 31).
    reply[18 + 12 + 3] = 100;  // current of the second entry
    reply[18 + 12 + 1] = 36;   // its threshold, were this a threshold reply
    DWORD current = 0, threshold = 0;
    std::uint64_t raw = 0, narrowed = 0;
    EXPECT_EQ(GetSmart05Current(View(reply), current), visible ? 1 : 0);
    EXPECT_EQ(current, visible ? 100u : kSmartValueMissing);
    EXPECT_EQ(GetSmart05Threshold(View(reply), threshold), visible ? 1 : 0);
    EXPECT_EQ(threshold, visible ? 36u : kSmartValueMissing);
    EXPECT_EQ(GetSmartRaw(View(reply), 5, L"ST", raw, narrowed), visible ? 1 : 0);
  }
}

TEST(SmartRaw, WidthAndNarrowingFollowTheModel) {
  struct Case {
    std::wstring model;
    DWORD id;
    std::array<BYTE, 7> bytes;
    std::uint64_t whole;
    std::uint64_t narrowed;
  };
  // Read little-endian, these seven bytes give 0x03020140302010; the models without a leading "ST"
  // take only six of them, 0x020140302010.
  const std::array<BYTE, 7> b = {0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03};
  // For a model starting with "ST", the narrowing depends on the id: 1 keeps raw bytes 4 to 6 (01
  // 02 03 gives 0x030201), 7 keeps bytes 4 and 5, 194 keeps bytes 0 and 1, 5, 9, 198 and 199 keep
  // the low four bytes, and 3 keeps the whole value. Other models narrow 194 to its low byte, so
  // 0x3A00140024 gives 0x24.
  const std::vector<Case> cases = {
      {L"HDX 4000-EF", 194, {0x24, 0x00, 0x14, 0x00, 0x3A, 0x00, 0x77}, 0x3A00140024, 0x24},
      {L"ST2000AB001", 1, b, 0x03020140302010, 0x030201},
      {L"ST2000AB001", 7, b, 0x03020140302010, 0x0201},
      {L"ST2000AB001", 194, b, 0x03020140302010, 0x2010},
      {L"ST2000AB001", 9, b, 0x03020140302010, 0x40302010},
      {L"ST2000AB001", 5, b, 0x03020140302010, 0x40302010},
      {L"ST2000AB001", 199, b, 0x03020140302010, 0x40302010},
      {L"ST2000AB001", 3, b, 0x03020140302010, 0x03020140302010},
      {L"ST", 198, b, 0x03020140302010, 0x40302010},
      {L"HST4000", 1, b, 0x020140302010, 0x020140302010},  // "ST" only after the first character
      {L"st4000", 194, b, 0x020140302010, 0x10},           // case matters
      {L"", 194, b, 0x020140302010, 0x10},
      {L"", 5, b, 0x020140302010, 0x020140302010},
  };
  for (const auto& c : cases) {
    const auto reply = Reply({{0, static_cast<BYTE>(c.id), c.bytes}});
    std::uint64_t whole = 0, narrowed = 0;
    const std::string label = std::string(c.model.begin(), c.model.end()) + " id " + std::to_string(c.id);
    ASSERT_EQ(GetSmartRaw(View(reply), c.id, c.model, whole, narrowed), 1) << label;
    EXPECT_EQ(whole, c.whole) << label;
    EXPECT_EQ(narrowed, c.narrowed) << label;
    std::uint64_t direct = 0;
    // NarrowSmartRaw is also checked alone on the whole value; in these rows its result is 1
    // exactly where narrowing changed the value.
    EXPECT_EQ(NarrowSmartRaw(c.model, c.id, c.whole, direct), c.narrowed != c.whole ? 1 : 0) << label;
    EXPECT_EQ(direct, c.narrowed) << label;
  }
}

TEST(SmartRaw, RuleThatKeepsTheWholeLowWordStillReportsItApplied) {
  std::uint64_t narrowed = 0;
  // For an "ST" model and id 5, the low-word rule applies to 0x1234, so the call returns 1 even
  // though the value is unchanged.
  EXPECT_EQ(NarrowSmartRaw(L"ST1000", 5, 0x1234, narrowed), 1);
  EXPECT_EQ(narrowed, 0x1234u);
  EXPECT_EQ(NarrowSmartRaw(L"ST1000", 10, 0xFFFFFFFFFFFFFFFF, narrowed), 0);
  EXPECT_EQ(narrowed, 0xFFFFFFFFFFFFFFFF);
}

TEST(SmartRaw, LastEntryReadsOnlyBytesInsideTheBuffer) {
  // Position 522: id 522, threshold 523, current 525, raw bytes 527 and 528; entry bytes 7 to 11
  // would lie past the buffer and count as 0.
  const auto reply = Reply({{kEntries - 1, 5, {0xCD, 0xAB, 0x11, 0x22, 0x33, 0x44, 0x55}, 97, 36}});
  ASSERT_EQ(reply.size(), 529u);
  for (const wchar_t* model : {L"ST2000AB001", L"HDX 4000-EF"}) {
    std::uint64_t whole = 0, narrowed = 0;
    ASSERT_EQ(GetSmartRaw(View(reply), 5, model, whole, narrowed), 1);
    // Under either width, bytes past 528 count as 0, so the whole value is 0xABCD, from bytes 527
    // and 528.
    EXPECT_EQ(whole, 0xABCDu);
  }
  DWORD current = 0, threshold = 0;
  EXPECT_EQ(GetSmart05Current(View(reply), current), 1);
  EXPECT_EQ(current, 97u);
  EXPECT_EQ(GetSmart05Threshold(View(reply), threshold), 1);
  EXPECT_EQ(threshold, 36u);
}

// ---- ReadSmart ----------------------------------------------------------------------------------

class MockDiskAccess : public disks::DiskAccess {
 public:
  MOCK_METHOD(std::vector<disks::DiskDrive>, disk_drives, (), (override));
  MOCK_METHOD(DWORD, open, (std::wstring_view, std::unique_ptr<disks::DiskDevice>&), (override));
};

// Records the command it is sent and answers with a chosen error.
class RecordingDisk : public disks::DiskDevice {
 public:
  // The command and reply size are written into the test's own variables, which must outlive the
  // device.
  RecordingDisk(std::vector<BYTE>& command, std::size_t& reply_size, DWORD answer)
      : command_(command), reply_size_(reply_size), answer_(answer) {}
  DWORD io_control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD& returned) override {
    EXPECT_EQ(code, disks::kSmartRcvDriveData);
    command_.assign(in.begin(), in.end());
    reply_size_ = out.size();
    // Every output byte must already be 0 when the command is sent, so ReadSmart must zero the
    // reply first.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](BYTE b) { return b == 0; })) << "zeroed before the command";
    returned = 0;
    return answer_;
  }

 private:
  std::vector<BYTE>& command_;
  std::size_t& reply_size_;
  DWORD answer_;
};

constexpr DWORD kUntouched = 0xC0FFEE;

TEST(ReadSmart, OtherFeaturesOpenNothing) {
  MockDiskAccess mock;
  disks::ScopedDiskAccess use(mock);
  EXPECT_CALL(mock, open(_, _)).Times(0);
  // None of these features is read, so ReadSmart returns 0 without opening a disk and leaves both
  // the error and the 0xEE-filled reply as they were.
  for (BYTE feature : {BYTE{0xB0}, BYTE{0x00}, BYTE{0xD2}, BYTE{0xDA}}) {
    std::vector<BYTE> reply(kSmartBufferSize, 0xEE);
    DWORD error = kUntouched;
    EXPECT_EQ(ReadSmart(L"\\\\?\\PHYSICALDRIVE0", feature, SmartBuffer(reply.data(), kSmartBufferSize), error), 0);
    EXPECT_EQ(error, kUntouched);
    EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [](BYTE b) { return b == 0xEE; }));
  }
}

TEST(ReadSmart, SendsTheSmartCommandBlock) {
  MockDiskAccess mock;
  disks::ScopedDiskAccess use(mock);
  std::vector<BYTE> command;
  std::size_t reply_size = 0;
  EXPECT_CALL(mock, open(std::wstring_view(L"\\\\?\\PHYSICALDRIVE3"), _))
      .WillOnce([&](std::wstring_view, std::unique_ptr<disks::DiskDevice>& out) {
        out = std::make_unique<RecordingDisk>(command, reply_size, platform::kErrorSuccess);
        return platform::kErrorSuccess;
      });
  std::array<BYTE, kSmartBufferSize> reply;
  reply.fill(0xEE);
  DWORD error = kUntouched;
  EXPECT_EQ(ReadSmart(L"\\\\?\\PHYSICALDRIVE3", disks::kSmartReadThresholds, reply, error), 1);
  EXPECT_EQ(error, kUntouched);
  EXPECT_EQ(reply_size, 529u);
  // The expected 33-byte block for a threshold read; every byte not set below is 0.
  std::vector<BYTE> expected(33, 0);
  expected[0] = 33;    // buffer size
  expected[4] = 0xD1;  // features
  expected[7] = 0x4F;  // cylinder low
  expected[8] = 0xC2;  // cylinder high
  expected[10] = 0xB0; // command
  EXPECT_EQ(command, expected);
}

TEST(ReadSmart, FailuresGiveTheSystemErrorCode) {
  struct Case {
    const char* what;
    DWORD open_error;
    DWORD command_error;
    BYTE buffer_after;  // every byte of the reply afterwards
  };
  // An open failure leaves the reply untouched, while a command failure leaves it zeroed because
  // the zeroing comes before the command.
  const std::vector<Case> cases = {
      {"missing disk: untouched", platform::kErrorFileNotFound, platform::kErrorSuccess, 0xEE},
      {"no access: untouched", platform::kErrorAccessDenied, platform::kErrorSuccess, 0xEE},
      {"command fails: zeroed", platform::kErrorSuccess, platform::kErrorNotReady, 0x00},
      {"no SMART support: zeroed", platform::kErrorSuccess, platform::kErrorInvalidFunction, 0x00},
  };
  for (const auto& c : cases) {
    MockDiskAccess mock;
    disks::ScopedDiskAccess use(mock);
    std::vector<BYTE> command;
    std::size_t reply_size = 0;
    EXPECT_CALL(mock, open(_, _)).WillOnce([&](std::wstring_view, std::unique_ptr<disks::DiskDevice>& out) {
      if (c.open_error == platform::kErrorSuccess) out = std::make_unique<RecordingDisk>(command, reply_size, c.command_error);
      return c.open_error;
    });
    std::vector<BYTE> reply(kSmartBufferSize, 0xEE);
    DWORD error = kUntouched;
    EXPECT_EQ(ReadSmart(L"\\\\?\\PHYSICALDRIVE1", disks::kSmartReadData, SmartBuffer(reply.data(), kSmartBufferSize), error), 0)
        << c.what;
    EXPECT_EQ(error, c.open_error != platform::kErrorSuccess ? c.open_error : c.command_error) << c.what;
    EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [&](BYTE b) { return b == c.buffer_after; })) << c.what;
  }
}

TEST(ReadSmart, SimulatedDisksEndToEnd) {
  testing_support::TempMachine machine;
  disks::SimulatedDisk disk;
  disk.drive = 2;
  disk.scsi_port = 1;
  disk.scsi_target_id = 2;
  disk.model = L"ST2000AB001";
  // Of these attributes, 5 must yield current 100 and threshold 10, and 194 and 197 must yield
  // narrowed raw values 0x24 and 2; 198 is absent.
  disk.attributes = {{1, 0x0F, 117, 99, 0x03020140302010, 6},
                     {5, 0x33, 100, 100, 8, 10},
                     {194, 0x22, 36, 52, 0x3A00140024, 0},
                     {197, 0x12, 100, 100, 2, 0}};
  ASSERT_EQ(disks::save_simulated_disk(disk), platform::kErrorSuccess);
  disks::SimulatedDisk failing = disk;
  failing.drive = 3;
  failing.smart_fails = true;
  ASSERT_EQ(disks::save_simulated_disk(failing), platform::kErrorSuccess);

  std::array<BYTE, kSmartBufferSize> data, thresholds;
  DWORD error = kUntouched;
  ASSERT_EQ(ReadSmart(L"\\\\?\\PHYSICALDRIVE2", disks::kSmartReadData, data, error), 1);
  ASSERT_EQ(ReadSmart(L"\\\\?\\PHYSICALDRIVE2", disks::kSmartReadThresholds, thresholds, error), 1);
  EXPECT_EQ(error, kUntouched);
  const auto sector = disks::smart_data_sector(disk);
  // The simulated data sector lands at byte 16 of the reply, so its entries begin 2 bytes into the
  // sector, at offset 18.
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), data.begin() + 16));

  DWORD current = 0, threshold = 0;
  std::uint64_t raw = 0, narrowed = 0;
  EXPECT_EQ(GetSmart05Current(data, current), 1);
  EXPECT_EQ(current, 100u);
  EXPECT_EQ(GetSmart05Threshold(thresholds, threshold), 1);
  EXPECT_EQ(threshold, 10u);
  EXPECT_EQ(GetSmartRaw(data, 194, disk.model, raw, narrowed), 1);
  EXPECT_EQ(narrowed, 0x24u);
  EXPECT_EQ(GetSmartRaw(data, 197, disk.model, raw, narrowed), 1);
  EXPECT_EQ(narrowed, 2u);
  EXPECT_EQ(GetSmartRaw(data, 198, disk.model, raw, narrowed), 0);

  data.fill(0xEE);
  // Drive 7 was never saved, so open fails with file-not-found and the 0xEE fill stays; drive 3's
  // failing command leaves zeros.
  EXPECT_EQ(ReadSmart(L"\\\\?\\PHYSICALDRIVE7", disks::kSmartReadData, data, error), 0);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](BYTE b) { return b == 0xEE; }));
  EXPECT_EQ(ReadSmart(L"\\\\?\\PHYSICALDRIVE3", disks::kSmartReadData, data, error), 0);
  EXPECT_EQ(error, disks::kSmartFailsError);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](BYTE b) { return b == 0; }));
}

}  // namespace
