// The platform seam on Windows: names arrive in UTF-16 and are written in
// their ANSI form, files are HANDLEs opened by the exact UTF-16 name, and
// there is no text-mode translation. Where Wine cannot show what Windows
// does, the code follows Microsoft's documentation and says so. Five
// sections, each headed by its rule: handles and the start of a run; names
// and code pages; opening files; standard input, console and pipes;
// appending under the lock.

#include "platform_windows.h"

// Without it, the Windows SDK's windows.h defines min and max as macros
// (MinGW-w64's C++ headers define it already).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace platform {

// ---- Handles and the start of a run -------------------------------------------------
// A Handle holds a HANDLE. A failed open gives INVALID_HANDLE_VALUE, and
// GetStdHandle null for a standard handle a process does not have: both are
// kNoHandle.
//
// Windows has no signals that a failed write raises, but a name on an empty
// removable drive can raise the critical-error dialog, which waits for a
// click. SetErrorMode: "Best practice is that all applications call the
// process-wide SetErrorMode function with a parameter of
// SEM_FAILCRITICALERRORS at startup." The modes a parent set are kept.

static Handle from_win32(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? kNoHandle
                                                             : reinterpret_cast<Handle>(handle);
}

static HANDLE to_win32(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

void fail_calls_not_the_run() { SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS); }

void close(Handle handle) { CloseHandle(to_win32(handle)); }

// ---- Names and code pages -----------------------------------------------------------
// A name opens its file by its exact UTF-16 form, and the list writes its
// ANSI form, in the code page GetACP gives. Arguments arrive in UTF-16, and
// so does a console's text, handed on to word reading as UTF-8 (Standard
// input, console and pipes); bytes from a pipe or a file are taken as ANSI.
// No step makes a look-alike: in the ANSI form a character the code page
// cannot hold exactly becomes "?", never a best-fit stand-in, which would
// turn "a＼b" into "a\b" in the list; and ANSI bytes that are no character of
// the code page name no file, for a stand-in character would open a
// look-alike of the name the list records.

// WideCharToMultiByte documents that for CP_UTF8 the flags must be 0 or
// WC_ERR_INVALID_CHARS and the default character null, and that the call
// fails otherwise (ERROR_INVALID_FLAGS, ERROR_INVALID_PARAMETER); Wine
// accepts both, so only the step's table, and Wine's trace of the call,
// show it. UTF-8 holds every character anyway. Of the code pages it lists
// as taking no flags at all (50220 to 50229, 57002 to 57011, 65000, 42),
// and of 54936, none is an ANSI code page, which is all GetACP gives.
// MultiByteToWideChar documents MB_ERR_INVALID_CHARS as allowed for UTF-8
// and 54936 (as the only flag) and for every code page but those same ones:
// its flags do not depend on the ANSI code page.
CodePageFlags code_page_flags(unsigned code_page) {
  if (code_page == CP_UTF8) return {0, nullptr, MB_ERR_INVALID_CHARS};
  return {WC_NO_BEST_FIT_CHARS, "?", MB_ERR_INVALID_CHARS};
}

// The ANSI form of a UTF-16 name, in `name.field`. False if it is longer
// than the field.
static bool make_ansi_form(const wchar_t* wide, Name& name) {
  UINT code_page = GetACP();
  CodePageFlags flags = code_page_flags(code_page);
  int size = WideCharToMultiByte(code_page, flags.to_ansi, wide, -1, name.field, sizeof name.field,
                                 flags.default_character, nullptr);
  if (size <= 0) return false;
  name.text = name.field;
  name.length = static_cast<std::size_t>(size) - 1;
  name.wide = wide;
  return true;
}

bool name_argument(const ArgumentChar* argument, Name& name) {
  return make_ansi_form(argument, name);
}

static constexpr int kWideFieldUnits = static_cast<int>(sizeof(Name::wide_field) / sizeof(wchar_t));

bool name_text(const char* text, Name& name) {
  name.text = text;
  name.length = std::strlen(text);
  name.wide = name.wide_field;
  if (name.length > kNameCapacity) return false;
  // Without MB_ERR_INVALID_CHARS, MultiByteToWideChar documents that it puts
  // a character in place of bytes that are none.
  UINT code_page = GetACP();
  return MultiByteToWideChar(code_page, code_page_flags(code_page).to_wide, text, -1,
                             name.wide_field, kWideFieldUnits) > 0;
}

std::size_t typed_name_capacity(const Input& from) {
  return from.console ? kTypedNameCapacity : kNameCapacity;
}

bool name_typed(const Input& from, const char* typed, Name& name) {
  if (!from.console) return name_text(typed, name);
  // A console's word arrives as UTF-8 and opens by its exact UTF-16 form.
  // console_utf8 made that UTF-8, so it holds no invalid bytes (flags 0).
  // Every character takes at least one byte of the ANSI form and at most two
  // UTF-16 units, so a name too long for wide_field is too long anyway.
  if (MultiByteToWideChar(CP_UTF8, 0, typed, -1, name.wide_field, kWideFieldUnits) <= 0) {
    return false;
  }
  return make_ansi_form(name.wide_field, name);
}

std::size_t character_size(const char* text) {
  return IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(*text)) && text[1] != '\0' ? 2 : 1;
}

// ---- Opening files ------------------------------------------------------------------
// A file is opened sharing reading, writing and deleting, so that the run
// keeps no other program out, by the path that path_to_open makes of its
// name after Naming Files, Paths, and Namespaces (NFPN below);
// windows_path_rules.cpp holds the steps of it that make no Windows call.
//
// The path limit. Maximum Path Length Limitation documents that a path is
// limited to MAX_PATH, 260 units with its null, unless it is given in the
// \\?\ form, and that a relative path is limited to MAX_PATH together with
// the current folder; Wine enforces neither limit. A name whose full path
// reaches 248 units, the lower limit that CreateDirectoryW documents, is
// opened by that full path in the \\?\ form. GetFullPathNameW makes it, doing
// first what the plain form gets done for it and the \\?\ form skips: "/"
// becomes "\", "." and ".." go, and so do a trailing dot or space. A name
// already in the \\?\ form or the NT form \??\ is opened as it is: a prefix
// in front of either would name nothing.
//
// Reserved device names. NFPN lists CON, PRN, AUX, NUL, COM1 to COM9, LPT1
// to LPT9, and COM and LPT with the superscript digits ¹ ² ³ (some of its
// revisions COM0 and LPT0 too), and says "NUL.txt and NUL.tar.gz are both
// equivalent to NUL": such a name is the device in any folder, with an
// extension or without. The page on RtlIsDosDeviceName_U names CONIN$ and
// CONOUT$, the console's input and output, among them too. GetFullPathNameW
// then gives the device, \\.\aux for C:\links\aux.url (\\.\CONIN$ for
// conin$.url), and so (measured under Wine, which does as Windows 10 here)
// for "aux .url" with a space before the dot and for "aux.url." with the
// trailing dot the plain form drops. The tool opens such a file as the
// file on every Windows, by the \\?\ form of its full path: such files come
// out of zips, git and file servers. Which names are devices is left to
// GetFullPathNameW, which knows its own Windows's list. A last component that
// is the device name alone, with nothing after it but dots, spaces and at
// most one colon (CON, nul, "com1 . ", COM1:), is opened as typed, and is
// whatever that Windows makes of it: the device, as the page says, where
// reading CON waits for the keyboard. File path formats on Windows systems
// says that before Windows 11 a name that begins with a device name (CON.TXT)
// is always the device, and that this no longer holds on Windows 11: where
// GetFullPathNameW gives such a name as a file, the seam opens it as any
// other name. Any other text after the device name (aux.url, "nul:x",
// "com1.url:") makes the name a file's: MS-FSCC's Pathname makes "com1.url:"
// a stream of com1.url whose name is empty, which it allows only with a
// stream type after it, so that such a name names nothing.

static constexpr DWORD kLegacyPathLimit = 248;

// Wine gives the device in the case it was typed in, and no page says that
// Windows does: the text is compared in any case, as the system's upper-case
// table has it (CompareStringOrdinal).
bool is_device_alone(const wchar_t* last, const wchar_t* device) {
  std::size_t length = device_name_units(last);
  std::size_t units = device_name_units(device);
  return length == units && CompareStringOrdinal(last, static_cast<int>(length), device,
                                                 static_cast<int>(units), TRUE) == CSTR_EQUAL;
}

// The full path of the file that `name` names, whose last component `last`
// GetFullPathNameW takes for a device, at full_path_room(room): its length,
// 0 if it cannot be made. With the marker in front of `last`, GetFullPathNameW
// gives the file's full path with all the normalising of the plain form
// ("/", "." and ".." in the folders, the component's trailing dots and
// spaces), and the marker is taken out again.
static DWORD file_path(const wchar_t* name, const wchar_t* last, LongPath& room) {
  const wchar_t* marked = put_marker(name, last, room);
  if (marked == nullptr) return 0;
  wchar_t* full = full_path_room(room);
  DWORD size = GetFullPathNameW(marked, kLongPathUnits + 1, full, nullptr);
  if (size == 0 || size > kLongPathUnits) return 0;
  return static_cast<DWORD>(take_out_marker(full, size));
}

// What opens `name`: the name itself, or where its full path reaches the
// limit or is a device's, that path in the \\?\ form, made in `room`.
const wchar_t* path_to_open(const wchar_t* name, LongPath& room) {
  if (is_long_or_nt_form(name)) return name;
  wchar_t* full = full_path_room(room);
  DWORD size = GetFullPathNameW(name, kLongPathUnits + 1, full, nullptr);
  if (size == 0 || size > kLongPathUnits) return name;
  if (is_device(full)) {
    // The device name alone is what GetFullPathNameW gave after \\.\ ; so
    // is a \\.\ name of one component, which it takes for no device.
    const wchar_t* last = last_component(name);
    if (is_device_alone(last, full + 4)) return name;
    // Its plain full path would be the device again. Every name the tool
    // holds fits room.marked.
    size = file_path(name, last, room);
    if (size == 0) return name;
  } else if (size < kLegacyPathLimit) {
    return name;
  }
  const wchar_t* path = long_form(full);
  return path != nullptr ? path : name;
}

static constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Input open_for_reading(const Name& name) {
  LongPath room;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, which is
  // what is wanted: a folder yields no link.
  Input input;
  input.handle =
      from_win32(CreateFileW(path_to_open(name.wide, room), GENERIC_READ, kShareEverything, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return input;
}

// Where the user may append to the list but not read it (ERROR_ACCESS_DENIED),
// or another program holds it open sharing writing but not reading
// (ERROR_SHARING_VIOLATION). Wine cannot show the first: CreateFileW asks
// for the right to read attributes with every handle ("File Security and
// Access Rights"), and Wine wants Unix read permission for that right, so a
// list that may be written but not read refuses both opens there.
static bool append_only_after(unsigned long error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

Output open_for_appending(const Name& name) {
  LongPath room;
  const wchar_t* path = path_to_open(name.wide, room);
  // The read access is there for LockFileEx alone (Appending under the lock).
  HANDLE file = CreateFileW(path, GENERIC_READ | FILE_APPEND_DATA, kShareEverything, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && append_only_after(GetLastError())) {
    file = CreateFileW(path, FILE_APPEND_DATA, kShareEverything, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  Output output;
  output.handle = from_win32(file);
  return output;
}

// ---- Standard input, console and pipes ----------------------------------------------
// Standard input is read by ReadFile on its raw handle, which bypasses the C
// runtime's text mode entirely; but a console hands over bytes in its own
// OEM code page, not the ANSI one names are opened and written in, so a
// console is read by ReadConsoleW as UTF-16 and handed on as UTF-8. Word
// reading's bytes (the whitespace, CR and 0x1A) are ASCII, which UTF-8 keeps
// apart from every other character. A file on standard input is set back to
// just past the last byte used, as POSIX asks of a utility that stops reading
// a seekable input early; a pipe or a console cannot be.

Input standard_input() {
  Input input;
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  input.handle = from_win32(handle);
  DWORD mode = 0;
  input.console = GetConsoleMode(handle, &mode) != 0;
  input.seekable = !input.console && GetFileType(handle) == FILE_TYPE_DISK;
  return input;
}

// For CP_UTF8 Windows documents that the default character and its flag
// must be null. Without WC_ERR_INVALID_CHARS a half of a surrogate pair
// with no other half becomes U+FFFD, as the documentation says; the call
// does not fail.
static bool append_utf8(const wchar_t* units, std::size_t count, char* out, std::size_t capacity,
                        std::size_t& size) {
  if (count == 0) return true;
  int made = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(count), out + size,
                                 static_cast<int>(capacity - size), nullptr, nullptr);
  if (made <= 0) return false;
  size += static_cast<std::size_t>(made);
  return true;
}

std::ptrdiff_t console_utf8(wchar_t& held, const wchar_t* units, std::size_t count, char* out,
                            std::size_t capacity) {
  std::size_t size = 0;
  if (held != 0) {
    wchar_t pair[2] = {held, count != 0 ? units[0] : L'\0'};
    std::size_t low = count != 0 && IS_LOW_SURROGATE(units[0]) ? 1 : 0;
    held = 0;
    // Without its low half, the high one alone becomes U+FFFD.
    if (!append_utf8(pair, 1 + low, out, capacity, size)) return -1;
    units += low;
    count -= low;
  }
  if (count != 0 && IS_HIGH_SURROGATE(units[count - 1])) held = units[--count];
  if (!append_utf8(units, count, out, capacity, size)) return -1;
  return static_cast<std::ptrdiff_t>(size);
}

std::ptrdiff_t read_outcome(bool console, bool succeeded, unsigned long count,
                            unsigned long error) {
  if (console) {
    // With processed input, Ctrl+C is a signal and never a character
    // (SetConsoleMode, "CTRL+C and CTRL+BREAK Signals"). Where the run
    // ignores the signal, as one started in a new process group does
    // (SetConsoleCtrlHandler), Windows' console ends the read that Ctrl+C
    // interrupts: ReadConsoleW succeeds with no characters and leaves
    // ERROR_OPERATION_ABORTED, which ReadConsole's page does not say. That
    // is no end of the input: a word it cuts names no file. Wine's console
    // never ends a read so. Ctrl+Z and Enter give the character 0x1A and
    // then CR LF, as other keys give theirs, and 0x1A ends the input in the
    // tool's text-mode reading. A read of no characters and no error is the
    // end too: ReadFile gives that on a console where a line begins with
    // Ctrl+Z; no page says that ReadConsoleW ever does.
    if (!succeeded || (count == 0 && error == ERROR_OPERATION_ABORTED)) return -1;
    return static_cast<std::ptrdiff_t>(count);
  }
  // ReadFile documents that a message of a pipe read in message mode that is
  // longer than the read fails the call with ERROR_MORE_DATA, and that the
  // bytes read are valid: the rest of the message comes with the next read.
  if (succeeded || error == ERROR_MORE_DATA) return static_cast<std::ptrdiff_t>(count);
  // A pipe whose writer has gone reports its end as an error: ReadFile
  // documents ERROR_BROKEN_PIPE for an anonymous pipe whose write handle
  // has been closed, and a named pipe does the same. Any other failure, a
  // named pipe whose server disconnected (ERROR_PIPE_NOT_CONNECTED) among
  // them, loses what was not yet read: a read error.
  return error == ERROR_BROKEN_PIPE ? 0 : -1;
}

// A console read takes at most this many UTF-16 units: at 3 bytes of UTF-8
// each, with 4 for a pair that a held half completes, they fit the buffer.
static constexpr std::size_t kConsoleReadUnits = 1024;

static std::ptrdiff_t read_console(Input& input, char* buffer, std::size_t capacity) {
  wchar_t units[kConsoleReadUnits];
  DWORD room = static_cast<DWORD>(std::min(kConsoleReadUnits, capacity / 3 - 1));
  for (;;) {
    DWORD got = 0;
    // A successful read leaves the last error as it was.
    SetLastError(ERROR_SUCCESS);
    BOOL succeeded = ReadConsoleW(to_win32(input.handle), units, room, &got, nullptr);
    std::ptrdiff_t count = read_outcome(true, succeeded != 0, got, GetLastError());
    if (count < 0) return -1;
    std::ptrdiff_t size =
        console_utf8(input.held, units, static_cast<std::size_t>(count), buffer, capacity);
    // A read that gave only the high half of a pair is followed by one for
    // the low half.
    if (size != 0 || count == 0) return size;
  }
}

std::ptrdiff_t read_some(Input& input, char* buffer, std::size_t capacity) {
  if (input.console) return read_console(input, buffer, capacity);
  DWORD got = 0;
  BOOL succeeded =
      ReadFile(to_win32(input.handle), buffer, static_cast<DWORD>(capacity), &got, nullptr);
  return read_outcome(false, succeeded != 0, got, succeeded ? ERROR_SUCCESS : GetLastError());
}

void give_back(const Input& input, std::size_t count) {
  if (!input.seekable || count == 0) return;
  LARGE_INTEGER back;
  back.QuadPart = -static_cast<LONGLONG>(count);
  SetFilePointerEx(to_win32(input.handle), back, nullptr, FILE_CURRENT);
}

// ---- Appending under the lock -------------------------------------------------------
// The list is opened with FILE_APPEND_DATA and without FILE_WRITE_DATA, so
// that its handle can only add to the end, and each line is one WriteFile at
// the offset that stands for the end of the file. Windows documents that
// such a handle writes at the end of a local file whatever offset it is
// given, and that a write at that offset goes to the end too; Wine (and some
// network shares) place it at an end measured just before the write, so two
// runs could land on the same spot. So each write is made under an exclusive
// lock of one byte far past any data (kAppendLockHigh). Byte-range locks on
// Windows are mandatory: a read of a locked range by another program fails
// (ERROR_LOCK_VIOLATION), so the lock stays where no reader of the list ever
// looks. LockFileEx documents that it needs read or write access: the list
// is opened with read access for it, and where that is refused, without it,
// and then written without the lock.
//
// The lock is tried, not waited for: on this handle, not opened for
// overlapped I/O, LockFileEx without LOCKFILE_FAIL_IMMEDIATELY "waits until
// the lock is granted or an error occurs" (LockFileEx), however long another
// program holds the byte, and on an overlapped handle Wine 8 never grants
// such a lock while GetOverlappedResult reports success (measured). Between
// tries Sleep(1) lasts a tick of the system clock: about 15.6 ms on Windows
// (Sleep; GetTickCount64: "typically in the range of 10 milliseconds to 16
// milliseconds"; no finer from Windows 10 version 2004 on for a process that
// does not call timeBeginPeriod, as the tool does not: timeBeginPeriod), and
// about 1 ms under Wine (measured). A try succeeds only in a moment when
// nobody holds the lock, which a lock passed from one process to another
// always leaves under Wine (measured) and every try may miss on Windows. So
// the wait is counted in the time the list stands still, not in tries: other
// runs hold the byte one write at a time, and the list grows while they do;
// another program may hold it for as long as it likes and add nothing.
static constexpr ULONGLONG kStillListMilliseconds = 1000;

// Once the run has given up, a lock held for good would cost it that second
// again for every line. So a line whose lock is refused while the list is
// still the size this run left it waits only this long, and in full once the
// list changes meanwhile: the holder given up on may have let go, and a run
// of this tool taken the byte, which it holds for one write, whose line then
// lands within this time. At least two ticks of the Windows clock (30 ms),
// and room for a machine so busy that such a write comes late: under Wine on
// two loaded cores, with 30 ms, a writer 25 ms late was written beside 4
// times in 12 (measured). Sleep(1) leaves three tries in it on Windows, about
// fifty under Wine.
static constexpr ULONGLONG kBriefStillMilliseconds = 50;

// The list's size in bytes, or -1 if it cannot be had.
static std::int64_t size_of(HANDLE file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

// LockFileEx documents that the handle must have read or write access, and
// the one opened with append access alone has neither (see
// open_for_appending): a refusal for any reason but another's lock is no
// lock to wait for. With LOCKFILE_FAIL_IMMEDIATELY a lock that another
// holds fails at once with ERROR_LOCK_VIOLATION.
LockTry lock_outcome(bool locked, unsigned long error) {
  if (locked) return LockTry::kHad;
  return error == ERROR_LOCK_VIOLATION ? LockTry::kRefused : LockTry::kNotLockable;
}

// One try for the byte of `region`, without waiting.
static LockTry try_lock(HANDLE file, OVERLAPPED& region) {
  BOOL locked =
      LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region);
  return lock_outcome(locked != 0, locked ? ERROR_SUCCESS : GetLastError());
}

// Milliseconds from `since` to now on the performance counter, which counts
// `frequency` a second. The stillness is timed by it, not by GetTickCount64,
// which steps by a tick of the system clock (10 to 16 ms, its page says), so
// that 50 by it could be 35 in real time. QueryPerformanceCounter gives "a
// high resolution (<1us) time stamp"; it and QueryPerformanceFrequency never
// fail from Windows XP on, and the frequency "is fixed at system boot".
static ULONGLONG milliseconds_since(const LARGE_INTEGER& since, const LARGE_INTEGER& frequency) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<ULONGLONG>((now.QuadPart - since.QuadPart) * 1000 / frequency.QuadPart);
}

// Takes the lock, with one LockFileEx call where nobody holds it. A handle
// that cannot be locked at all writes without the lock at once. Otherwise
// the run waits until the list has stood still for kStillListMilliseconds,
// or kBriefStillMilliseconds where it is the size this run left it when it
// last gave up; kRefused then says that it gave up.
static LockTry lock_for_writing(Output& output, OVERLAPPED& region) {
  HANDLE file = to_win32(output.handle);
  LockTry tried = try_lock(file, region);
  if (tried != LockTry::kRefused) return tried;
  std::int64_t size = size_of(file);
  ULONGLONG still_for =
      size >= 0 && size == output.size_given_up ? kBriefStillMilliseconds : kStillListMilliseconds;
  LARGE_INTEGER frequency;
  LARGE_INTEGER still_since;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&still_since);
  for (;;) {
    Sleep(1);
    tried = try_lock(file, region);
    if (tried != LockTry::kRefused) return tried;
    std::int64_t now = size_of(file);
    if (now != size) {
      // Grown or cut: someone is at work on the list.
      size = now;
      still_for = kStillListMilliseconds;
      QueryPerformanceCounter(&still_since);
    } else if (milliseconds_since(still_since, frequency) >= still_for) {
      return LockTry::kRefused;
    }
  }
}

// Without the lock the write goes ahead all the same. Over a range another
// program has locked, Windows then fails it (LockFileEx: an exclusive lock
// denies other processes write access, a shared one every process), which
// drops the line and every later one, as any failed write does. Wine lets
// such a write through (measured): its ReadFile and WriteFile ignore
// byte-range locks.
bool append_once(Output& output, const char* data, std::size_t size) {
  HANDLE file = to_win32(output.handle);
  OVERLAPPED region = {};
  region.OffsetHigh = kAppendLockHigh;
  LockTry lock = lock_for_writing(output, region);
  OVERLAPPED end_of_file = {};
  end_of_file.Offset = kEndOfFileHalf;
  end_of_file.OffsetHigh = kEndOfFileHalf;
  DWORD written = 0;
  bool whole =
      WriteFile(file, data, static_cast<DWORD>(size), &written, &end_of_file) && written == size;
  if (lock == LockTry::kHad) {
    UnlockFileEx(file, 0, 1, 0, &region);
    output.size_given_up = -1;
  } else if (lock == LockTry::kRefused) {
    // The size this line left: the next line waits in full only if it has
    // changed.
    output.size_given_up = size_of(file);
  }
  return whole;
}

}  // namespace platform
