#pragma once
// SMART reader: one SMART command to a physical disk into a caller's 529-byte reply buffer, and the
// pickers that take single values out of such a reply (attribute data or thresholds).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/disks.h"
#include "platform/types.h"

// The reply: driver header in bytes 0 to 15, the 512-byte SMART sector from byte 16, one byte more.
inline constexpr std::size_t kSmartBufferSize = platform::disks::kSmartReplySize;
static_assert(kSmartBufferSize == 529);

using SmartBuffer = std::span<platform::BYTE, kSmartBufferSize>;
using ConstSmartBuffer = std::span<const platform::BYTE, kSmartBufferSize>;

inline constexpr platform::DWORD kSmartValueMissing = 0xFFFFFFFF;
inline constexpr std::uint64_t kSmartRawMissing = 0xFFFFFFFFFFFFFFFF;

// Sends SMART READ DATA (0xD0) or READ THRESHOLDS (0xD1) to `devicePath` ("\\?\PHYSICALDRIVEn").
// 1 when the driver answered; 0 otherwise, with `errorCode` set when the open or the command failed.
// A failed open leaves `buffer` untouched; once the disk is open the buffer is zeroed before the command.
int ReadSmart(const std::wstring& devicePath, platform::BYTE feature, SmartBuffer buffer, platform::DWORD& errorCode);

// Attribute `attributeId` of a READ DATA reply: 1 with its whole raw value (56 bits for "ST" models,
// else 48) and the narrowed one, or 0 with both all bits set.
int GetSmartRaw(ConstSmartBuffer buffer, platform::DWORD attributeId, const std::wstring& model, std::uint64_t& raw,
                std::uint64_t& narrowed);

// The part of `raw` that carries the attribute's count for this model: 1 when a rule applied, 0 when
// `narrowed` is `raw` unchanged.
int NarrowSmartRaw(const std::wstring& model, platform::DWORD attributeId, std::uint64_t raw, std::uint64_t& narrowed);

// Attribute 5's current value from a READ DATA reply, its threshold from a READ THRESHOLDS reply:
// 1 with the value, or 0 with 0xFFFFFFFF.
int GetSmart05Current(ConstSmartBuffer buffer, platform::DWORD& current);
int GetSmart05Threshold(ConstSmartBuffer buffer, platform::DWORD& threshold);
