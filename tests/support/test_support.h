// Test support: the tool under test, scratch folders, byte files and
// escaping, the unprivileged user, the reasons a case skips, and the names
// of the rows of a table, and where the tests run. Every test program's main
// is here; starting a process is child_process.h's. What differs by platform
// is in test_support_posix.cpp and test_support_windows.cpp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Whether the test program is itself a Windows program, run on Windows or
// under Wine, that starts linklist.exe as Windows programs do; else it is a
// Linux program, that starts the Linux tool, or linklist.exe under Wine.
#ifdef _WIN32
constexpr bool kNativeWindows = true;
#else
constexpr bool kNativeWindows = false;
#endif

// The tool under test: the binary, and for a Windows build run from Linux
// the Wine loader that runs it. Taken from the test program's command line:
// --tool=BINARY, for a Windows build --helper=HELPER.EXE, from Linux also
// --wine=LOADER, --wineprefix=DIR and --locales=DIR.
struct Tool {
  std::string path;
  std::string wine;
  std::string wineprefix;
  // The locales built for the tests (tests/fixtures/make-locales.sh), for LOCPATH.
  std::string locales;
  // The tests' own Windows program (tests/windows/helper.cpp), where built.
  std::string helper;
  // linklist.exe: started natively by a Windows test program, or under Wine.
  bool windows() const { return kNativeWindows || !wine.empty(); }
};
const Tool& tool();

// Where the Windows cases run: on Windows itself or under Wine. A Windows
// test program asks ntdll for wine_get_version; from Linux it is always
// Wine. On Windows: its build (10 below 22000, 11 from there) and whether
// long paths are enabled for programs that declare themselves aware of them.
struct WindowsHost {
  bool wine = true;
  std::string wine_version;  // under Wine, where known
  unsigned long build = 0;   // on Windows itself
  bool long_paths = false;   // on Windows itself
  bool windows_11() const { return build >= 22000; }
};
WindowsHost windows_host();
// "Windows 10 build 19045, long paths disabled", "Wine 8.0": for messages.
std::string describe(const WindowsHost& host);

// A row's answer where Windows and Wine differ, each with where it comes
// from: Microsoft's page for Windows, "measured under Wine" for Wine. The
// test asserts the one for where it runs.
template <typename T>
struct WindowsOrWine {
  T windows;
  const char* windows_source;
  T wine;
  const char* wine_source;
  const T& here() const { return windows_host().wine ? wine : windows; }
  const char* source_here() const { return windows_host().wine ? wine_source : windows_source; }
};

// The program `name` on the PATH, as a shell finds it; empty if there is none.
std::string find_program(const std::string& name);

// Whether this system can load the locale `name` (its generated locales, or
// those LOCPATH names), as the Wine it starts will.
bool has_locale(const char* name);

// ---- why a case skips --------------------------------------------------------
// Each is empty where the cases can run, else the reason they cannot.

// The cases of linklist.exe under Wine, on a Windows build.
std::string why_not_under_wine();
// The cases run through the tests' own Windows program, which must be built too.
std::string why_no_helper();

// The start of the reason a case gives when it skips under Wine or on Windows
// because it shows what only Linux has (a FIFO, a Linux device, a file-size
// limit, a name no Windows file system holds, user 65534): a skip by design,
// never a part the machine lacks. tests/run-all lists such skips apart, and they are no
// error under CI=true.
constexpr const char* kLinuxOnly = "Linux only: ";

// ---- the unprivileged user -----------------------------------------------------

// Empty where the tests can run the tool as an unprivileged user: as root by
// dropping to user 65534, who must be able to reach a copy of the tool, the
// scratch folders and, under Wine, a prefix of its own; as any other user,
// who is unprivileged already. Otherwise the reason it cannot.
std::string why_no_unprivileged_user();
inline bool can_drop_privileges() { return why_no_unprivileged_user().empty(); }

// What a run as user 65534 is given where the harness is root and that user
// is usable: the copy of the tool it can reach, and under Wine the HOME that
// holds its own prefix and, as tmp, the temporary folder its Wine server's
// socket is in (the temporary folder may be root's, 0755).
struct UnprivilegedUser {
  std::string tool;
  std::string wine_home;
};
const UnprivilegedUser& unprivileged_user();

// Becomes user 65534: in a child between fork and exec. Async-signal-safe.
bool drop_privileges();

// ---- what each platform's file gives the rest ----------------------------------

// Sets up the harness's own process before any test: its environment and
// its signals.
void start_harness();
// Appends `line` to `file` in one write, making the file if need be;
// quietly does nothing where it cannot.
void append_line(const char* file, const std::string& line);

// ---- folders and files ---------------------------------------------------------

// A fresh, empty folder, removed again when the value goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  // `name` in UTF-8.
  fs::path operator/(const std::string& name) const { return path_ / fs::u8path(name); }

 private:
  fs::path path_;
};

// A path as the tool's platform spells it: under Windows a backslash is a
// folder separator, on Linux it is part of the file name.
fs::path host_path(const fs::path& dir, const std::string& name);

// A Linux path as a Windows program under Wine names it: Wine's drive Z: is
// the root, and a backslash separates folders.
std::string drive_path(const fs::path& path);

// `path` as the system takes it verbatim: on Windows in the \\?\ form, so that
// a name Windows itself would change (a trailing dot or space, a device name
// such as aux.url) is made and read as it is spelt; elsewhere `path` itself.
fs::path verbatim(const fs::path& path);

// The file's bytes, written and read by its verbatim path.
void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

// A descriptor of the C runtime's that reads `path` from its start, in
// binary, and that no run inherits; -1 where it cannot be opened.
int open_to_read(const fs::path& path);
// What is left to read of `fd`, read to its end.
std::string rest_of(int fd);
void close_descriptor(int fd);

// The size of a page of memory, the unit the system writes a file in.
std::size_t page_size();

// ---- bytes -------------------------------------------------------------------

// Every byte of a literal, 0x00 bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// A shortcut file as Windows writes one, whose link value is `url`.
inline std::string shortcut(const std::string& url) {
  return "[InternetShortcut]\r\nURL=" + url + "\r\n";
}

// Markers such as "{dir}" in a table's text, each with the value it stands
// for in a run.
using Markers = std::vector<std::pair<std::string, std::string>>;
// `text` with each marker in it replaced by its value.
std::string expanded(std::string text, const Markers& markers);

// The bytes with CR, LF, 0x00, 0x1A and every other unprintable byte spelled
// out, for failure messages that show what really differs.
std::string escaped(const std::string& bytes);

// ---- the rows of a table of cases ------------------------------------------------

// `text` as a test's name: every byte that is no letter or digit becomes "_".
std::string test_name(const std::string& text);

// A row's name, from its title: for INSTANTIATE_TEST_SUITE_P.
template <typename Case>
std::string title_of(const testing::TestParamInfo<Case>& info) {
  return test_name(info.param.title);
}
