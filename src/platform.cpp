#include "platform.h"

#ifdef _WIN32

#include <windows.h>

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

static constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void ignore_write_signals() {}

Handle open_for_reading(const char* name) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, which is
  // what is wanted: a folder yields no link.
  return from_win32(CreateFileA(name, GENERIC_READ, kShareEverything, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle open_for_appending(const char* name) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
  // the current end of the file.
  return from_win32(CreateFileA(name, FILE_APPEND_DATA, kShareEverything, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle standard_input() {
  // ReadFile on the raw handle bypasses the C runtime's text mode entirely.
  return from_win32(GetStdHandle(STD_INPUT_HANDLE));
}

std::ptrdiff_t read_some(Handle handle, char* buffer, std::size_t capacity) {
  DWORD got = 0;
  if (ReadFile(to_win32(handle), buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
    return static_cast<std::ptrdiff_t>(got);
  }
  // A pipe whose writer has gone reports its end as an error.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

// A region far past any real data that appenders lock while they write. The
// system itself puts each write on an append-only handle at the end of a local
// file, but Wine (and some network shares) place it at an end measured just
// before the write, so two runs could otherwise land on the same spot.
static constexpr DWORD kAppendLockHigh = 0x7FFFFFFF;

bool append_once(Handle handle, const char* data, std::size_t size) {
  OVERLAPPED region = {};
  region.OffsetHigh = kAppendLockHigh;
  bool locked = LockFileEx(to_win32(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
  DWORD written = 0;
  bool whole = WriteFile(to_win32(handle), data, static_cast<DWORD>(size), &written, nullptr) &&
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

namespace platform {

void ignore_write_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

Handle open_for_reading(const char* name) { return ::open(name, O_RDONLY | O_NOCTTY); }

Handle open_for_appending(const char* name) {
  return ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, 0666);
}

Handle standard_input() { return STDIN_FILENO; }

std::ptrdiff_t read_some(Handle handle, char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle), buffer, capacity);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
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
