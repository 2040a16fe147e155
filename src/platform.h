// The one place where Linux and Windows differ: raw file access with no
// translation of any kind. Text-mode reading and writing are done by the
// tool itself on top of these calls, so both platforms see the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

// Called once as the run starts. On POSIX a write past a file-size limit or
// into a pipe whose reader has gone would otherwise kill the run (SIGXFSZ,
// SIGPIPE); ignored, they make the write fail like any other, and the run
// goes on silently and exits 0. Windows has no such signals.
void ignore_write_signals();

// Opens an existing file for reading only, locking nothing against other
// readers or writers. Gives kNoHandle if it cannot be opened.
Handle open_for_reading(const char* name);

// Opens a file for appending only, creating it as an ordinary writable file
// if absent and never truncating it. Every write goes to the end of the file
// as it is at the moment of writing, so concurrent appenders never overwrite
// each other. Gives kNoHandle if it cannot be opened.
Handle open_for_appending(const char* name);

// Standard input, untranslated (binary mode).
Handle standard_input();

// Reads at most `capacity` bytes: the count read, 0 at the end of the data,
// -1 on a read error. Waits for data on a handle left non-blocking (a
// standard input set so by a parent): no data yet is not an error.
std::ptrdiff_t read_some(Handle handle, char* buffer, std::size_t capacity);

// Appends `size` bytes to a handle from open_for_appending in a single write
// call, as one piece that no other appender's write can split or overwrite.
// True only if all were written: a short write is a failure.
bool append_once(Handle handle, const char* data, std::size_t size);

void close(Handle handle);

}  // namespace platform
