// A Windows program the tests run under Wine for what a Linux process
// cannot give linklist.exe: real Windows pipes, a console fed one key at a
// time, and a second process holding out.txt or writing to it. It also
// drives six of the seam's steps directly: the start of a run, the console
// conversion, the flags of a name's conversions in a code page, the path a
// name opens by (and whether a name is a device alone), the reading of how a
// read call ended, and of what one try for the lock gave. Test code, built
// with the seam's own source files.
//
// Its commands, each with its arguments and what it does, are the table
// kCommands at the end; a call it cannot take prints them.
//
// The commands that start EXE exit with its exit status; 100 and up is the
// helper's own failure, said on standard error. Where the helper holds
// something while EXE runs (lock, serve, writer, lock-and-change), it holds
// it for at most kHoldMilliseconds, or the time given; if EXE is still
// running then, it lets go, waits for EXE to end and exits with
// kStillRunning. After turns and writer, EXE has kHoldMilliseconds more to
// end.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform_windows.h"

namespace {

constexpr int kFailed = 100;
constexpr int kUnknownCommand = 101;
constexpr int kStillRunning = 102;
constexpr int kForeignBytes = 103;
constexpr DWORD kHoldMilliseconds = 10000;
// How long the writer holds the byte after its line: far longer than the
// brief stillness a run waits through before it writes without the lock.
constexpr DWORD kWriterHoldsOn = 200;

int fail(const char* what) {
  std::fprintf(stderr, "helper: %s failed (error %lu)\n", what, GetLastError());
  return kFailed;
}

// Quoted as the C runtime splits a command line; no argument here ends in a
// backslash or holds a quote.
std::wstring command_line(wchar_t** args, int count) {
  std::wstring line;
  for (int i = 0; i < count; ++i) {
    if (i != 0) line += L' ';
    line += L'"';
    line += args[i];
    line += L'"';
  }
  return line;
}

// Starts `args` with the given standard input (or the inherited ones where
// there is none) and gives its process handle, or null.
HANDLE start(wchar_t** args, int count, HANDLE input) {
  std::wstring line = command_line(args, count);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (input != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, input != nullptr, 0, nullptr, nullptr,
                      &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

int exit_status(HANDLE process) {
  DWORD code = kFailed;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code)) {
    code = static_cast<DWORD>(fail("waiting for the run"));
  }
  CloseHandle(process);
  return static_cast<int>(code);
}

// Waits for the run while something is held for it, at most `hold`
// milliseconds; `let_go` ends the hold. Gives the run's exit status, or
// kStillRunning if it had not ended by then.
template <typename LetGo>
int exit_status_while_held(HANDLE run, LetGo let_go, DWORD hold = kHoldMilliseconds) {
  bool ended = WaitForSingleObject(run, hold) == WAIT_OBJECT_0;
  let_go();
  int status = exit_status(run);
  if (!ended) {
    std::fprintf(stderr, "helper: the run was still going after %lu ms\n", hold);
    return kStillRunning;
  }
  return status;
}

int console_utf8_reads(wchar_t** reads, int count) {
  // One buffer for every read, as read_console has: a read of fewer units
  // than the one before leaves some of those past its count.
  constexpr std::size_t kUnits = 64;
  wchar_t units[kUnits] = {};
  wchar_t held = 0;
  for (int r = 0; r < count; ++r) {
    std::size_t size = 0;
    for (const wchar_t* hex = reads[r]; std::wcslen(hex) >= 4 && size < kUnits; hex += 4) {
      wchar_t digits[5] = {hex[0], hex[1], hex[2], hex[3], L'\0'};
      units[size++] = static_cast<wchar_t>(std::wcstoul(digits, nullptr, 16));
    }
    char out[3 * kUnits + 3];
    std::ptrdiff_t made = platform::console_utf8(held, units, size, out, sizeof out);
    std::printf("%td:", made);
    for (std::ptrdiff_t i = 0; i < made; ++i) {
      std::printf("%02X", static_cast<unsigned char>(out[i]));
    }
    std::printf(" held=%04X\n", static_cast<unsigned>(held));
  }
  return 0;
}

int paths_to_open(const wchar_t* folder, wchar_t** names, int count) {
  if (!SetCurrentDirectoryW(folder)) return fail("SetCurrentDirectoryW");
  platform::LongPath room;
  std::vector<char> utf8(3 * sizeof room.field);
  for (int n = 0; n < count; ++n) {
    const wchar_t* path = platform::path_to_open(names[n], room);
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8.data(), static_cast<int>(utf8.size()),
                            nullptr, nullptr) <= 0) {
      return fail("WideCharToMultiByte");
    }
    std::printf("%s\n", utf8.data());
  }
  return 0;
}

int device_alone(const wchar_t* last, const wchar_t* device) {
  std::printf("%s\n", platform::is_device_alone(last, device) ? "yes" : "no");
  return 0;
}

// `text` in the ANSI code page, as bytes a program writes to a pipe.
std::string ansi_bytes(const wchar_t* text) {
  std::string bytes(std::wcslen(text) * 3 + 1, '\0');
  int size = WideCharToMultiByte(CP_ACP, 0, text, -1, &bytes[0], static_cast<int>(bytes.size()),
                                 nullptr, nullptr);
  bytes.resize(size > 0 ? static_cast<std::size_t>(size) - 1 : 0);
  return bytes;
}

// Writes `text` to `pipe` in the ANSI code page, without its null; false if
// there was nothing to write or the write failed.
bool write_ansi(HANDLE pipe, const wchar_t* text) {
  std::string bytes = ansi_bytes(text);
  DWORD written = 0;
  return !bytes.empty() &&
         WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int through_pipe(wchar_t* exe, const wchar_t* name) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!CreatePipe(&reader, &writer, &inherited, 0)) return fail("CreatePipe");
  // Only the run's end is inherited: the run must see the writer go.
  SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
  HANDLE run = start(&exe, 1, reader);
  CloseHandle(reader);
  if (run == nullptr) return fail("CreateProcessW");
  if (!write_ansi(writer, name)) return fail("writing the pipe");
  CloseHandle(writer);
  return exit_status(run);
}

bool type_key(HANDLE console, wchar_t unit) {
  INPUT_RECORD key = {};
  key.EventType = KEY_EVENT;
  key.Event.KeyEvent.bKeyDown = TRUE;
  key.Event.KeyEvent.wRepeatCount = 1;
  key.Event.KeyEvent.wVirtualKeyCode = unit == L' ' ? VK_SPACE : 0;
  key.Event.KeyEvent.uChar.UnicodeChar = unit;
  DWORD written = 0;
  return WriteConsoleInputW(console, &key, 1, &written) && written == 1;
}

int typed_key_by_key(wchar_t* exe, const wchar_t* text) {
  HANDLE console =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return fail("opening CONIN$");
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return fail("GetConsoleMode");
  // Raw: a read gives what has been typed so far, not a whole line.
  if (!SetConsoleMode(console, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))) {
    return fail("SetConsoleMode");
  }
  FlushConsoleInputBuffer(console);
  HANDLE run = start(&exe, 1, nullptr);
  if (run == nullptr) return fail("CreateProcessW");
  std::wstring keys = std::wstring(text) + L' ';
  for (wchar_t unit : keys) {
    if (!type_key(console, unit)) return fail("WriteConsoleInputW");
    // The next key only once the run has read this one, so each comes in a
    // read of its own; a run that ended takes no more.
    DWORD waiting = 1;
    while (GetNumberOfConsoleInputEvents(console, &waiting) && waiting != 0 &&
           WaitForSingleObject(run, 1) == WAIT_TIMEOUT) {
    }
  }
  int status = exit_status(run);
  SetConsoleMode(console, mode);
  CloseHandle(console);
  return status;
}

// SHARING's letters: r read, w write, d delete; and m, which asks for
// GENERIC_READ | DELETE in place of reading and writing, as a program does
// that is about to move or rename the file.
int holding(const wchar_t* file, const wchar_t* sharing, wchar_t** run_args, int count) {
  DWORD share = 0;
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  for (const wchar_t* c = sharing; *c != L'\0'; ++c) {
    if (*c == L'r') share |= FILE_SHARE_READ;
    if (*c == L'w') share |= FILE_SHARE_WRITE;
    if (*c == L'd') share |= FILE_SHARE_DELETE;
    if (*c == L'm') access = GENERIC_READ | DELETE;
  }
  HANDLE held =
      CreateFileW(file, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return fail("opening the file to hold");
  HANDLE run = start(run_args, count, nullptr);
  if (run == nullptr) return fail("CreateProcessW");
  int status = exit_status(run);
  CloseHandle(held);
  return status;
}

// A name for a pipe of this process's own, unique among the tests that run
// at once.
std::wstring own_pipe_name(const wchar_t* what) {
  return L"\\\\.\\pipe\\linklist-helper-" + std::to_wstring(GetCurrentProcessId()) + L"-" + what;
}

int through_message_pipe(wchar_t* exe, wchar_t** messages, int count) {
  std::wstring name = own_pipe_name(L"messages");
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  // The run reads the server end: in message mode, and with room for every
  // message, so that no write waits for the run.
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                   1 << 20, 0, &inherited);
  if (server == INVALID_HANDLE_VALUE) return fail("CreateNamedPipeW");
  HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) return fail("opening the pipe's client end");
  HANDLE run = start(&exe, 1, server);
  CloseHandle(server);
  if (run == nullptr) return fail("CreateProcessW");
  for (int m = 0; m < count; ++m) {
    // A run that has stopped reading has closed its end: the rest is not wanted.
    if (!write_ansi(client, messages[m])) break;
  }
  CloseHandle(client);
  return exit_status(run);
}

// Waits for an overlapped operation on `handle`, or for the run to end first.
bool completed(HANDLE handle, OVERLAPPED& operation, HANDLE run) {
  HANDLE either[2] = {operation.hEvent, run};
  DWORD transferred = 0;
  return WaitForMultipleObjects(2, either, FALSE, kHoldMilliseconds) == WAIT_OBJECT_0 &&
         GetOverlappedResult(handle, &operation, &transferred, FALSE);
}

int serving(const wchar_t* name, const wchar_t* content, wchar_t** run_args, int count) {
  std::wstring path = std::wstring(L"\\\\.\\pipe\\") + name;
  HANDLE server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 0, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return fail("CreateNamedPipeW");
  HANDLE run = start(run_args, count, nullptr);
  if (run == nullptr) return fail("CreateProcessW");
  OVERLAPPED operation = {};
  operation.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ConnectNamedPipe(server, &operation)) {
    DWORD error = GetLastError();
    if (error != ERROR_PIPE_CONNECTED &&
        (error != ERROR_IO_PENDING || !completed(server, operation, run))) {
      int failed = fail("waiting for the run to open the pipe");
      CloseHandle(server);
      exit_status(run);
      return failed;
    }
  }
  std::string bytes = ansi_bytes(content);
  ResetEvent(operation.hEvent);
  if (bytes.empty() ||
      (!WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &operation) &&
       (GetLastError() != ERROR_IO_PENDING || !completed(server, operation, run)))) {
    int failed = fail("writing the pipe");
    CloseHandle(server);
    exit_status(run);
    return failed;
  }
  int status = exit_status_while_held(run, [&] { CloseHandle(server); });
  CloseHandle(operation.hEvent);
  return status;
}

int disconnected(wchar_t* exe, const wchar_t* name) {
  std::wstring path = own_pipe_name(L"disconnected");
  HANDLE server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 1 << 16, 0, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return fail("CreateNamedPipeW");
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE client = CreateFileW(path.c_str(), GENERIC_READ, 0, &inherited, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) return fail("opening the pipe's client end");
  if (!write_ansi(server, name)) return fail("writing the pipe");
  HANDLE run = start(&exe, 1, client);
  if (run == nullptr) return fail("CreateProcessW");
  // This process's own copy of the client end shows what the run has not
  // read yet.
  DWORD unread = 1;
  while (PeekNamedPipe(client, nullptr, 0, nullptr, &unread, nullptr) && unread != 0 &&
         WaitForSingleObject(run, 1) == WAIT_TIMEOUT) {
  }
  if (!DisconnectNamedPipe(server)) return fail("DisconnectNamedPipe");
  CloseHandle(client);
  int status = exit_status(run);
  CloseHandle(server);
  return status;
}

struct NamedError {
  const wchar_t* name;
  DWORD code;
};

const NamedError kErrors[] = {
    {L"ERROR_SUCCESS", ERROR_SUCCESS},
    {L"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
    {L"ERROR_BROKEN_PIPE", ERROR_BROKEN_PIPE},
    {L"ERROR_NO_DATA", ERROR_NO_DATA},
    {L"ERROR_PIPE_NOT_CONNECTED", ERROR_PIPE_NOT_CONNECTED},
    {L"ERROR_MORE_DATA", ERROR_MORE_DATA},
    {L"ERROR_OPERATION_ABORTED", ERROR_OPERATION_ABORTED},
    {L"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION},
    {L"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {L"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
};

// Sets `code` to that of the error named `name`; false if none has that name.
bool error_named(const std::wstring& name, DWORD& code) {
  for (const NamedError& named : kErrors) {
    if (name == named.name) {
      code = named.code;
      return true;
    }
  }
  std::fprintf(stderr, "helper: no error is named %ls\n", name.c_str());
  return false;
}

int read_outcome_of(const std::wstring& kind, const std::wstring& result, const wchar_t* count,
                    const std::wstring& error) {
  DWORD code = 0;
  if (!error_named(error, code)) return kUnknownCommand;
  std::printf("%td\n", platform::read_outcome(kind == L"console", result == L"succeeded",
                                              std::wcstoul(count, nullptr, 10), code));
  return 0;
}

int lock_outcome_of(const std::wstring& result, const std::wstring& error) {
  DWORD code = 0;
  if (!error_named(error, code)) return kUnknownCommand;
  switch (platform::lock_outcome(result == L"locked", code)) {
    case platform::LockTry::kHad:
      std::printf("had\n");
      break;
    case platform::LockTry::kRefused:
      std::printf("refused\n");
      break;
    case platform::LockTry::kNotLockable:
      std::printf("not lockable\n");
      break;
  }
  return 0;
}

// What the seam gives the conversions of a name in code page `code_page`:
// "TO_ANSI DEFAULT TO_WIDE", the flags in hex and the default character
// quoted, or null.
int code_page_flags_of(const wchar_t* code_page) {
  platform::CodePageFlags flags =
      platform::code_page_flags(static_cast<unsigned>(std::wcstoul(code_page, nullptr, 10)));
  std::string character = flags.default_character == nullptr
                              ? std::string("null")
                              : "\"" + std::string(flags.default_character) + "\"";
  std::printf("%08lX %s %08lX\n", flags.to_ansi, character.c_str(), flags.to_wide);
  return 0;
}

// A child inherits its parent's error mode (GetErrorMode), so the mode a run
// starts with is whatever its parent had; Wine 8 passes none on (a child of
// a process with the mode 8002 reads 0000), so it is set here, in this
// process, before the step.
int error_mode_after_start(const wchar_t* parents) {
  if (parents != nullptr) SetErrorMode(static_cast<UINT>(std::wcstoul(parents, nullptr, 16)));
  platform::fail_calls_not_the_run();
  std::printf("%04X\n", GetErrorMode());
  return 0;
}

// FILE opened as a run of the tool opens the list, with the read access a
// lock needs; null if it cannot be.
HANDLE open_to_lock(const wchar_t* file) {
  HANDLE opened = CreateFileW(file, GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return opened == INVALID_HANDLE_VALUE ? nullptr : opened;
}

int locking(const wchar_t* file, const std::wstring& range, const wchar_t* milliseconds,
            wchar_t** run_args, int count) {
  HANDLE held = open_to_lock(file);
  if (held == nullptr) return fail("opening the file to lock");
  OVERLAPPED where = {};
  DWORD low = MAXDWORD;
  DWORD high = MAXDWORD;
  if (range == L"byte") {
    where.OffsetHigh = platform::kAppendLockHigh;
    low = 1;
    high = 0;
  }
  if (!LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high,
                  &where)) {
    return fail("LockFileEx");
  }
  HANDLE run = start(run_args, count, nullptr);
  if (run == nullptr) return fail("CreateProcessW");
  int status = exit_status_while_held(
      run, [&] { UnlockFileEx(held, 0, low, high, &where); },
      static_cast<DWORD>(std::wcstoul(milliseconds, nullptr, 10)));
  CloseHandle(held);
  return status;
}

// One of the two holders of turns, with its own handle on the file.
struct Holder {
  char name;
  HANDLE file = nullptr;
  // Set when it may take the lock, and by it once it has.
  HANDLE turn = nullptr;
  HANDLE taken = nullptr;
  Holder* other = nullptr;
  // Shared by both: set once either has taken the lock; when to stop, and
  // whether the turns have ended.
  HANDLE holding = nullptr;
  ULONGLONG stop_at = 0;
  volatile LONG* stopped = nullptr;
  // What went wrong, if anything; bytes that were not its own.
  const char* failure = nullptr;
  LONGLONG foreign = 0;
  int turns = 0;
};

LONGLONG size_of(HANDLE file) {
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  return size.QuadPart;
}

// The byte each write to the list is made under a lock of, taken as a run of
// the tool takes it: exclusive, and at once or not at all.
bool take_byte(HANDLE file, OVERLAPPED& byte) {
  byte = {};
  byte.OffsetHigh = platform::kAppendLockHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &byte);
}

// Appends `line` at the end of `file`, as the tool writes.
bool append_line(HANDLE file, const std::string& line) {
  OVERLAPPED end_of_file = {};
  end_of_file.Offset = platform::kEndOfFileHalf;
  end_of_file.OffsetHigh = platform::kEndOfFileHalf;
  DWORD written = 0;
  return WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, &end_of_file) &&
         written == line.size();
}

// A turn begins when `turn` is set: the holder takes its shared lock, while
// the other still holds its own, and says so; the other may then let go.
// It appends its line, sets the other's turn, and lets go only once the other
// has taken its lock. Shared locks may overlap, an exclusive one overlaps
// none (LockFileEx), so the byte is never free for a run to take, and no run
// may write under it.
DWORD WINAPI take_turns(void* parameter) {
  Holder& self = *static_cast<Holder*>(parameter);
  OVERLAPPED byte = {};
  byte.OffsetHigh = platform::kAppendLockHigh;
  for (;;) {
    if (WaitForSingleObject(self.turn, kHoldMilliseconds) != WAIT_OBJECT_0) {
      self.failure = "waiting for its turn";
      InterlockedExchange(self.stopped, 1);
    }
    if (*self.stopped != 0) {
      SetEvent(self.other->turn);
      return 0;
    }
    if (!LockFileEx(self.file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &byte)) {
      self.failure = "LockFileEx";
      InterlockedExchange(self.stopped, 1);
      SetEvent(self.taken);
      SetEvent(self.other->turn);
      return 0;
    }
    SetEvent(self.taken);
    SetEvent(self.holding);
    LONGLONG before = size_of(self.file);
    Sleep(2);
    LONGLONG now = size_of(self.file);
    self.foreign += now - before;
    std::string line =
        std::string("turn-") + self.name + "-" + std::to_string(++self.turns) + ",http://turn/\r\n";
    if (!append_line(self.file, line)) self.failure = "appending a line";
    if (self.failure != nullptr || GetTickCount64() >= self.stop_at) {
      InterlockedExchange(self.stopped, 1);
    }
    // The other's last "taken" is of its turn before: only the next counts.
    ResetEvent(self.other->taken);
    SetEvent(self.other->turn);
    if (*self.stopped == 0 &&
        WaitForSingleObject(self.other->taken, kHoldMilliseconds) != WAIT_OBJECT_0) {
      self.failure = "waiting for the other to take the lock";
      InterlockedExchange(self.stopped, 1);
    }
    UnlockFileEx(self.file, 0, 1, 0, &byte);
  }
}

int taking_turns(const wchar_t* file, const wchar_t* milliseconds, wchar_t** run_args, int count) {
  volatile LONG stopped = 0;
  HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Holder holders[2];
  holders[0].name = 'a';
  holders[1].name = 'b';
  for (int h = 0; h < 2; ++h) {
    holders[h].file = open_to_lock(file);
    if (holders[h].file == nullptr) return fail("opening the file to lock");
    holders[h].turn = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    holders[h].taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    holders[h].other = &holders[1 - h];
    holders[h].holding = holding;
    holders[h].stopped = &stopped;
  }
  ULONGLONG stop_at = GetTickCount64() + std::wcstoul(milliseconds, nullptr, 10);
  holders[0].stop_at = holders[1].stop_at = stop_at;
  HANDLE threads[2];
  for (int h = 0; h < 2; ++h) {
    threads[h] = CreateThread(nullptr, 0, take_turns, &holders[h], 0, nullptr);
    if (threads[h] == nullptr) return fail("CreateThread");
  }
  // The run starts once the byte is held.
  SetEvent(holders[0].turn);
  HANDLE run = nullptr;
  if (WaitForSingleObject(holding, kHoldMilliseconds) == WAIT_OBJECT_0) {
    run = start(run_args, count, nullptr);
  }
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  int status = run == nullptr ? fail("starting the run once the byte was held")
                              : exit_status_while_held(run, [] {});
  for (const Holder& holder : holders) {
    if (holder.failure != nullptr) {
      std::fprintf(stderr, "helper: holder %c: %s failed\n", holder.name, holder.failure);
      status = kFailed;
    } else if (holder.foreign != 0) {
      std::fprintf(stderr, "helper: %lld bytes were added while holder %c held the lock\n",
                   holder.foreign, holder.name);
      status = kForeignBytes;
    }
  }
  return status;
}

// Waits until the run has closed its end of `server`: PeekNamedPipe fails
// then (ERROR_BROKEN_PIPE), and the run goes on to write the shortcut's line.
// False if the run has not within kHoldMilliseconds.
bool closed_by_the_run(HANDLE server, HANDLE run) {
  ULONGLONG give_up_at = GetTickCount64() + kHoldMilliseconds;
  DWORD unread = 0;
  while (PeekNamedPipe(server, nullptr, 0, nullptr, &unread, nullptr)) {
    if (WaitForSingleObject(run, 1) != WAIT_TIMEOUT || GetTickCount64() >= give_up_at) return false;
  }
  return true;
}

// The writer's turn, once the run has opened the pipe `server`: it takes the
// byte, gives the run `content`, appends its line `delay` ms after the run
// has closed the pipe, and lets go kWriterHoldsOn later. Gives what failed,
// or null; adds to `foreign` what others added while it held the byte.
const char* write_beside(HANDLE list, HANDLE server, OVERLAPPED& operation, HANDLE run,
                         const wchar_t* content, DWORD delay, LONGLONG& foreign) {
  OVERLAPPED byte;
  if (!take_byte(list, byte)) return "taking the byte once the run had opened the pipe";
  LONGLONG size = size_of(list);
  const char* failure = nullptr;
  std::string bytes = ansi_bytes(content);
  ResetEvent(operation.hEvent);
  if (bytes.empty() ||
      (!WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &operation) &&
       (GetLastError() != ERROR_IO_PENDING || !completed(server, operation, run)))) {
    failure = "writing the pipe";
  } else if (!closed_by_the_run(server, run)) {
    failure = "waiting for the run to close the pipe";
  }
  Sleep(delay);
  foreign += size_of(list) - size;
  if (failure == nullptr && !append_line(list, "writer,http://writer/\r\n")) {
    failure = "appending a line";
  }
  size = size_of(list);
  Sleep(kWriterHoldsOn);
  foreign += size_of(list) - size;
  UnlockFileEx(list, 0, 1, 0, &byte);
  return failure;
}

// A holder of the byte, who lets go once the run opens the pipe shortcut it
// serves, and a live writer, as another run of the tool, who takes the byte
// at that moment: the run's next line, the shortcut's, comes while the
// writer holds the byte and before the writer's own line has landed.
int writing(const wchar_t* file, const std::wstring& hold, const wchar_t* delay,
            const wchar_t* name, const wchar_t* content, wchar_t** run_args, int count) {
  HANDLE list = open_to_lock(file);
  if (list == nullptr) return fail("opening the file to lock");
  std::wstring path = std::wstring(L"\\\\.\\pipe\\") + name;
  // Duplex: PeekNamedPipe needs read access.
  HANDLE server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return fail("CreateNamedPipeW");
  OVERLAPPED byte;
  DWORD first_hold = hold == L"open" ? INFINITE : std::wcstoul(hold.c_str(), nullptr, 10);
  if (first_hold != 0 && !take_byte(list, byte)) return fail("LockFileEx");
  HANDLE run = start(run_args, count, nullptr);
  if (run == nullptr) return fail("CreateProcessW");
  if (first_hold != 0 && first_hold != INFINITE) {
    WaitForSingleObject(run, first_hold);
    UnlockFileEx(list, 0, 1, 0, &byte);
  }
  OVERLAPPED operation = {};
  operation.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const char* failure = nullptr;
  if (!ConnectNamedPipe(server, &operation) && GetLastError() != ERROR_PIPE_CONNECTED &&
      (GetLastError() != ERROR_IO_PENDING || !completed(server, operation, run))) {
    failure = "waiting for the run to open the pipe";
  }
  if (first_hold == INFINITE) UnlockFileEx(list, 0, 1, 0, &byte);
  LONGLONG foreign = 0;
  if (failure == nullptr) {
    failure = write_beside(list, server, operation, run, content, std::wcstoul(delay, nullptr, 10),
                           foreign);
  }
  CloseHandle(server);
  CloseHandle(operation.hEvent);
  int status = exit_status_while_held(run, [] {});
  CloseHandle(list);
  if (failure != nullptr) {
    std::fprintf(stderr, "helper: %s failed\n", failure);
    return kFailed;
  }
  if (foreign != 0) {
    std::fprintf(stderr, "helper: %lld bytes were added while the writer held the lock\n", foreign);
    return kForeignBytes;
  }
  return status;
}

// A holder of the byte, as for lock, who also changes the list while it
// holds it, as `changes` says: a run waiting for the byte must take a cut
// list for a change as much as a grown one.
int locking_and_changing(const wchar_t* file, const wchar_t* milliseconds,
                         const std::wstring& changes, wchar_t** run_args, int count) {
  HANDLE held = open_to_lock(file);
  // Cutting the file takes write access, which a run's handle has not.
  HANDLE cutter =
      CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == nullptr || cutter == INVALID_HANDLE_VALUE) return fail("opening the file to lock");
  OVERLAPPED byte;
  if (!take_byte(held, byte)) return fail("LockFileEx");
  HANDLE run = start(run_args, count, nullptr);
  if (run == nullptr) return fail("CreateProcessW");
  ULONGLONG started = GetTickCount64();
  int status = 0;
  for (std::size_t at = 0; at < changes.size() && status == 0;) {
    std::size_t colon = changes.find(L':', at);
    std::size_t end = std::min(changes.find(L',', at), changes.size());
    if (colon == std::wstring::npos || colon > end) {
      std::fprintf(stderr, "helper: a change is AT:WHAT\n");
      status = kUnknownCommand;
      break;
    }
    ULONGLONG when = std::wcstoull(changes.c_str() + at, nullptr, 10);
    std::wstring what = changes.substr(colon + 1, end - colon - 1);
    ULONGLONG now = GetTickCount64() - started;
    if (when > now) WaitForSingleObject(run, static_cast<DWORD>(when - now));
    LARGE_INTEGER zero = {};
    if (what == L"grow") {
      if (!append_line(held, "holder,http://holder/\r\n")) status = fail("appending a line");
    } else if (what == L"empty") {
      if (!SetFilePointerEx(cutter, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(cutter)) {
        status = fail("emptying the file");
      }
    } else {
      std::fprintf(stderr, "helper: no change is named %ls\n", what.c_str());
      status = kUnknownCommand;
    }
    at = end + 1;
  }
  ULONGLONG elapsed = GetTickCount64() - started;
  ULONGLONG hold = std::wcstoull(milliseconds, nullptr, 10);
  int ended = exit_status_while_held(
      run, [&] { UnlockFileEx(held, 0, 1, 0, &byte); },
      static_cast<DWORD>(hold > elapsed ? hold - elapsed : 0));
  CloseHandle(cutter);
  CloseHandle(held);
  return status != 0 ? status : ended;
}

// One command: its name, its arguments and what it does, as a wrong call
// prints them, how many arguments it takes after its name, and the
// function that carries it out, given those arguments.
struct Command {
  const wchar_t* name;
  const char* arguments;
  const char* does;  // lines of a paragraph
  int least;
  int most;  // kAnyNumber: no bound
  int (*run)(wchar_t** args, int count);
};

constexpr int kAnyNumber = -1;

const Command kCommands[] = {
    {L"console-utf8", "READ...",
     "each READ is UTF-16 units as 4 hex digits each; prints, for each,\n"
     "\"COUNT:HEX held=UNIT\"",
     0, kAnyNumber, console_utf8_reads},
    {L"path-to-open", "FOLDER NAME...",
     "in FOLDER as the current folder, prints for each NAME the path that\n"
     "opens it, in UTF-8",
     1, kAnyNumber,
     [](wchar_t** args, int count) { return paths_to_open(args[0], args + 1, count - 1); }},
    {L"device-alone", "LAST DEVICE",
     "prints \"yes\" if the seam takes LAST, the last component of a name,\n"
     "for the device DEVICE alone, as GetFullPathNameW gives it after \\\\.\\,\n"
     "else \"no\"",
     2, 2, [](wchar_t** args, int) { return device_alone(args[0], args[1]); }},
    {L"pipe", "EXE NAME",
     "EXE's standard input a CreatePipe pipe that gets NAME (no line end)\n"
     "and is then closed",
     2, 2, [](wchar_t** args, int) { return through_pipe(args[0], args[1]); }},
    {L"keys", "EXE TEXT",
     "EXE on this console, made raw, is typed TEXT's UTF-16 units one key\n"
     "at a time, then a space; each key waits until EXE took the one before",
     2, 2, [](wchar_t** args, int) { return typed_key_by_key(args[0], args[1]); }},
    {L"hold", "FILE SHARING EXE ARG...",
     "EXE ARG... runs while this process holds FILE open to read and write,\n"
     "sharing what SHARING names: r read, w write, d delete; with m, open\n"
     "to read and delete (GENERIC_READ | DELETE), as to move it",
     3, kAnyNumber,
     [](wchar_t** args, int count) { return holding(args[0], args[1], args + 2, count - 2); }},
    {L"message-pipe", "EXE MESSAGE...",
     "EXE's standard input the server end of a named pipe in message mode,\n"
     "which gets each MESSAGE as one message and is then closed",
     1, kAnyNumber,
     [](wchar_t** args, int count) { return through_message_pipe(args[0], args + 1, count - 1); }},
    {L"disconnect", "EXE NAME",
     "EXE's standard input the client end of a named pipe that gets NAME (no\n"
     "line end); once EXE has read it all, the server disconnects",
     2, 2, [](wchar_t** args, int) { return disconnected(args[0], args[1]); }},
    {L"read-outcome", "file|console succeeded|failed COUNT ERROR",
     "prints what the seam makes of a ReadFile or ReadConsoleW call that\n"
     "ended so; ERROR is the name of the last error it left",
     4, 4, [](wchar_t** args, int) { return read_outcome_of(args[0], args[1], args[2], args[3]); }},
    {L"code-page-flags", "CODE_PAGE",
     "prints the flags and default character the seam gives the conversions\n"
     "of a name in CODE_PAGE (decimal): \"TO_ANSI DEFAULT TO_WIDE\", the\n"
     "flags of WideCharToMultiByte and MultiByteToWideChar in hex, DEFAULT\n"
     "quoted or null",
     1, 1, [](wchar_t** args, int) { return code_page_flags_of(args[0]); }},
    {L"error-mode", "[MODE]",
     "sets the process's error mode to MODE (hex) where given, as a parent\n"
     "would pass it on, takes the seam's step that starts a run, and prints\n"
     "the error mode then, as 4 hex digits",
     0, 1,
     [](wchar_t** args, int count) {
       return error_mode_after_start(count == 1 ? args[0] : nullptr);
     }},
    {L"lock", "FILE whole|byte MILLISECONDS EXE ARG...",
     "EXE ARG... runs while this process holds an exclusive lock over the\n"
     "whole of FILE, or over the byte that each write to the list is made\n"
     "under a lock of, for at most MILLISECONDS, adding nothing to FILE",
     4, kAnyNumber,
     [](wchar_t** args, int count) {
       return locking(args[0], args[1], args[2], args + 3, count - 3);
     }},
    {L"turns", "FILE MILLISECONDS EXE ARG...",
     "EXE ARG... runs while two holders in this process take in turn, for\n"
     "MILLISECONDS, the byte of FILE that each write to the list is made\n"
     "under a lock of, as runs of the tool would, and append a line\n"
     "\"turn-a-N,http://turn/\" or \"turn-b-N,...\" each turn; a holder takes\n"
     "its shared lock while the other still holds its own, so that the byte\n"
     "is never free. Each notes FILE's size when it takes the lock and checks\n"
     "it before it appends: if anything else was added meanwhile, the helper\n"
     "exits with kForeignBytes once EXE has ended",
     3, kAnyNumber,
     [](wchar_t** args, int count) { return taking_turns(args[0], args[1], args + 2, count - 2); }},
    {L"serve", "NAME BYTES EXE ARG...",
     "EXE ARG... runs while this process serves the named pipe\n"
     "\\\\.\\pipe\\NAME: its first client gets BYTES, and the pipe stays open",
     3, kAnyNumber,
     [](wchar_t** args, int count) { return serving(args[0], args[1], args + 2, count - 2); }},
    {L"lock-outcome", "locked|failed ERROR",
     "prints what the seam makes of a LockFileEx call that ended so (\"had\",\n"
     "\"refused\" or \"not lockable\"); ERROR names the last error it left",
     2, 2, [](wchar_t** args, int) { return lock_outcome_of(args[0], args[1]); }},
    {L"writer", "FILE HOLD DELAY NAME BYTES EXE ARG...",
     "EXE ARG... runs while this process serves the named pipe\n"
     "\\\\.\\pipe\\NAME and first holds the byte each write to FILE is made\n"
     "under a lock of, adding nothing: until EXE opens the pipe (HOLD\n"
     "\"open\"), or for HOLD milliseconds (0: not at all). Once EXE has opened\n"
     "the pipe, the helper takes that byte again as a run of the tool would,\n"
     "which must find it free, gives EXE BYTES, waits until EXE has closed the\n"
     "pipe and DELAY milliseconds more, appends \"writer,http://writer/\", and\n"
     "lets go kWriterHoldsOn later. If anything else was added meanwhile, it\n"
     "exits with kForeignBytes once EXE has ended",
     5, kAnyNumber,
     [](wchar_t** args, int count) {
       return writing(args[0], args[1], args[2], args[3], args[4], args + 5, count - 5);
     }},
    {L"lock-and-change", "FILE MILLISECONDS CHANGES EXE ARG...",
     "as lock FILE byte, but FILE changes while the byte is held: CHANGES is\n"
     "AT:WHAT[,AT:WHAT...], WHAT made AT milliseconds after EXE started,\n"
     "\"grow\" appending \"holder,http://holder/\" and \"empty\" cutting FILE\n"
     "to nothing",
     3, kAnyNumber,
     [](wchar_t** args, int count) {
       return locking_and_changing(args[0], args[1], args[2], args + 3, count - 3);
     }},
};

// What a call the helper cannot take is told: the usage of `only`, or of
// every command.
int wrong_call(const Command* only) {
  std::fprintf(stderr, "usage:\n");
  for (const Command& command : kCommands) {
    if (only != nullptr && only != &command) continue;
    std::fprintf(stderr, "  helper %ls %s\n      ", command.name, command.arguments);
    for (const char* c = command.does; *c != '\0'; ++c) {
      std::fputc(*c, stderr);
      if (*c == '\n') std::fputs("      ", stderr);
    }
    std::fputc('\n', stderr);
  }
  return kUnknownCommand;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // LINKLIST_RUN_WINEDEBUG, where the tests set it, is the WINEDEBUG of the
  // runs this process starts, and not its own: a trace of a run's calls
  // without the helper's.
  wchar_t debug[256];
  DWORD units = GetEnvironmentVariableW(L"LINKLIST_RUN_WINEDEBUG", debug, 256);
  if (units > 0 && units < 256) SetEnvironmentVariableW(L"WINEDEBUG", debug);
  std::wstring name = argc > 1 ? argv[1] : L"";
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    int count = argc - 2;
    if (count < command.least || (command.most != kAnyNumber && count > command.most)) {
      return wrong_call(&command);
    }
    return command.run(argv + 2, count);
  }
  std::fprintf(stderr, "helper: unknown command\n");
  return wrong_call(nullptr);
}
