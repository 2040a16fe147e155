// The parts of the test support that differ by platform: here POSIX's.
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "test_support.h"

void start_harness() {
  const Tool& t = tool();
  if (!t.wineprefix.empty()) setenv("WINEPREFIX", t.wineprefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  // A broken pipe to a run that never reads standard input is expected.
  signal(SIGPIPE, SIG_IGN);
}

WindowsHost windows_host() { return WindowsHost{}; }

std::string describe(const WindowsHost& host) { return "Wine " + host.wine_version; }

void append_line(const char* file, const std::string& line) {
  // One write on an append-only file: tests running at once keep their lines whole.
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) {
    // Nothing to be done: the caller has no use for the failure.
  }
  close(fd);
}

bool has_locale(const char* name) {
  locale_t made = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (made == static_cast<locale_t>(0)) return false;
  freelocale(made);
  return true;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (std::size_t start = 0;;) {
    std::size_t end = std::min(folders.find(':', start), folders.size());
    std::string folder = folders.substr(start, end - start);
    fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) {
      return fs::absolute(candidate).string();
    }
    if (end == folders.size()) return "";
    start = end + 1;
  }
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

fs::path verbatim(const fs::path& path) { return path; }

int open_to_read(const fs::path& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::string rest_of(int fd) {
  std::string rest;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) rest.append(buffer, got);
  return rest;
}

void close_descriptor(int fd) { close(fd); }

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::string drive_path(const fs::path& path) {
  std::string drive = "Z:" + path.string();
  for (char& c : drive) {
    if (c == '/') c = '\\';
  }
  return drive;
}

// ---- running as user 65534 ---------------------------------------------------
namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

bool drop_privileges() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

namespace {

// What user 65534 needs, where that user can reach it. The build tree may sit
// where no other user can enter (a home folder of mode 0700), so the tool is
// copied to a folder of its own beside the scratch folders, in the temporary
// folder; under Wine the user also needs a prefix it owns, which
// tests/fixtures/wine-prefix.sh makes in the temporary folder and links to from
// beside the main prefix.
struct Unprivileged {
  fs::path folder;
  UnprivilegedUser user;
  std::string why_not;  // empty when all of it is usable
  Unprivileged() = default;
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;
  ~Unprivileged() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

// Asks, as user 65534, whether that user can use each path in the way given
// (an access() mode); gives the reason for the first it cannot.
std::string reachable_by_nobody(const std::vector<std::pair<std::string, int>>& needs) {
  // The child's exit status: 0, the index of the first path out of reach
  // plus 1, or kCannotSwitch plus the error of the switch.
  constexpr int kCannotSwitch = 100;
  pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    if (!drop_privileges()) _exit(kCannotSwitch + std::min(errno, 155));
    for (std::size_t i = 0; i < needs.size(); ++i) {
      if (access(needs[i].first.c_str(), needs[i].second) != 0) _exit(static_cast<int>(i) + 1);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "the check as user 65534 did not end normally";
  int code = WEXITSTATUS(status);
  if (code == 0) return "";
  if (code >= kCannotSwitch) {
    // A container may map no user 65534.
    return std::string("cannot switch to user 65534: ") + std::strerror(code - kCannotSwitch);
  }
  if (code <= static_cast<int>(needs.size())) {
    return "user 65534 cannot reach " + needs[code - 1].first;
  }
  return "the check as user 65534 failed";
}

std::string prepare(Unprivileged& u) {
  const Tool& t = tool();
  // The temporary folder first: where it is out of reach, nothing in it helps.
  std::string why_not = reachable_by_nobody({{fs::temp_directory_path().string(), X_OK}});
  if (!why_not.empty()) return why_not;
  std::vector<std::pair<std::string, int>> needs;
  if (t.windows()) {
    std::error_code error;
    fs::path home = fs::read_symlink(t.wineprefix + "-unprivileged", error);
    if (error || !fs::is_directory(home / "prefix")) {
      return "no Wine prefix for user 65534 (the output of fixture.wine.start says why)";
    }
    u.user.wine_home = home.string();
    needs.emplace_back(t.wine, X_OK);
    needs.emplace_back((home / "prefix").string(), R_OK | W_OK | X_OK);
  }
  std::string pattern = (fs::temp_directory_path() / "linklist-unprivileged-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return "cannot make a folder like " + pattern + ": " + std::strerror(errno);
  }
  u.folder = pattern;
  const std::string& copy = u.user.tool = (u.folder / fs::path(t.path).filename()).string();
  std::error_code error;
  fs::permissions(u.folder,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  error);
  if (!error) fs::copy_file(t.path, copy, error);
  if (!error) {
    fs::permissions(copy,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
  }
  if (error) return "cannot copy the tool to " + copy + ": " + error.message();
  // Wine reads the program as a file; Linux executes it. Its folder is beside
  // the scratch folders, so reaching it means reaching those too.
  needs.emplace_back(copy, R_OK | X_OK);
  return reachable_by_nobody(needs);
}

const Unprivileged& unprivileged() {
  static Unprivileged u;
  static bool prepared = false;
  if (!prepared) {
    prepared = true;
    u.why_not = prepare(u);
  }
  return u;
}

}  // namespace

std::string why_no_unprivileged_user() {
  if (geteuid() != 0) return "";
  return unprivileged().why_not;
}

const UnprivilegedUser& unprivileged_user() { return unprivileged().user; }
