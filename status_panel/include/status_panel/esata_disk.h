#pragma once
// The disk on the appliance's external eSATA port: whether one is attached and not yet prepared for
// removal, and the request to eject it. The disk is found among the disk-class devices by the
// location text its bus driver reports.

#include <string>

#include "platform/types.h"

// The bus variant the panel always passes.
inline constexpr int kEsataBusVariant = 3;

// Results of EjectEsataDisk.
inline constexpr int kEsataEjectSucceeded = 1;
inline constexpr int kEsataEjectListFailed = 2;  // the device list could not be made or read
inline constexpr int kEsataEjectNoDisk = 3;      // no disk with the location text
inline constexpr int kEsataEjectRefused = 8;     // a program or driver vetoed the request

// The bus variant selects the location text: 1 and 3 "Bus Number 1, Target Id 0, LUN 0", 2 "Bus
// Number 0, Target Id 0, LUN 0", any other none, so no device matches. Texts compare whole, case and
// blanks exact.

// 1 when a disk with the variant's location text is present and not held for eject, else 0; a
// matching disk whose status cannot be queried counts as present.
// `errorCode`, when given, gets 0 or the system error that stopped the listing; `friendlyName`,
// when given, the name of the last matching disk looked at (empty when it has none).
int IsEsataDiskPresent(int busVariant, platform::DWORD* errorCode = nullptr, std::wstring* friendlyName = nullptr);

// Asks the system to eject the first disk with the variant's location text, held for eject or not.
// `friendlyName` gets its name (empty when none was found or it has none); `errorCode`, when given,
// 0, or for kEsataEjectListFailed and kEsataEjectNoDisk the system error (ERROR_NO_MORE_ITEMS when
// nothing matched).
int EjectEsataDisk(int busVariant, std::wstring& friendlyName, platform::DWORD* errorCode = nullptr);
