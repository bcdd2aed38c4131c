// Arbitrary replies through the SMART attribute walk and every picker. The reply is an exactly-sized
// heap block, so AddressSanitizer reports any read past the caller's 529 bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "led_service/smart_reader.h"

using platform::BYTE;
using platform::DWORD;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void check_raw(ConstSmartBuffer buffer, DWORD wanted, const std::wstring& model, unsigned raw_bits) {
  std::uint64_t raw = 0;
  std::uint64_t narrowed = 0;
  if (!GetSmartRaw(buffer, wanted, model, raw, narrowed)) {
    check(raw == kSmartRawMissing && narrowed == kSmartRawMissing);
    return;
  }
  check(wanted >= 1 && wanted <= 250);
  check(raw >> raw_bits == 0);
  check(narrowed == raw || narrowed <= 0xFFFFFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<BYTE> reply(kSmartBufferSize);
  std::copy_n(data, std::min(size, kSmartBufferSize), reply.begin());
  const ConstSmartBuffer buffer(reply.data(), kSmartBufferSize);

  // Two bytes past the reply choose the wanted id (beyond 255 too); without them, the temperature.
  DWORD wanted = 194;
  if (size >= kSmartBufferSize + 2) wanted = data[kSmartBufferSize] | DWORD{data[kSmartBufferSize + 1]} << 8;
  check_raw(buffer, wanted, L"ST2000AB001", 56);
  check_raw(buffer, wanted, L"HDX 4000-EF", 48);
  check_raw(buffer, wanted, L"", 48);

  DWORD current = 0;
  DWORD threshold = 0;
  const int has_current = GetSmart05Current(buffer, current);
  const int has_threshold = GetSmart05Threshold(buffer, threshold);
  check(has_current ? current <= 0xFF : current == kSmartValueMissing);
  check(has_threshold ? threshold <= 0xFF : threshold == kSmartValueMissing);
  // All pickers share one walk: attribute 5 is found by each of them or by none.
  std::uint64_t raw = 0;
  std::uint64_t narrowed = 0;
  check(has_current == has_threshold && has_current == GetSmartRaw(buffer, 5, L"ST", raw, narrowed));
  return 0;
}
