#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// ---- between fork and exec ---------------------------------------------------

// Everything the child does between fork and exec, prepared before the fork,
// so that the child calls only async-signal-safe functions.
struct ChildSetup {
  std::vector<std::string> arg_strings;
  std::vector<std::string> env_strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string dir;
  bool drop_privileges = false;
  bool wine = false;    // the program is Wine's loader
  std::string program;  // what is executed; argv[0] may name something else
  // The run's surroundings an Invocation sets (see there).
  bool nonblocking_stdin = false;
  bool on_terminal = false;  // stdin_fd is a terminal, to be the controlling one
  std::optional<rlim_t> open_file_limit;
  std::optional<rlim_t> file_size_limit;
  std::optional<mode_t> umask;
  int stdin_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  int report_fd = -1;  // gets a ChildFailure; a successful exec closes it
};

// What the child reports when it cannot exec the tool.
struct ChildFailure {
  int error;
  char step[32];
};

[[noreturn]] void child_failed(int report_fd, const char* step) {
  ChildFailure failure{errno, {}};
  for (std::size_t i = 0; step[i] != '\0' && i + 1 < sizeof failure.step; ++i) {
    failure.step[i] = step[i];
  }
  if (write(report_fd, &failure, sizeof failure) < 0) {
    // The parent then sees the child exit without exec and no reason.
  }
  _exit(127);
}

// Every signal back to its default action (the harness ignores SIGPIPE) and
// none blocked, so the tool starts as a shell starts it. False if the mask
// could not be set.
bool reset_signals() {
  // SIGKILL, SIGSTOP and the C library's own signals refuse the change,
  // harmlessly.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  return sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Before Wine starts: about one start in a few thousand fails without output
// ("failed to map the shared user data") when address randomisation puts
// Wine's heap over the page it needs, which fixed addresses never do. Where
// the system refuses (a container may), the start goes ahead as it is.
void without_address_randomisation() {
  int current = personality(0xFFFFFFFF);
  if (current != -1) personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
}

void set_limit(int resource, const std::optional<rlim_t>& value, int report_fd) {
  if (!value) return;
  rlimit bound = {*value, *value};
  if (setrlimit(resource, &bound) != 0) {
    child_failed(report_fd, "setrlimit");
  }
}

[[noreturn]] void exec_child(const ChildSetup& setup) {
  if (!reset_signals()) child_failed(setup.report_fd, "sigprocmask");
  // A session of its own, whose controlling terminal is the one given.
  if (setup.on_terminal && (setsid() < 0 || ioctl(setup.stdin_fd, TIOCSCTTY, 0) != 0)) {
    child_failed(setup.report_fd, "controlling terminal");
  }
  if (dup2(setup.stdin_fd, 0) < 0 || dup2(setup.out_fd, 1) < 0 || dup2(setup.err_fd, 2) < 0) {
    child_failed(setup.report_fd, "dup2");
  }
  if (setup.nonblocking_stdin && fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0) {
    child_failed(setup.report_fd, "fcntl O_NONBLOCK");
  }
  set_limit(RLIMIT_NOFILE, setup.open_file_limit, setup.report_fd);
  set_limit(RLIMIT_FSIZE, setup.file_size_limit, setup.report_fd);
  if (setup.umask) ::umask(*setup.umask);
  if (chdir(setup.dir.c_str()) != 0) child_failed(setup.report_fd, "chdir");
  if (setup.drop_privileges && !drop_privileges()) {
    child_failed(setup.report_fd, "setuid to 65534");
  }
  if (setup.wine) without_address_randomisation();
  execve(setup.program.c_str(), setup.argv.data(), setup.envp.data());
  child_failed(setup.report_fd, "execve");
}

// Forks a child that runs `setup`; gives its process id, or -1 with
// `failure` saying why. The child reports a failure before its exec on a
// pipe that a successful exec closes.
pid_t fork_and_exec(ChildSetup& setup, std::string& failure) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    failure = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  setup.report_fd = report[1];
  pid_t pid = fork();
  if (pid == 0) exec_child(setup);
  if (pid < 0) failure = std::string("fork: ") + std::strerror(errno);
  close(report[1]);
  ChildFailure reported{};
  ssize_t got = 0;
  while (pid > 0 && (got = read(report[0], &reported, sizeof reported)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (pid > 0 && got != 0) {
    // The child ends at once without exec: reap it here.
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reported.step[sizeof reported.step - 1] = '\0';
    failure = got == static_cast<ssize_t>(sizeof reported)
                  ? std::string(reported.step) + ": " + std::strerror(reported.error)
                  : "the child ended before exec";
    return -1;
  }
  return pid;
}

// ---- the command and its environment -------------------------------------------

// Sets NAME=VALUE in the environment `env`, in place of any value it had.
void set_variable(std::vector<std::string>& env, const std::string& assignment) {
  std::string name = assignment.substr(0, assignment.find('=') + 1);
  auto same_name = [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; };
  env.erase(std::remove_if(env.begin(), env.end(), same_name), env.end());
  env.push_back(assignment);
}

// Fills in what the child runs, as whom, with which environment and in which
// surroundings; gives why it cannot run, or nothing.
std::string prepare(ChildSetup& setup, const fs::path& dir, const Invocation& invocation) {
  const Tool& t = tool();
  if (t.path.empty()) {
    std::fprintf(stderr,
                 "name the binary to test: --tool=LINKLIST [--wine=WINE --wineprefix=DIR]\n");
    std::abort();
  }
  setup.dir = dir.string();
  setup.drop_privileges = invocation.as_nobody && geteuid() == 0;
  if (setup.drop_privileges && !can_drop_privileges()) return why_no_unprivileged_user();
  setup.arg_strings = invocation.wrapper;
  if (!setup.arg_strings.empty() && setup.arg_strings[0].find('/') == std::string::npos) {
    std::string found = find_program(setup.arg_strings[0]);
    if (found.empty()) return setup.arg_strings[0] + " is not on the PATH";
    setup.arg_strings[0] = found;
  }
  if (t.windows()) setup.arg_strings.push_back(t.wine);
  setup.arg_strings.push_back(setup.drop_privileges ? unprivileged_user().tool
                                                    : invocation.program.value_or(t.path));
  setup.arg_strings.insert(setup.arg_strings.end(), invocation.args.begin(), invocation.args.end());
  for (char** e = environ; *e != nullptr; ++e) setup.env_strings.push_back(*e);
  if (setup.drop_privileges && t.windows()) {
    const std::string& home = unprivileged_user().wine_home;
    set_variable(setup.env_strings, "HOME=" + home);
    set_variable(setup.env_strings, "WINEPREFIX=" + home + "/prefix");
    set_variable(setup.env_strings, "TMPDIR=" + home + "/tmp");
  }
  for (const std::string& assignment : invocation.environment) {
    set_variable(setup.env_strings, assignment);
  }
  setup.program = setup.arg_strings[0];
  setup.wine = t.windows();
  // Wine makes the program's name from its path whatever argv[0] says.
  if (invocation.program_name && !t.windows() && invocation.wrapper.empty()) {
    setup.arg_strings[0] = *invocation.program_name;
  }
  for (std::string& s : setup.arg_strings) setup.argv.push_back(s.data());
  setup.argv.push_back(nullptr);
  for (std::string& s : setup.env_strings) setup.envp.push_back(s.data());
  setup.envp.push_back(nullptr);
  setup.nonblocking_stdin = invocation.nonblocking_stdin;
  setup.on_terminal = invocation.on_terminal;
  if (invocation.open_file_limit) setup.open_file_limit = *invocation.open_file_limit;
  if (invocation.file_size_limit) setup.file_size_limit = *invocation.file_size_limit;
  if (invocation.umask) setup.umask = static_cast<mode_t>(*invocation.umask);
  return "";
}

// ---- the run's standard streams ------------------------------------------------

// An unnamed file in the temporary folder, for one output stream of a run.
int temp_fd(std::string& failure) {
  std::string name = (fs::temp_directory_path() / "linklist-output-XXXXXX").string();
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    failure = "cannot make a file like " + name + ": " + std::strerror(errno);
    return -1;
  }
  unlink(name.c_str());
  return fd;
}

std::string read_all(int fd) {
  std::string bytes;
  if (fd < 0) return bytes;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  return bytes;
}

// After a failure: closes the ends of a pipe that are open, leaving none.
void close_both(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) close(ends[i]);
    ends[i] = -1;
  }
}

// Makes the FIFO `path` and opens its two ends as a pipe's, reading end
// first; the reading end is left blocking, as a pipe's is. Gives why not.
std::string open_fifo(const fs::path& path, int ends[2]) {
  if (mkfifo(path.c_str(), 0600) != 0)
    return "mkfifo " + path.string() + ": " + std::strerror(errno);
  ends[0] = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (ends[0] >= 0) ends[1] = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (ends[1] < 0 || fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) & ~O_NONBLOCK) != 0) {
    std::string failure = "opening " + path.string() + ": " + std::strerror(errno);
    close_both(ends);
    return failure;
  }
  return "";
}

}  // namespace

std::string open_terminal(bool raw, int ends[2]) {
  ends[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[1] < 0 || grantpt(ends[1]) != 0 || unlockpt(ends[1]) != 0 ||
      ptsname(ends[1]) == nullptr) {
    std::string failure = std::string("no pseudo-terminal: ") + std::strerror(errno);
    close_both(ends);
    return failure;
  }
  std::string name = ptsname(ends[1]);
  ends[0] = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios modes;
  if (ends[0] < 0 || tcgetattr(ends[0], &modes) != 0) {
    std::string failure = "cannot open " + name + ": " + std::strerror(errno);
    close_both(ends);
    return failure;
  }
  if (raw) {
    cfmakeraw(&modes);
    tcsetattr(ends[0], TCSANOW, &modes);
  }
  return "";
}

namespace {

// Standard input's two ends, as a pipe's: the run's and the one the harness
// feeds. Gives why not.
std::string open_input(const fs::path& dir, const Invocation& invocation, int ends[2]) {
  if (invocation.on_terminal) return open_terminal(false, ends);
  if (!invocation.stdin_fifo.empty()) return open_fifo(dir / invocation.stdin_fifo, ends);
  if (pipe2(ends, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  return "";
}

// ---- waiting -----------------------------------------------------------------

// Waits for the child `pid` until `deadline`, calling `meanwhile` between
// looks; past the deadline it is killed, with its whole session where it
// leads one (the console host Wine starts on a terminal is in it). Gives
// whether it ended by itself, with its status in `status`.
bool reap(pid_t pid, Clock::time_point deadline, bool leads_session,
          const std::function<void()>& meanwhile, int& status) {
  for (;;) {
    meanwhile();
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid " << pid << ": " << std::strerror(errno);
      return false;
    }
    if (Clock::now() > deadline) {
      kill(leads_session ? -pid : pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// ---- a run -------------------------------------------------------------------

// A child started as an Invocation says, and the harness's own ends of its
// standard streams, which it closes when it goes away: standard input, fed
// as the run takes it, and the files standard output and error go to. On a
// terminal its controlling side serves all three. Going away, it leaves the
// process to run on.
class Child {
 public:
  Child(const fs::path& dir, const Invocation& invocation);
  ~Child() {
    close_input();
    for (int fd : {out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Why the run did not start; empty where it did.
  const std::string& failure() const { return failure_; }
  pid_t pid() const { return pid_; }

  // Gives the run typed bytes as fast as it takes them, without ever
  // blocking, then closes its standard input unless that is to stay open.
  // Each piece goes in only once the run has read all of the one before, so
  // it comes in a read of its own, and once the pause before it is over. On
  // a terminal nothing goes in before the terminal leaves canonical mode,
  // and its controlling side stays open until the run has ended: closing it
  // would hang the terminal up.
  void feed();

  // Waits for the run until `deadline`, feeding it meanwhile; a run still
  // going then is killed.
  Outcome wait(Clock::time_point deadline);

 private:
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // On a terminal: takes what the run wrote to it, so that a full terminal
  // never stalls the run.
  void take_screen();

  std::string failure_;
  pid_t pid_ = -1;
  bool terminal_ = false;  // the run leads a session of its own
  int input_ = -1;         // on a terminal, its controlling side
  int out_ = -1;
  int err_ = -1;
  // Standard input still to give: the pieces, how much of the current one
  // has gone in, and when the next may start.
  std::vector<std::string> pieces_;
  std::size_t piece_ = 0;
  std::size_t sent_ = 0;
  bool close_after_ = false;
  std::chrono::milliseconds pause_{0};
  Clock::time_point due_;
  std::string screen_;  // on a terminal, what was written to it
};

Child::Child(const fs::path& dir, const Invocation& invocation)
    : terminal_(invocation.on_terminal) {
  ChildSetup setup;
  failure_ = prepare(setup, dir, invocation);
  int ends[2] = {-1, -1};
  if (failure_.empty()) failure_ = open_input(dir, invocation, ends);
  input_ = ends[1];
  if (failure_.empty() && !terminal_) out_ = temp_fd(failure_);
  if (failure_.empty() && !terminal_) err_ = temp_fd(failure_);
  if (failure_.empty()) {
    setup.stdin_fd = invocation.stdin_fd >= 0 ? invocation.stdin_fd : ends[0];
    setup.out_fd = terminal_ ? ends[0] : out_;
    setup.err_fd = terminal_ ? ends[0] : err_;
    pid_ = fork_and_exec(setup, failure_);
  }
  // The run has its own copy.
  if (ends[0] >= 0) close(ends[0]);
  if (!failure_.empty()) return;
  // The harness must never block on a run that does not read.
  fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
  if (invocation.typed) pieces_.push_back(*invocation.typed);
  pieces_.insert(pieces_.end(), invocation.typed_pieces.begin(), invocation.typed_pieces.end());
  close_after_ = !pieces_.empty() && !invocation.keep_stdin_open && !terminal_;
  pause_ = invocation.piece_pause;
  due_ = Clock::now() + pause_;
}

void Child::feed() {
  if (terminal_ && piece_ < pieces_.size() && sent_ == 0) {
    termios modes;
    if (tcgetattr(input_, &modes) != 0 || (modes.c_lflag & ICANON) != 0) return;
  }
  while (input_ >= 0 && piece_ < pieces_.size()) {
    const std::string& bytes = pieces_[piece_];
    if (sent_ == bytes.size()) {
      int unread = 0;
      if (piece_ + 1 < pieces_.size() && ioctl(input_, FIONREAD, &unread) == 0 && unread > 0) {
        return;
      }
      ++piece_;
      sent_ = 0;
      due_ = Clock::now() + pause_;
      continue;
    }
    if (sent_ == 0 && Clock::now() < due_) return;
    ssize_t n = write(input_, bytes.data() + sent_, bytes.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      piece_ = pieces_.size();  // the run has closed its standard input: nothing more to give
    }
  }
  if (piece_ == pieces_.size() && close_after_) close_input();
}

void Child::take_screen() {
  if (!terminal_ || input_ < 0) return;
  char buffer[4096];
  ssize_t got;
  while ((got = read(input_, buffer, sizeof buffer)) > 0) {
    screen_.append(buffer, static_cast<std::size_t>(got));
  }
}

Outcome Child::wait(Clock::time_point deadline) {
  Outcome outcome;
  outcome.started = true;
  int status = 0;
  outcome.finished = reap(
      pid_, deadline, terminal_,
      [this] {
        feed();
        take_screen();
      },
      status);
  take_screen();
  outcome.typed_on_terminal = terminal_ && input_ >= 0 && piece_ == pieces_.size();
  close_input();
  if (outcome.finished && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  outcome.out = terminal_ ? screen_ : read_all(out_);
  outcome.err = read_all(err_);
  return outcome;
}

}  // namespace

std::string why_not_startable(const Invocation& invocation) {
  return invocation.as_nobody ? why_no_unprivileged_user() : "";
}

Outcome run_tool(const fs::path& dir, const Invocation& invocation, int deadline_seconds) {
  Child child(dir, invocation);
  if (!child.failure().empty()) {
    // A run that never happened must not pass as one that changed nothing.
    ADD_FAILURE() << "the tool did not run: " << child.failure();
    Outcome outcome;
    outcome.err = child.failure();
    return outcome;
  }
  return child.wait(Clock::now() + std::chrono::seconds(deadline_seconds));
}

int start_tool(const fs::path& dir, const Invocation& invocation) {
  if (invocation.on_terminal) {
    ADD_FAILURE() << "a run on a terminal is started by run_tool, which keeps the terminal";
    return -1;
  }
  Child child(dir, invocation);
  if (!child.failure().empty()) {
    ADD_FAILURE() << "the tool did not run: " << child.failure();
    return -1;
  }
  // What fits goes in now; the run keeps its own copies of its streams, and
  // its standard input closes when it ends.
  child.feed();
  return child.pid();
}

void kill_tool(int pid) {
  if (pid > 0) kill(pid, SIGKILL);
}

int wait_tool(int pid, Clock::time_point deadline) {
  // Only a process id that fork gave is ever waited for or signalled.
  if (pid <= 0) {
    ADD_FAILURE() << "no run to wait for (pid " << pid << ")";
    return -1;
  }
  int status = 0;
  if (!reap(
          pid, deadline, false, [] {}, status)) {
    ADD_FAILURE() << "the run did not end in time and was killed";
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int descriptor_failing_after(const std::string& bytes) {
  int ends[2] = {-1, -1};
  std::string failure = open_terminal(true, ends);
  if (!failure.empty()) {
    ADD_FAILURE() << failure;
    return -1;
  }
  if (write(ends[0], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "cannot write to the terminal";
  }
  // Closed, the near side leaves its bytes to be read, and then the error.
  close(ends[0]);
  return ends[1];
}
