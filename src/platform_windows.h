// The Windows seam's own names, beside platform_windows.cpp: what it shares
// with the Windows test helper (tests/windows/helper.cpp), which drives these
// steps directly, and with the native tests (tests/windows/native_tests.cpp),
// which lock the byte the lines are written under; no other file uses them.
// Each is told in its section of platform_windows.cpp.
#pragma once

#include <cstddef>

#include "platform.h"
#include "windows_path_rules.h"

namespace platform {

// Both halves of the offset that writes at the end of the file, whatever its
// size (WriteFile: Offset and OffsetHigh both 0xFFFFFFFF).
constexpr unsigned long kEndOfFileHalf = 0xFFFFFFFF;

// The high half of the offset of the byte, far past any data, that each line
// is written under a lock of (Appending under the lock).
constexpr unsigned long kAppendLockHigh = 0x7FFFFFFF;

// The path that opens `name` as the file it names, made in `room` where it is
// not the name itself (Opening files).
const wchar_t* path_to_open(const wchar_t* name, LongPath& room);

// Whether `last`, the last component of a name, is the device that
// GetFullPathNameW gave for the name as \\.\DEVICE alone: the same text in
// any case, once what may follow a device name is taken from each (Opening
// files).
bool is_device_alone(const wchar_t* last, const wchar_t* device);

// One console read's UTF-16 units as UTF-8, into `out` (at least 3 bytes for
// each unit, and 3 more). `held` is the high half of a surrogate pair that
// ended the read before: it goes in front, and a high half that ends these
// units is kept in its place. Gives the count of bytes; 0 if nothing is left
// to give (only a held half), -1 if the text cannot be converted.
std::ptrdiff_t console_utf8(wchar_t& held, const wchar_t* units, std::size_t count, char* out,
                            std::size_t capacity);

// What one read call gave, from what ReadConsoleW (`console`) or ReadFile
// returned (`succeeded`), the count it gave, and GetLastError() after it:
// that count (of UTF-16 units from a console), 0 at the end of the data, -1
// for a read error.
std::ptrdiff_t read_outcome(bool console, bool succeeded, unsigned long count, unsigned long error);

// What one try for the lock each write is made under gave: the lock, a
// refusal because another holds it (to wait for), or a refusal of any other
// kind, such as a handle that cannot be locked (to write without it at once).
enum class LockTry { kHad, kRefused, kNotLockable };

// The outcome of one LockFileEx call with LOCKFILE_FAIL_IMMEDIATELY, from
// whether it `locked` and GetLastError() after it (Appending under the lock).
LockTry lock_outcome(bool locked, unsigned long error);

}  // namespace platform
