#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace {
Tool the_tool;
}

const Tool& tool() { return the_tool; }

void take_tool_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* flag) -> const char* {
      std::size_t n = std::strlen(flag);
      return arg.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--tool=")) the_tool.path = v;
    if (const char* v = value("--wine=")) the_tool.wine = v;
    if (const char* v = value("--wineprefix=")) the_tool.wineprefix = v;
  }
  if (!the_tool.wineprefix.empty()) setenv("WINEPREFIX", the_tool.wineprefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  // A broken pipe to a run that never reads standard input is expected.
  signal(SIGPIPE, SIG_IGN);
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "linklist-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  // Reachable by the unprivileged user of the access tests.
  fs::permissions(path_, fs::perms::all);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path host_path(const fs::path& dir, const std::string& name) {
  if (!tool().windows()) return dir / name;
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return dir / path;
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string escaped(const std::string& bytes) {
  std::string out;
  char hex[8];
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";  // keep lines apart in the message
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The Wine prefix of user 65534, made beside the main one (tests/wine-prefix.sh).
static std::string unprivileged_home() { return tool().wineprefix + "-unprivileged"; }

bool can_drop_privileges() {
  if (geteuid() != 0) return true;
  if (tool().windows() && !fs::is_directory(unprivileged_home() + "/prefix")) return false;
  pid_t pid = fork();
  if (pid == 0)
    _exit(setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

struct Started {
  pid_t pid = -1;
  int stdin_writer = -1;
  int out_fd = -1;
  int err_fd = -1;
};

int temp_fd() {
  char name[] = "/tmp/linklist-output-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  close(fd);
  return bytes;
}

// The run's surroundings that an Invocation sets, in the child just before
// exec. Nothing here allocates: the harness may be running other threads.
void apply_invocation(const Invocation& invocation) {
  if (invocation.stdin_fd >= 0) dup2(invocation.stdin_fd, 0);
  if (invocation.nonblocking_stdin) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  auto limit = [](int resource, const std::optional<unsigned long>& value) {
    if (!value) return;
    rlimit bound = {static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
    if (setrlimit(resource, &bound) != 0) _exit(126);
  };
  limit(RLIMIT_NOFILE, invocation.open_file_limit);
  limit(RLIMIT_FSIZE, invocation.file_size_limit);
  if (invocation.umask) ::umask(static_cast<mode_t>(*invocation.umask));
  // The harness ignores SIGPIPE; the run must meet these two as a shell
  // starts it, with their default action of killing it.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
}

// Writes each piece once the pipe holds nothing of the one before: the run
// has read it, in a read that could not see the next piece. A run that stops
// reading ends the waiting at the deadline.
void write_in_pieces(int writer, const std::vector<std::string>& pieces) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (const std::string& piece : pieces) {
    int unread = 0;
    while (ioctl(writer, FIONREAD, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (write(writer, piece.data(), piece.size()) < 0) return;
  }
}

Started start(const fs::path& dir, const Invocation& invocation) {
  const Tool& t = tool();
  if (t.path.empty()) {
    std::fprintf(stderr,
                 "name the binary to test: --tool=LINKLIST [--wine=WINE --wineprefix=DIR]\n");
    std::abort();
  }
  std::vector<std::string> argv_strings;
  if (t.windows()) argv_strings.push_back(t.wine);
  argv_strings.push_back(t.path);
  argv_strings.insert(argv_strings.end(), invocation.args.begin(), invocation.args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const char* program = argv[0];
  std::string program_name = invocation.program_name.value_or("");
  if (invocation.program_name && !t.windows()) argv[0] = program_name.data();

  int stdin_pipe[2];
  if (pipe(stdin_pipe) != 0) std::abort();
  Started started;
  started.out_fd = temp_fd();
  started.err_fd = temp_fd();
  started.pid = fork();
  if (started.pid == 0) {
    dup2(stdin_pipe[0], 0);
    dup2(started.out_fd, 1);
    dup2(started.err_fd, 2);
    close(stdin_pipe[0]);
    close(stdin_pipe[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (invocation.as_nobody && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
      if (t.windows()) {
        setenv("HOME", unprivileged_home().c_str(), 1);
        setenv("WINEPREFIX", (unprivileged_home() + "/prefix").c_str(), 1);
      }
    }
    apply_invocation(invocation);
    execv(program, argv.data());
    _exit(127);
  }
  close(stdin_pipe[0]);
  started.stdin_writer = stdin_pipe[1];
  if (invocation.typed || !invocation.typed_pieces.empty()) {
    const std::string& typed = invocation.typed.value_or("");
    if (!typed.empty() && write(started.stdin_writer, typed.data(), typed.size()) < 0) {
      // The run ended without reading: nothing more to give it.
    }
    write_in_pieces(started.stdin_writer, invocation.typed_pieces);
    if (!invocation.keep_stdin_open) {
      close(started.stdin_writer);
      started.stdin_writer = -1;
    }
  }
  return started;
}

}  // namespace

int start_tool(const fs::path& dir, const Invocation& invocation) {
  Started started = start(dir, invocation);
  // The run keeps its own copies; standard input closes when it ends.
  if (started.stdin_writer >= 0) close(started.stdin_writer);
  close(started.out_fd);
  close(started.err_fd);
  return started.pid;
}

Outcome run_tool(const fs::path& dir, const Invocation& invocation, int deadline_seconds) {
  Started started = start(dir, invocation);
  Outcome outcome;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(started.pid, &status, WNOHANG);
    if (done == started.pid) {
      outcome.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(started.pid, SIGKILL);
      waitpid(started.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (started.stdin_writer >= 0) close(started.stdin_writer);
  if (outcome.finished && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  outcome.out = read_all(started.out_fd);
  outcome.err = read_all(started.err_fd);
  return outcome;
}

namespace {

// A new pseudo-terminal in raw mode: bytes pass through it unchanged. Gives
// the controlling side and opens the other into `near`.
int open_terminal(int* near, std::string* name) {
  // Close-on-exec: a run that inherited a side would keep it from closing.
  int far = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (far < 0 || grantpt(far) != 0 || unlockpt(far) != 0 || ptsname(far) == nullptr) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    if (far >= 0) close(far);
    return -1;
  }
  *name = ptsname(far);
  *near = open(name->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw;
  if (*near < 0 || tcgetattr(*near, &raw) != 0) {
    ADD_FAILURE() << "cannot open " << *name << ": " << std::strerror(errno);
    if (*near >= 0) close(*near);
    close(far);
    return -1;
  }
  cfmakeraw(&raw);
  // Echoed back byte for byte, fed bytes show when they have reached the
  // near side: a terminal passes them on in the background.
  raw.c_lflag |= ECHO;
  raw.c_lflag &= ~ECHOCTL;
  tcsetattr(*near, TCSANOW, &raw);
  return far;
}

// Whether some thread waits in read() on the terminal `name`, or else some
// other process holds it open, or neither (the run is done with it).
enum class TerminalUse { kWaitedOn, kHeld, kLeft };

TerminalUse terminal_use(const std::string& name) {
  TerminalUse use = TerminalUse::kLeft;
  const std::string self = std::to_string(getpid());
  std::error_code ignored;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", ignored)) {
    // Processes only, and not through the links "self" and "thread-self".
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    bool other = pid != self;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", ignored)) {
      if (other && fs::read_symlink(fd.path(), ignored) == name) use = TerminalUse::kHeld;
    }
    for (const fs::directory_entry& task :
         fs::directory_iterator(process.path() / "task", ignored)) {
      std::ifstream syscall(task.path() / "syscall");
      long number = -1;
      unsigned long fd = 0;
      if (!(syscall >> number >> std::hex >> fd) || number != SYS_read) continue;
      if (fs::read_symlink(process.path() / "fd" / std::to_string(fd), ignored) == name) {
        return TerminalUse::kWaitedOn;
      }
    }
  }
  return use;
}

}  // namespace

int descriptor_failing_after(const std::string& bytes) {
  int near = -1;
  std::string name;
  int far = open_terminal(&near, &name);
  if (far < 0) return -1;
  if (write(near, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "cannot write to " << name;
  }
  // Closed, the near side leaves its bytes to be read, and then the error.
  close(near);
  return far;
}

HangingTerminal::HangingTerminal() { far_ = open_terminal(&near_, &name_); }

HangingTerminal::~HangingTerminal() {
  if (feeder_.joinable()) feeder_.join();
  if (far_ >= 0) close(far_);
  if (near_ >= 0) close(near_);
}

void HangingTerminal::feed_then_hang_up(std::string bytes) {
  feeder_ = std::thread([this, bytes = std::move(bytes)] {
    // Bytes still unread at the hang-up would be thrown away: wait for all to
    // arrive (their echo), for the queue to empty, and for the next read.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
    if (write(far_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
      std::size_t echoed = 0;
      char echo[256];
      while (echoed < bytes.size() && in_time()) {
        pollfd readable = {far_, POLLIN, 0};
        if (poll(&readable, 1, 10) <= 0) continue;
        ssize_t got = read(far_, echo, sizeof echo);
        if (got <= 0) break;
        echoed += static_cast<std::size_t>(got);
      }
      // A run that read all it wanted and closed the terminal meets no error.
      int unread = 0;
      while ((ioctl(near_, FIONREAD, &unread) != 0 || unread > 0 ||
              terminal_use(name_) == TerminalUse::kHeld) &&
             in_time()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    close(far_);
    far_ = -1;
  });
}
