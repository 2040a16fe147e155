#include "platform.h"

#ifdef _WIN32

// Without it, the Windows SDK's windows.h defines min and max as macros
// (MinGW-w64's C++ headers define it already).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>

// The MinGW runtime would otherwise expand wildcards in the arguments; the
// tool takes every argument as a file name, exactly as given.
extern "C" {
int _dowildcard = 0;
}

namespace platform {

static Handle from_win32(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? kNoHandle
                                                             : reinterpret_cast<Handle>(handle);
}

static HANDLE to_win32(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// Windows has no signals that a failed write raises.
void ignore_write_signals() {}

// The ANSI form of a UTF-16 name, in `name.field`: every character the ANSI
// code page cannot hold exactly becomes "?". No best-fit look-alikes: they
// would turn "a＼b" into "a\b" in the list. False if the form is longer than
// the field.
static bool make_ansi_form(const wchar_t* wide, Name& name) {
  UINT code_page = GetACP();
  // Windows fails the call for UTF-8 if given the flag or a default
  // character (Wine accepts both), and UTF-8 holds every character anyway.
  bool utf8 = code_page == CP_UTF8;
  int size = WideCharToMultiByte(code_page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, name.field,
                                 sizeof name.field, utf8 ? nullptr : "?", nullptr);
  if (size <= 0) return false;
  name.text = name.field;
  name.length = static_cast<std::size_t>(size) - 1;
  name.wide = wide;
  return true;
}

bool name_argument(ArgumentChar* argument, Name& name) { return make_ansi_form(argument, name); }

// Standard input when it is a console, which is read as UTF-16 (see
// read_console); nullptr while it is not known to be one.
static HANDLE console_input = nullptr;

bool name_typed(const char* typed, Name& name) {
  if (console_input == nullptr) {
    // From a pipe or a file the bytes are taken as they come, as ANSI.
    name.text = typed;
    name.length = std::strlen(typed);
    name.wide = nullptr;
    return name.length <= kNameCapacity;
  }
  // A console's word arrives as UTF-8 and opens by its exact UTF-16 form.
  // Every character takes at least one byte of the ANSI form and at most two
  // UTF-16 units, so a name too long for wide_field is too long anyway.
  if (MultiByteToWideChar(CP_UTF8, 0, typed, -1, name.wide_field,
                          static_cast<int>(sizeof name.wide_field / sizeof(wchar_t))) <= 0) {
    return false;
  }
  return make_ansi_form(name.wide_field, name);
}

std::size_t character_size(const char* text) {
  return IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(*text)) && text[1] != '\0' ? 2 : 1;
}

static constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Handle open_for_reading(const Name& name) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, which is
  // what is wanted: a folder yields no link.
  HANDLE file = name.wide != nullptr
                    ? CreateFileW(name.wide, GENERIC_READ, kShareEverything, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                    : CreateFileA(name.text, GENERIC_READ, kShareEverything, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return from_win32(file);
}

Handle open_for_appending(const char* name) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the handle can only add to the
  // end of the file. Read access is there for LockFileEx alone, which
  // documents that it needs read or write access (see append_once); where
  // the user may append but not read, the list is opened without it.
  HANDLE file = CreateFileA(name, GENERIC_READ | FILE_APPEND_DATA, kShareEverything, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    file = CreateFileA(name, FILE_APPEND_DATA, kShareEverything, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return from_win32(file);
}

Handle standard_input() {
  // ReadFile on the raw handle bypasses the C runtime's text mode entirely,
  // but a console hands over bytes in its own OEM code page, not the ANSI
  // one the name is opened and written in: it is read as UTF-16 instead.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  console_input = GetConsoleMode(input, &mode) ? input : nullptr;
  return from_win32(input);
}

// The console's UTF-16 text as UTF-8. Word reading's bytes (the whitespace,
// CR and 0x1A) are ASCII, which UTF-8 keeps apart from every other
// character. A high surrogate at the end of one read waits for its low half.
static std::ptrdiff_t read_console(HANDLE console, char* buffer, std::size_t capacity) {
  static wchar_t held = 0;
  wchar_t units[1024];
  // Three bytes at most for each unit (four for a pair of two units).
  DWORD room = static_cast<DWORD>(std::min(capacity / 3, sizeof units / sizeof units[0]));
  for (;;) {
    DWORD count = 0;
    if (held != 0) units[count++] = held;
    held = 0;
    DWORD got = 0;
    if (!ReadConsoleW(console, units + count, room - count, &got, nullptr)) return -1;
    count += got;
    if (got != 0 && IS_HIGH_SURROGATE(units[count - 1])) {
      held = units[--count];
      if (count == 0) continue;
    }
    if (count == 0) return 0;
    int size = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(count), buffer,
                                   static_cast<int>(capacity), nullptr, nullptr);
    return size > 0 ? size : -1;
  }
}

std::ptrdiff_t read_some(Handle handle, char* buffer, std::size_t capacity) {
  if (console_input != nullptr && to_win32(handle) == console_input) {
    return read_console(console_input, buffer, capacity);
  }
  DWORD got = 0;
  if (ReadFile(to_win32(handle), buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
    return static_cast<std::ptrdiff_t>(got);
  }
  // A pipe whose writer has gone reports its end as an error.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

// A region far past any real data that appenders lock while they write.
// Windows documents that a handle with FILE_APPEND_DATA and no
// FILE_WRITE_DATA writes at the end of the file, and that a write at offset
// 0xFFFFFFFF'FFFFFFFF does too; Wine (and some network shares) place it at an
// end measured just before the write, so two runs could otherwise land on the
// same spot. If the lock cannot be had, the write goes ahead without it.
static constexpr DWORD kAppendLockHigh = 0x7FFFFFFF;

bool append_once(Handle handle, const char* data, std::size_t size) {
  OVERLAPPED region = {};
  region.OffsetHigh = kAppendLockHigh;
  bool locked = LockFileEx(to_win32(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
  OVERLAPPED end_of_file = {};
  end_of_file.Offset = 0xFFFFFFFF;
  end_of_file.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  bool whole =
      WriteFile(to_win32(handle), data, static_cast<DWORD>(size), &written, &end_of_file) &&
      written == size;
  if (locked) UnlockFileEx(to_win32(handle), 0, 1, 0, &region);
  return whole;
}

void close(Handle handle) { CloseHandle(to_win32(handle)); }

}  // namespace platform

#else

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

void ignore_write_signals() {
  // These cannot fail for a valid signal number with SIG_IGN.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
}

// Names are bytes: the argument itself, or the typed word, with no copy.
bool name_argument(ArgumentChar* argument, Name& name) {
  name.text = argument;
  name.length = strnlen(argument, kNameCapacity + 1);
  return name.length <= kNameCapacity;
}

bool name_typed(const char* typed, Name& name) {
  name.text = typed;
  name.length = std::strlen(typed);
  return name.length <= kNameCapacity;
}

Handle open_for_reading(const Name& name) { return ::open(name.text, O_RDONLY | O_NOCTTY); }

Handle open_for_appending(const char* name) {
  return ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, 0666);
}

Handle standard_input() { return STDIN_FILENO; }

// POSIX lets EWOULDBLOCK differ from EAGAIN; on Linux they are the same.
static bool would_block(int error) {
#if EWOULDBLOCK != EAGAIN
  if (error == EWOULDBLOCK) return true;
#endif
  return error == EAGAIN;
}

std::ptrdiff_t read_some(Handle handle, char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle), buffer, capacity);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (!would_block(errno)) return -1;
    // A descriptor left non-blocking has no data yet: wait until it has, or
    // until its writer has gone, and read again.
    pollfd readable = {static_cast<int>(handle), POLLIN, 0};
    if (poll(&readable, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

bool append_once(Handle handle, const char* data, std::size_t size) {
  // O_APPEND makes the move to the end and the write one atomic step.
  ssize_t written;
  do {
    written = ::write(static_cast<int>(handle), data, size);
  } while (written < 0 && errno == EINTR);
  return written >= 0 && static_cast<std::size_t>(written) == size;
}

void close(Handle handle) { ::close(static_cast<int>(handle)); }

}  // namespace platform

#endif
