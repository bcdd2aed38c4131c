#pragma once
// Little-endian integers in byte buffers, the order every stored and exchanged format here uses.

#include <cstddef>
#include <cstdint>

namespace platform::byte_order {

// Writes the low `size` bytes (at most 8) of `value` at `out`, least significant first.
inline void store_le(unsigned char* out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reads `size` bytes (at most 8) at `in` as an unsigned little-endian number.
inline std::uint64_t load_le(const unsigned char* in, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | in[i];
  return value;
}

}  // namespace platform::byte_order
