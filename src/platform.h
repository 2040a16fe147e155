// The one place where Linux and Windows differ: how names arrive and what
// opens them, and raw file access with no translation of any kind. Text-mode
// reading and writing are done by the tool itself on top of these calls, so
// both platforms see the same bytes.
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

// Longest name of a shortcut file, in bytes of its list form (see Name).
constexpr std::size_t kNameCapacity = 260;

#ifdef _WIN32
// Windows hands over the arguments as it holds them, in UTF-16 (wmain).
using ArgumentChar = wchar_t;
// A console gives its text as UTF-8 (see standard_input): up to 4 bytes for a
// character whose ANSI form takes one.
constexpr std::size_t kTypedNameCapacity = 4 * kNameCapacity;
#else
// POSIX names are bytes, handed over as they are.
using ArgumentChar = char;
constexpr std::size_t kTypedNameCapacity = kNameCapacity;
#endif

// A shortcut's name. `text` (0x00-terminated, `length` bytes) is the name as
// the list writes it: on POSIX the bytes given, on Windows the name's ANSI
// form. The rest is the seam's own: what opens the file.
struct Name {
  const char* text = "";
  std::size_t length = 0;
#ifdef _WIN32
  // The exact UTF-16 name to open; nullptr where the name came as ANSI bytes.
  const wchar_t* wide = nullptr;
  char field[kNameCapacity + 1];
  wchar_t wide_field[2 * kNameCapacity + 1];
#endif
};

// The name of a command-line argument. False if its list form is longer than
// kNameCapacity bytes: such a name is never opened.
bool name_argument(ArgumentChar* argument, Name& name);

// The name of the word read from standard input (0x00-terminated, at most
// kTypedNameCapacity bytes). False if its list form is longer than
// kNameCapacity bytes.
bool name_typed(const char* typed, Name& name);

// How many bytes the character at `text` takes in the list's encoding: always
// 1 on POSIX, where names are bytes; 2 for the lead byte of a Windows
// double-byte code page, whose trail byte may be 0x5C, a backslash's.
#ifdef _WIN32
std::size_t character_size(const char* text);
#else
inline std::size_t character_size(const char*) { return 1; }
#endif

// Opens an existing file for reading only, locking nothing against other
// readers or writers. Gives kNoHandle if it cannot be opened.
Handle open_for_reading(const Name& name);

// Opens a file for appending only, creating it as an ordinary writable file
// if absent and never truncating it. Every write goes to the end of the file
// as it is at the moment of writing, so concurrent appenders never overwrite
// each other. Gives kNoHandle if it cannot be opened.
Handle open_for_appending(const char* name);

// Standard input, untranslated (binary mode). On Windows a console is read
// as UTF-16 and handed on as UTF-8, so word reading sees the typed
// characters whatever the console's code page.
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
