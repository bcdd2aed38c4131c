/*
 * Fixed-width aliases give DWORD, WORD and BYTE exactly 32, 16 and 8 bits on every build, so codes
 * and timeouts compare and wrap the same everywhere. The constants are inline constexpr, so every
 * translation unit shares one definition.
 */
#pragma once
// Basic value types and result codes shared by every platform module and the suite.

#include <cstdint>

namespace platform {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;

// Serves as the no-limit timeout: deadline_after maps it to kNoDeadline, sleep_ms with it never
// returns, and it has the same bit pattern as kWaitFailed.
inline constexpr DWORD kInfinite = 0xFFFFFFFF;

// System error codes, with the numbers the suite expects.
inline constexpr DWORD kErrorSuccess = 0;
inline constexpr DWORD kErrorInvalidFunction = 1;
inline constexpr DWORD kErrorFileNotFound = 2;
inline constexpr DWORD kErrorPathNotFound = 3;
inline constexpr DWORD kErrorAccessDenied = 5;
inline constexpr DWORD kErrorInvalidHandle = 6;
inline constexpr DWORD kErrorNotEnoughMemory = 8;
inline constexpr DWORD kErrorOutOfMemory = 14;
inline constexpr DWORD kErrorNotReady = 21;
inline constexpr DWORD kErrorGenFailure = 31;
inline constexpr DWORD kErrorHandleEof = 38;
inline constexpr DWORD kErrorNotSupported = 50;
inline constexpr DWORD kErrorInvalidParameter = 87;
inline constexpr DWORD kErrorInsufficientBuffer = 122;
inline constexpr DWORD kErrorInvalidName = 123;
inline constexpr DWORD kErrorModNotFound = 126;
inline constexpr DWORD kErrorProcNotFound = 127;
inline constexpr DWORD kErrorBadPathname = 161;
inline constexpr DWORD kErrorAlreadyExists = 183;
inline constexpr DWORD kErrorMoreData = 234;
// Equal to kStillActive, so a bare 259 is read by its context: an exit code or an error code.
inline constexpr DWORD kErrorNoMoreItems = 259;
inline constexpr DWORD kErrorServiceRequestTimeout = 1053;
inline constexpr DWORD kErrorServiceNoThread = 1054;
inline constexpr DWORD kErrorServiceAlreadyRunning = 1056;
inline constexpr DWORD kErrorInvalidServiceAccount = 1057;
inline constexpr DWORD kErrorServiceDisabled = 1058;
inline constexpr DWORD kErrorServiceDoesNotExist = 1060;
inline constexpr DWORD kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr DWORD kErrorServiceNotActive = 1062;
inline constexpr DWORD kErrorFailedServiceControllerConnect = 1063;
inline constexpr DWORD kErrorServiceMarkedForDelete = 1072;
inline constexpr DWORD kErrorServiceExists = 1073;
// Listed out of numeric order; only the value counts, so the list carries no ordering rule.
inline constexpr DWORD kErrorInvalidServiceControl = 1052;
inline constexpr DWORD kErrorKeyDeleted = 1018;
inline constexpr DWORD kErrorFileCorrupt = 1392;

}  // namespace platform
