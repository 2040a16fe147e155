// End-to-end tests of the failure paths and of hostile input: whatever goes
// wrong, a run is silent, exits 0, ends promptly and loses nothing already
// in the list.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

const std::string kShortcut = shortcut("https://example.com/");
const std::string kLine = "a,https://example.com/\r\n";

#ifndef _WIN32
// Opens a FIFO for writing once a run has opened it for reading, so the test
// knows the run got that far; -1 if no run did within the deadline.
int open_once_read(const fs::path& fifo) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || std::chrono::steady_clock::now() > deadline) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
#endif

// ---- the list cannot be written ---------------------------------------------
// What out.txt is, for comparing it before and after a run: a folder and its
// entries, a link and its target, or a file and its bytes.
std::string list_state(const fs::path& list) {
  if (fs::is_symlink(list)) return "link to " + fs::read_symlink(list).string();
  if (fs::is_directory(list)) {
    std::string entries = "folder:";
    for (const fs::directory_entry& entry : fs::directory_iterator(list)) {
      entries += " " + entry.path().filename().string();
    }
    return entries;
  }
  return "file: " + escaped(read_file(list));
}

// A list that cannot take a line is left as it was, and the run is silent.
struct UnwritableList {
  const char* title;
  void (*make)(const fs::path& list);
  // Root writes any file whatever its mode: the run is user 65534's.
  bool as_nobody;
};

void PrintTo(const UnwritableList& c, std::ostream* os) { *os << c.title; }

class ListThatCannotTakeALine : public testing::TestWithParam<UnwritableList> {};

TEST_P(ListThatCannotTakeALine, IsLeftAsItWas) {
  const UnwritableList& c = GetParam();
  // Windows' read-only attribute holds for an administrator too.
  const bool as_nobody = c.as_nobody && !kNativeWindows;
  if (as_nobody && !can_drop_privileges()) GTEST_SKIP() << why_no_unprivileged_user();
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
  c.make(dir / "out.txt");
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string before = list_state(dir / "out.txt");
  Invocation invocation = arguments({"a.url", "a.url", "a.url"});
  invocation.as_nobody = as_nobody;
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(list_state(dir / "out.txt"), before);
}

// A link to a disk that is always full.
void link_to_full_disk(const fs::path& list) {
  if (kNativeWindows) GTEST_SKIP() << kLinuxOnly << "Windows has no /dev/full";
  fs::create_symlink("/dev/full", list);
}

// Wine's read-only attribute is the file's mode, which root writes through
// (measured under Wine): there the Linux-driven row, run as user 65534,
// shows it. On Windows the attribute holds for every user.
void skip_where_a_read_only_file_is_written(const fs::path& list) {
  if (kNativeWindows && windows_host().wine &&
      std::ofstream(verbatim(list), std::ios::app).is_open()) {
    GTEST_SKIP() << kLinuxOnly << "under Wine as root, a read-only file is written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListThatCannotTakeALine,
    testing::Values(UnwritableList{"folder",
                                   [](const fs::path& list) { fs::create_directory(list); }, false},
                    // Wine opens the link's target like any file, so this runs there too.
                    UnwritableList{"disk_full", link_to_full_disk, false},
                    // Under Wine the missing write permission is the read-only attribute.
                    UnwritableList{"read_only",
                                   [](const fs::path& list) {
                                     write_file(list, "old,line\r\n");
#ifndef _WIN32
                                     if (geteuid() == 0) {
                                       ASSERT_EQ(chown(list.c_str(), 65534, 65534), 0);
                                     }
#endif
                                     fs::permissions(list, fs::perms::owner_read |
                                                               fs::perms::group_read |
                                                               fs::perms::others_read);
                                     skip_where_a_read_only_file_is_written(list);
                                   },
                                   true}),
    title_of<UnwritableList>);

// A write past a file-size limit fails: without the signal ignored, the
// kernel would kill the run there (SIGXFSZ, status 153 in a shell). The run
// goes on silently and exits 0, and the list holds what fit.
struct SizeLimit {
  const char* title;
  std::uintmax_t limit;
  std::string expected;
  bool under_wine;  // under Wine, a write at the limit raises Wine's own SIGXFSZ
};

void PrintTo(const SizeLimit& c, std::ostream* os) { *os << c.title; }

class FileSizeLimit : public testing::TestWithParam<SizeLimit> {};

TEST_P(FileSizeLimit, StopsTheListNotTheRun) {
  const SizeLimit& c = GetParam();
  if (!c.under_wine && tool().windows())
    GTEST_SKIP() << kLinuxOnly << "Windows has no file-size limit; under Wine SIGXFSZ is Wine's";
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
  Invocation invocation = arguments({"a.url", "a.url", "a.url"});
  invocation.file_size_limit = c.limit;
  if (std::string why = why_not_startable(invocation); !why.empty()) GTEST_SKIP() << why;
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit,
                         testing::Values(SizeLimit{"at_the_lists_end", kLine.size(), kLine, false},
                                         // A short write is a failure, but the bytes written stay:
                                         // truncating them away is unsafe while other runs append.
                                         // The next run's line joins onto them.
                                         SizeLimit{"inside_a_line_leaves_it_torn", kLine.size() + 6,
                                                   kLine + kLine.substr(0, 6), true}),
                         title_of<SizeLimit>);

TEST(ListFailure, ListThatIsAFifoWhoseReaderHasGoneDropsTheLines) {
  // A write into a FIFO without a reader raises SIGPIPE.
  if (tool().windows()) GTEST_SKIP() << kLinuxOnly << "Wine opens no FIFO as a file";
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir / "out.txt").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo((dir / "held.url").c_str(), 0666), 0);
  // The list opens for writing at once while a reader holds it; the run then
  // waits for a writer of held.url, and the reader goes before it comes.
  int list_reader = open((dir / "out.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(list_reader, 0);
  Outcome outcome;
  std::thread run([&] {
    outcome = run_tool(dir.path(), arguments({"held.url", "a.url", "a.url"}));
  });
  int held = open_once_read(dir / "held.url");
  close(list_reader);
  if (held >= 0) {
    EXPECT_EQ(write(held, kShortcut.data(), kShortcut.size()),
              static_cast<ssize_t>(kShortcut.size()));
    close(held);
  }
  run.join();
  ASSERT_GE(held, 0) << "the run never opened held.url";
  expect_silent_success(outcome);
#endif
}

// A new list has the mode every new file gets: 0666 less the umask.
TEST(ListFailure, NewListHasTheDefaultModeLessTheUmask) {
  if (tool().windows())
    GTEST_SKIP() << kLinuxOnly << "Wine's server creates the file, under its own umask";
#ifndef _WIN32
  for (unsigned umask : {022u, 0u, 077u}) {
    ScratchDir dir;
    Invocation invocation = arguments({"missing.url"});
    invocation.umask = umask;
    expect_silent_success(run_tool(dir.path(), invocation));
    struct stat list;
    ASSERT_EQ(stat((dir / "out.txt").c_str(), &list), 0);
    EXPECT_EQ(list.st_mode & 0777, 0666 & ~umask) << "umask " << std::oct << umask;
  }
#endif
}

TEST(ListFailure, ListIsCreatedFirstEvenWhenNothingIsWritten) {
  ScratchDir dir;
  expect_silent_success(run_tool(dir.path(), arguments({"missing.url"})));
  EXPECT_TRUE(fs::is_regular_file(dir / "out.txt"));
  EXPECT_EQ(fs::file_size(dir / "out.txt"), 0u);
}

// ---- shortcuts that cannot be read ------------------------------------------
TEST(ShortcutFailure, UnreadableShortcutGivesNoLineAndTheNextIsHandled) {
  if (!can_drop_privileges()) GTEST_SKIP() << why_no_unprivileged_user();
#ifndef _WIN32
  ScratchDir dir;
  write_file(dir / "secret.url", kShortcut);
  write_file(dir / "a.url", kShortcut);
  // Root's own file, readable by root alone; or, for another user, by nobody.
  fs::permissions(dir / "secret.url", geteuid() == 0 ? fs::perms::owner_read : fs::perms::none);
  Invocation invocation = arguments({"secret.url", "a.url"});
  invocation.as_nobody = true;
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kLine));
#endif
}

TEST(ShortcutFailure, EachShortcutIsClosedBeforeTheNext) {
  // More shortcuts than the run may hold open at once: a run that left each
  // open would run out of descriptors part-way.
  constexpr unsigned kLimit = 64;
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
  Invocation invocation = arguments(std::vector<std::string>(2 * kLimit, "a.url"));
  invocation.open_file_limit = kLimit;
  if (std::string why = why_not_startable(invocation); !why.empty()) GTEST_SKIP() << why;
  expect_silent_success(run_tool(dir.path(), invocation));
  std::string expected;
  for (unsigned i = 0; i < 2 * kLimit; ++i) expected += kLine;
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(expected));
}

TEST(ShortcutFailure, ProgramNameIsNotAShortcut) {
  if (tool().windows() && !kNativeWindows)
    GTEST_SKIP() << kLinuxOnly << "Wine makes the program's own name from its path";
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
  write_file(dir / "b.url", kShortcut);
  Invocation invocation = arguments({"b.url"});
  invocation.program_name = "a.url";
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped("b,https://example.com/\r\n"));
}

TEST(ShortcutFailure, ShortcutThatNeverEndsIsReadOnlyToItsSecondWord) {
  // A FIFO whose writer stays: only a run that stops reading once the second
  // word has ended can finish.
  if (tool().windows()) GTEST_SKIP() << kLinuxOnly << "Wine opens no FIFO as a file";
#ifndef _WIN32
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "held.url").c_str(), 0666), 0);
  Outcome outcome;
  std::thread run([&] { outcome = run_tool(dir.path(), arguments({"held.url"}), 20); });
  int held = open_once_read(dir / "held.url");
  if (held >= 0) {
    EXPECT_EQ(write(held, kShortcut.data(), kShortcut.size()),
              static_cast<ssize_t>(kShortcut.size()));
  }
  run.join();
  if (held >= 0) close(held);
  ASSERT_GE(held, 0) << "the run never opened held.url";
  expect_silent_success(outcome);
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped("held,https://example.com/\r\n"));
#endif
}

// A special file that a run must neither read without end nor wait on,
// named before a good shortcut: the run goes on to that one's line at once.
struct SpecialFile {
  const char* title;
  std::string (*make)(const fs::path& dir);  // gives the argument that names it
};

void PrintTo(const SpecialFile& c, std::ostream* os) { *os << c.title; }

class SpecialFileTest : public testing::TestWithParam<SpecialFile> {};

TEST_P(SpecialFileTest, CostsBoundedWork) {
  if (tool().windows()) GTEST_SKIP() << kLinuxOnly << "a Linux device, and a FIFO Wine cannot open";
  ScratchDir dir;
  std::string name = GetParam().make(dir.path());
  if (HasFailure()) return;
  write_file(dir / "a.url", kShortcut);
  expect_silent_success(run_tool(dir.path(), arguments({name, "a.url"}), 10));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kLine));
}

const std::vector<SpecialFile> kSpecialFiles = {
    // One endless word of 0x00 bytes: too long at its 1,000th byte.
    {"endless_device", [](const fs::path&) { return std::string("/dev/zero"); }},
    // A FIFO blocks whoever opens it for reading until a writer comes, so
    // a run that opened this 261-byte name would never end.
    {"fifo_with_a_name_too_long_is_never_opened",
     [](const fs::path& dir) {
       std::string name =
           std::string(99, 'd') + "/" + std::string(99, 'd') + "/" + std::string(57, 'n') + ".url";
       EXPECT_EQ(name.size(), 261u);
       fs::create_directories(dir / name.substr(0, 199));
#ifndef _WIN32
       EXPECT_EQ(mkfifo((dir / name).c_str(), 0666), 0);
#endif
       return name;
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, SpecialFileTest, testing::ValuesIn(kSpecialFiles),
                         title_of<SpecialFile>);

// ---- standard input ---------------------------------------------------------
TEST(StandardInput, RunEndsOnceTheNameHasEndedThoughInputStaysOpen) {
  ScratchDir dir;
  write_file(dir / "x.url", kShortcut);
  Invocation invocation;
  invocation.typed = "x.url\nmore.url\n";
  invocation.keep_stdin_open = true;
  expect_silent_success(run_tool(dir.path(), invocation, 10));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped("x.url,https://example.com/\r\n"));
}

TEST(StandardInput, NonBlockingInputIsWaitedFor) {
  // A parent may leave standard input non-blocking: no data yet is neither
  // the end nor an error, and "ab" is not yet the name "abc.url".
  ScratchDir dir;
  write_file(dir / "ab", kShortcut);
  write_file(dir / "abc.url", kShortcut);
  Invocation invocation;
  invocation.nonblocking_stdin = true;
  invocation.typed_pieces = {"ab", "c.url\n"};
  if (std::string why = why_not_startable(invocation); !why.empty()) GTEST_SKIP() << why;
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped("abc.url,https://example.com/\r\n"));
}

// ---- read errors ------------------------------------------------------------
// Read errors at a chosen read are injected (injection_tests.cpp). What is
// left here is the real device that gives data and then fails: a terminal on
// standard input whose other side has gone.
TEST(StandardInput, NameCutByAReadErrorNamesNoFile) {
  if (tool().windows())
    GTEST_SKIP() << kLinuxOnly << "Wine takes a terminal on standard input for a console";
#ifndef _WIN32
  // "ab" could be the start of "abc.url": a run that opened it would add a
  // line. "ab\n" is a name that ended before the error.
  const std::pair<std::string, std::string> rows[] = {{"ab", ""},
                                                      {"ab\n", "ab,https://example.com/\r\n"}};
  for (const auto& [typed, expected] : rows) {
    ScratchDir dir;
    write_file(dir / "ab", kShortcut);
    int failing = descriptor_failing_after(typed);
    ASSERT_GE(failing, 0);
    Invocation invocation;
    invocation.stdin_fd = failing;
    expect_silent_success(run_tool(dir.path(), invocation));
    close(failing);
    EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(expected))
        << "typed: " << escaped(typed);
  }
#endif
}

}  // namespace
