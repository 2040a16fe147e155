// Starting a process from a Windows test program: CreateProcessW, in a job
// that ends it with the harness, standard input fed through a pipe by a
// thread of its own, standard output and error kept in files that go away
// with their last handle; or, for a run on a terminal, on a pseudo console
// of its own, whose screen a thread takes in.
// Windows 10 1809's declarations, for the pseudo console: its calls are looked up
// at run time, so the program still starts where they are missing.
#undef _WIN32_WINNT
#undef NTDDI_VERSION
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006
// std::min and std::max, not windows.h's macros.
#define NOMINMAX
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>

#include "child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a pipe holds before a write waits: the most start_tool gives.
constexpr DWORD kPipeSize = 1 << 20;

// UTF-8, as the tests write names and arguments, in UTF-16.
std::wstring wide(const std::string& utf8) { return fs::u8path(utf8).wstring(); }

std::string system_message(DWORD error) { return "error " + std::to_string(error); }

// One argument as the C runtime's parsing of a command line takes it back
// whole: in quotes where it is empty or holds a space, a tab or a quote;
// inside them, a quote and the backslashes before it, or before the closing
// quote, escaped by a backslash each.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The harness's environment with each NAME=VALUE of `assignments` in place
// of any value of that name (names compared without regard to case), as a
// block for CreateProcessW.
std::wstring environment_block(const std::vector<std::string>& assignments) {
  std::vector<std::wstring> entries;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* e = strings; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    entries.emplace_back(e);
  }
  FreeEnvironmentStringsW(strings);
  for (const std::string& assignment : assignments) {
    std::wstring entry = wide(assignment);
    std::wstring name = entry.substr(0, entry.find(L'=') + 1);
    for (auto it = entries.begin(); it != entries.end();) {
      bool same = it->size() >= name.size() && name.size() > 1 &&
                  CompareStringOrdinal(it->c_str(), static_cast<int>(name.size()), name.c_str(),
                                       static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
      it = same ? entries.erase(it) : it + 1;
    }
    entries.push_back(entry);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A file in the temporary folder for one output stream of a run, gone once
// its last handle closes.
HANDLE output_file(std::string& failure) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"lko", 0, name) == 0) {
    failure = "no temporary file: " + system_message(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE file = CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure = "cannot open a temporary file: " + system_message(GetLastError());
    DeleteFileW(name);
  }
  return file;
}

// Everything written to the file `file`, from its start.
std::string read_all(HANDLE file) {
  std::string bytes;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[4096];
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(bytes.size());
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, &at) || got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

// The pseudo console's calls, where kernel32 has them (Windows 10 1809 and
// later, CreatePseudoConsole's page says).
using CreatePseudoConsoleCall = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, HPCON*);
using ClosePseudoConsoleCall = void(WINAPI*)(HPCON);

template <typename Call>
Call kernel32_call(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

void close(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

// A run as an Invocation says, and what the harness keeps of it: the
// process and the job that ends it when the harness lets it go, the
// harness's end of standard input and the thread that feeds it, and the
// files standard output and error go to.
class Child {
 public:
  Child(const fs::path& dir, const Invocation& invocation);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const std::string& failure() const { return failure_; }
  DWORD pid() const { return pid_; }

  // Starts the thread that gives the run its standard input (see Invocation).
  void feed();
  // Writes into the pipe what fits of standard input at once, then closes it
  // unless it is to stay open.
  void feed_what_fits();
  Outcome wait(Clock::time_point deadline);
  // Keeps the process and its job from closing when the Child goes away:
  // wait_tool and kill_tool find the run by its id.
  void let_go() {
    process_ = INVALID_HANDLE_VALUE;
    job_ = INVALID_HANDLE_VALUE;
  }

 private:
  void stop_feeding();
  // Closes the pseudo console, which ends its screen, and waits for the
  // thread that takes the screen in.
  void end_console();

  std::string failure_;
  DWORD pid_ = 0;
  HANDLE process_ = INVALID_HANDLE_VALUE;
  HANDLE job_ = INVALID_HANDLE_VALUE;
  HANDLE input_ = INVALID_HANDLE_VALUE;  // the harness's end of standard input
  HANDLE peek_ = INVALID_HANDLE_VALUE;   // a copy of the run's end, to see what it has read
  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE err_ = INVALID_HANDLE_VALUE;
  std::vector<std::string> pieces_;
  bool close_after_ = false;
  std::chrono::milliseconds pause_{0};
  std::thread feeder_;
  std::atomic<bool> fed_{false};
  // On a terminal: the pseudo console, the harness's end of its screen, the
  // thread that takes the screen in, and what it has taken.
  HPCON console_ = nullptr;
  HANDLE screen_pipe_ = INVALID_HANDLE_VALUE;
  std::thread screen_reader_;
  std::mutex screen_lock_;
  std::string screen_;
};

Child::Child(const fs::path& dir, const Invocation& invocation) {
  failure_ = why_not_startable(invocation);
  if (!failure_.empty()) return;
  const Tool& t = tool();
  std::wstring program = fs::absolute(fs::u8path(invocation.program.value_or(t.path))).wstring();
  std::wstring line;
  append_argument(line, invocation.program_name ? wide(*invocation.program_name) : program);
  for (const std::string& arg : invocation.args) append_argument(line, wide(arg));
  std::wstring environment = environment_block(invocation.environment);

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE run_input = INVALID_HANDLE_VALUE;
  if (invocation.on_terminal) {
    // The console reads what the harness writes to input_ and writes its
    // screen to screen_pipe_; the pipes' other ends are its own.
    HANDLE console_input = INVALID_HANDLE_VALUE;
    HANDLE console_output = INVALID_HANDLE_VALUE;
    auto create = kernel32_call<CreatePseudoConsoleCall>("CreatePseudoConsole");
    if (!CreatePipe(&console_input, &input_, nullptr, 0) ||
        !CreatePipe(&screen_pipe_, &console_output, nullptr, 0) ||
        create(COORD{120, 40}, console_input, console_output, 0, &console_) != S_OK) {
      failure_ = "CreatePseudoConsole: " + system_message(GetLastError());
      console_ = nullptr;
    }
    close(console_input);
    close(console_output);
    if (!failure_.empty()) return;
    screen_reader_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(screen_pipe_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> hold(screen_lock_);
        screen_.append(buffer, got);
      }
    });
  } else if (invocation.stdin_fd >= 0) {
    // The file itself, by a duplicated handle: the run and the harness share
    // its position.
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(invocation.stdin_fd));
    if (file == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &run_input, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      failure_ = "cannot hand on descriptor " + std::to_string(invocation.stdin_fd);
      return;
    }
  } else if (!CreatePipe(&run_input, &input_, &inherited, kPipeSize)) {
    failure_ = "CreatePipe: " + system_message(GetLastError());
    return;
  } else {
    // The harness's end stays its own; a copy of the run's lets it see what
    // the run has read.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    DuplicateHandle(GetCurrentProcess(), run_input, GetCurrentProcess(), &peek_, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  if (!invocation.on_terminal) out_ = output_file(failure_);
  if (failure_.empty() && !invocation.on_terminal) err_ = output_file(failure_);
  if (failure_.empty()) {
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_ == nullptr ||
        !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      failure_ = "no job object: " + system_message(GetLastError());
    }
  }
  if (failure_.empty()) {
    // Exactly the three streams are inherited; on a terminal none is, the
    // console giving the run its own.
    HANDLE streams[] = {run_input, out_, err_};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    if (!invocation.on_terminal) {
      start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      start.StartupInfo.hStdInput = run_input;
      start.StartupInfo.hStdOutput = out_;
      start.StartupInfo.hStdError = err_;
    }
    bool listed =
        InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
        (invocation.on_terminal
             ? UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE,
                                         console_, sizeof console_, nullptr, nullptr)
             : UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams,
                                         sizeof streams, nullptr, nullptr));
    if (listed) start.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    std::wstring folder = fs::absolute(dir).wstring();
    // Suspended until it is in the job, so that nothing it starts escapes.
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                  (invocation.on_terminal ? 0 : CREATE_NO_WINDOW);
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, !invocation.on_terminal,
                       flags, environment.data(), folder.c_str(), &start.StartupInfo, &started)) {
      process_ = started.hProcess;
      pid_ = started.dwProcessId;
      if (!AssignProcessToJobObject(job_, process_)) {
        failure_ = "cannot put the run in its job: " + system_message(GetLastError());
        TerminateProcess(process_, 1);
      }
      ResumeThread(started.hThread);
      CloseHandle(started.hThread);
    } else {
      failure_ =
          "CreateProcessW " + fs::path(program).u8string() + ": " + system_message(GetLastError());
    }
    if (start.lpAttributeList != nullptr) DeleteProcThreadAttributeList(attributes);
  }
  close(run_input);  // the run has its own
  if (invocation.typed) pieces_.push_back(*invocation.typed);
  pieces_.insert(pieces_.end(), invocation.typed_pieces.begin(), invocation.typed_pieces.end());
  // A console's input stays open until the run has ended, as a terminal's.
  close_after_ = !pieces_.empty() && !invocation.keep_stdin_open && !invocation.on_terminal;
  pause_ = invocation.piece_pause;
}

Child::~Child() {
  stop_feeding();
  end_console();
  close(input_);
  close(peek_);
  close(out_);
  close(err_);
  close(process_);
  close(job_);  // ends a run still going
}

void Child::feed() {
  if (input_ == INVALID_HANDLE_VALUE || pieces_.empty()) {
    fed_ = true;
    return;
  }
  feeder_ = std::thread([this] {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      // Each piece once the run has read all before it, and its pause is over.
      DWORD unread = 0;
      while (i > 0 && PeekNamedPipe(peek_, nullptr, 0, nullptr, &unread, nullptr) && unread > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(pause_);
      const std::string& bytes = pieces_[i];
      DWORD written = 0;
      if (!bytes.empty() &&
          !WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        break;  // the run has closed its standard input: nothing more to give
      }
    }
    fed_ = true;
  });
}

void Child::feed_what_fits() {
  std::size_t room = kPipeSize;
  for (const std::string& bytes : pieces_) {
    DWORD size = static_cast<DWORD>(std::min(bytes.size(), room));
    DWORD written = 0;
    if (size > 0 && !WriteFile(input_, bytes.data(), size, &written, nullptr)) break;
    room -= size;
  }
  if (close_after_) close(input_);
}

// Once the run has ended: what it left unread in the pipe is taken away, so
// that a write the feeder waits in returns, and the feeder ends.
void Child::stop_feeding() {
  if (!feeder_.joinable()) return;
  char buffer[4096];
  while (!fed_) {
    DWORD unread = 0;
    DWORD got = 0;
    if (PeekNamedPipe(peek_, nullptr, 0, nullptr, &unread, nullptr) && unread > 0) {
      ReadFile(peek_, buffer, sizeof buffer, &got, nullptr);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  feeder_.join();
}

void Child::end_console() {
  if (console_ != nullptr) {
    // Closing it may wait for its screen to be read, which the thread does.
    kernel32_call<ClosePseudoConsoleCall>("ClosePseudoConsole")(console_);
    console_ = nullptr;
  }
  if (screen_reader_.joinable()) screen_reader_.join();
  close(screen_pipe_);
}

Outcome Child::wait(Clock::time_point deadline) {
  Outcome outcome;
  outcome.started = true;
  for (;;) {
    if (WaitForSingleObject(process_, 2) == WAIT_OBJECT_0) {
      outcome.finished = true;
      break;
    }
    if (fed_ && close_after_) close(input_);
    if (Clock::now() > deadline) {
      TerminateJobObject(job_, 1);
      WaitForSingleObject(process_, INFINITE);
      break;
    }
  }
  stop_feeding();
  const bool terminal = console_ != nullptr;
  outcome.typed_on_terminal = terminal && fed_;
  close(input_);
  end_console();
  DWORD code = 0;
  if (outcome.finished && GetExitCodeProcess(process_, &code)) {
    outcome.exit_code = static_cast<int>(code);
  }
  outcome.out = terminal ? screen_ : read_all(out_);
  outcome.err = read_all(err_);
  return outcome;
}

}  // namespace

std::string why_not_startable(const Invocation& invocation) {
  // Wine 8 makes the pseudo console, but starts the run on the harness's own
  // console and standard streams, not on it (measured: a run's prompt read
  // nothing typed, and its output reached the harness's own).
  if (invocation.on_terminal && windows_host().wine) {
    return std::string(kLinuxOnly) +
           "a run on a pseudo console: Wine starts it on the harness's console instead";
  }
  if (invocation.on_terminal &&
      kernel32_call<CreatePseudoConsoleCall>("CreatePseudoConsole") == nullptr) {
    return "no pseudo console for a run on a console of its own (CreatePseudoConsole: Windows 10 "
           "1809 and later)";
  }
  const char* missing = invocation.as_nobody             ? "a run as user 65534"
                        : !invocation.stdin_fifo.empty() ? "a FIFO as standard input"
                        : !invocation.wrapper.empty()    ? "a wrapper such as strace"
                        : invocation.open_file_limit     ? "a limit on open files"
                        : invocation.file_size_limit     ? "a file-size limit"
                        : invocation.umask               ? "a umask"
                        : invocation.nonblocking_stdin
                            ? "standard input left non-blocking (O_NONBLOCK)"
                            : nullptr;
  if (missing == nullptr) return "";
  if (invocation.as_nobody) return why_no_unprivileged_user();
  return std::string(kLinuxOnly) + missing + ": Windows has none";
}

Outcome run_tool(const fs::path& dir, const Invocation& invocation, int deadline_seconds) {
  Child child(dir, invocation);
  if (!child.failure().empty()) return not_started(child.failure());
  child.feed();
  return child.wait(Clock::now() + std::chrono::seconds(deadline_seconds));
}

int start_tool(const fs::path& dir, const Invocation& invocation) {
  if (refused_at_once(invocation)) return -1;
  Child child(dir, invocation);
  if (!child.failure().empty()) return not_started_at_once(child.failure());
  child.feed_what_fits();
  // The process handle and the job stay open until the harness ends, so that
  // the id stays the run's and a run still going then is ended.
  child.let_go();
  return static_cast<int>(child.pid());
}

void kill_tool(int pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  CloseHandle(process);
}

int wait_tool(int pid, Clock::time_point deadline) {
  if (pid <= 0) {
    ADD_FAILURE() << "no run to wait for (pid " << pid << ")";
    return -1;
  }
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                               FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    ADD_FAILURE() << "no run of id " << pid;
    return -1;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  DWORD code = 0;
  bool ended =
      WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(0, left.count()))) ==
      WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    ADD_FAILURE() << "the run did not end in time and was killed";
  }
  bool known = ended && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return known ? static_cast<int>(code) : -1;
}

std::string open_terminal(bool, int ends[2]) {
  ends[0] = ends[1] = -1;
  return std::string(kLinuxOnly) + "a pseudo-terminal: Windows has none";
}

int descriptor_failing_after(const std::string&) {
  ADD_FAILURE() << kLinuxOnly << "a descriptor that fails after its bytes: Windows has no terminal";
  return -1;
}
