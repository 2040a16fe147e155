// End-to-end tests of the failures no real condition gives on demand: strace
// injects them into the system calls of the real program (a failed or short
// write, a read error at a chosen read, an interrupted read or poll, a failed
// poll, a refused open), and counts the calls of a run that waits and the
// reads of files too big to read through. Only the calls on the files a case
// names are traced and counted, so that the calls a sanitizer's start-up
// makes never shift the count.
//
// Linux only, and registered for Linux only: Windows has no such tracer
// here, and strace under Wine would see Wine's calls, not the tool's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

// Empty where strace can trace a program here; otherwise why not. Asked once:
// strace is there, and ptrace is permitted (a container may forbid it).
const std::string& why_no_strace() {
  static const std::string why = [] {
    if (find_program("strace").empty()) return std::string("no strace (Debian package strace)");
    ScratchDir dir;
    Invocation probe;
    probe.wrapper = {"strace", "-f", "-o", "/dev/null"};
    probe.program = "true";
    Outcome outcome = run_tool(dir.path(), probe);
    if (outcome.finished && outcome.exit_code == 0) return std::string();
    std::string said = outcome.err.substr(0, outcome.err.find('\n'));
    return "strace cannot trace a program here (no ptrace?): " +
           (said.empty() ? "it failed" : said);
  }();
  return why;
}

// What a traced run is told: the files whose calls count, as the run names
// them (relative to its folder), the calls traced, and the injection.
struct Trace {
  std::vector<std::string> files;
  std::string calls;
  // strace's "SYSCALL:error=ERRNO:when=N" or "SYSCALL:retval=N:when=N", or none.
  std::string inject = {};
  // strace's output file, for its trace or with `count` its table; unset, none.
  std::string output = {};
  bool count = false;  // a table of the calls in place of the trace
};

// strace's command line for `trace`, as a wrapper of a run in `dir`. Each
// file is named twice: by its name, which matches the run's own openat, and
// by its absolute path, which strace matches against a descriptor's path
// (the name alone is resolved only if the file exists as strace starts).
// In a trace each descriptor carries its file's path (-y), so that a count
// can tell the files apart.
std::vector<std::string> strace_command(const fs::path& dir, const Trace& trace) {
  std::vector<std::string> command = {"strace",
                                      "-f",
                                      "-o",
                                      trace.output.empty() ? "/dev/null" : trace.output,
                                      "--quiet=path-resolution",
                                      trace.count ? "-c" : "-y"};
  // LeakSanitizer checks a run by tracing it as it exits, which a traced run
  // forbids: it would fail the run. The sanitizer build's other checks stay.
  const char* leak_options = std::getenv("LSAN_OPTIONS");
  command.insert(command.end(),
                 {"-E", std::string("LSAN_OPTIONS=") +
                            (leak_options != nullptr ? leak_options : "") + ":detect_leaks=0"});
  const fs::path folder = fs::weakly_canonical(dir);
  for (const std::string& file : trace.files) {
    command.insert(command.end(), {"-P", file, "-P", (folder / file).string()});
  }
  command.insert(command.end(), {"-e", "trace=" + trace.calls});
  if (!trace.inject.empty()) command.insert(command.end(), {"-e", "inject=" + trace.inject});
  return command;
}

Invocation traced(const fs::path& dir, const Trace& trace, std::vector<std::string> args = {}) {
  Invocation invocation = arguments(std::move(args));
  invocation.wrapper = strace_command(dir, trace);
  return invocation;
}

std::string line(const std::string& entry_name, const std::string& url) {
  return entry_name + "," + url + "\r\n";
}

// How many reads of `file` a trace (strace -y) holds.
std::size_t reads_of(const std::string& trace, const std::string& file) {
  std::stringstream lines(trace);
  std::size_t reads = 0;
  for (std::string row; std::getline(lines, row);) {
    if (row.find(" read(") != std::string::npos &&
        row.find("/" + file + ">") != std::string::npos) {
      ++reads;
    }
  }
  return reads;
}

// The tool reads 4 KiB at a time: `before` ends the first read (whitespace
// ahead of it fills the rest) and `after` begins the second.
constexpr std::size_t kRead = 4096;
std::string across_reads(const std::string& before, const std::string& after) {
  return std::string(kRead - before.size(), ' ') + before + after;
}

// ---- the list: writes that fail ---------------------------------------------
// After a failed or short write every later line of the run is dropped,
// though its write would succeed: a short write leaves a torn line that the
// next would join. An injected short write writes nothing.
struct WriteCase {
  const char* title;
  std::string inject;  // into the writes to out.txt
  std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.title; }

class FailedWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(FailedWrite, DropsThatLineAndEveryLaterOne) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  const WriteCase& c = GetParam();
  ScratchDir dir;
  for (const char* name : {"a", "b", "c", "d"}) {
    write_file(dir / (std::string(name) + ".url"), shortcut(std::string("http://") + name + "/"));
  }
  Trace trace{{"out.txt"}, "write", c.inject};
  expect_silent_success(
      run_tool(dir.path(), traced(dir.path(), trace, {"a.url", "b.url", "c.url", "d.url"})));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

const std::string kA = line("a", "http://a/");
const std::string kAll =
    kA + line("b", "http://b/") + line("c", "http://c/") + line("d", "http://d/");

INSTANTIATE_TEST_SUITE_P(
    Injected, FailedWrite,
    testing::Values(WriteCase{"error_on_the_first_line", "write:error=EIO:when=1", ""},
                    WriteCase{"error_on_a_middle_line", "write:error=EIO:when=2", kA},
                    WriteCase{"short_write_of_the_first_line", "write:retval=3:when=1", ""},
                    WriteCase{"short_write_of_a_middle_line", "write:retval=3:when=2", kA},
                    WriteCase{"disk_full_on_a_middle_line", "write:error=ENOSPC:when=2", kA},
                    WriteCase{"interrupted_write_is_retried", "write:error=EINTR:when=2", kAll}),
    title_of<WriteCase>);

// ---- opening ------------------------------------------------------------------
TEST(RefusedOpen, ListThatCannotBeOpenedGetsNothingAndTheShortcutsAreStillRead) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  ScratchDir dir;
  ScratchDir traces;
  write_file(dir / "a.url", shortcut("http://a/"));
  write_file(dir / "b.url", shortcut("http://b/"));
  // The list is opened first, so its openat is the first traced.
  Trace trace{{"out.txt", "a.url", "b.url"},
              "openat,read",
              "openat:error=EACCES:when=1",
              (traces / "trace").string()};
  expect_silent_success(run_tool(dir.path(), traced(dir.path(), trace, {"a.url", "b.url"})));
  EXPECT_FALSE(fs::exists(dir / "out.txt")) << "an injected failure creates no file";
  // One read of each shortcut, and none of the list.
  std::string calls = read_file(traces / "trace");
  EXPECT_EQ(reads_of(calls, "a.url"), 1u) << calls;
  EXPECT_EQ(reads_of(calls, "b.url"), 1u) << calls;
  EXPECT_EQ(reads_of(calls, "out.txt"), 0u) << calls;
}

TEST(RefusedOpen, ShortcutThatCannotBeOpenedGivesNoLineAndTheNextIsHandled) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  ScratchDir dir;
  write_file(dir / "a.url", shortcut("http://a/"));
  write_file(dir / "b.url", shortcut("http://b/"));
  Trace trace{{"a.url"}, "openat", "openat:error=EACCES:when=1"};
  expect_silent_success(
      run_tool(dir.path(), traced(dir.path(), trace, {"a.url", "b.url", "a.url"})));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")),
            escaped(line("b", "http://b/") + line("a", "http://a/")));
}

// ---- reading a shortcut or standard input ---------------------------------------
// A read error is the end of the input, but a word it cut short is no word:
// what came before the error is not known to be all of it. An interrupted
// read is retried and changes nothing. The same rules hold for a shortcut's
// words and for the name on standard input. Standard input is then a file in
// the run's folder, so that strace can name it; the name is "ab", a shortcut.
enum class Source { kShortcut, kStandardInput };

struct ReadCase {
  const char* title;
  Source source;
  std::string input;   // a shortcut's bytes, or standard input's
  std::string inject;  // into the reads of that input alone
  std::string expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

class InjectedRead : public testing::TestWithParam<ReadCase> {};

TEST_P(InjectedRead, FailsOrIsRetriedAtTheInjectedRead) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  const ReadCase& c = GetParam();
  ScratchDir dir;
  int typed = -1;
  Invocation invocation;
  if (c.source == Source::kShortcut) {
    write_file(dir / "s.url", c.input);
    invocation = traced(dir.path(), {{"s.url"}, "read", c.inject}, {"s.url"});
  } else {
    write_file(dir / "ab", shortcut("http://a/"));
    write_file(dir / "typed", c.input);
    typed = open((dir / "typed").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(typed, 0);
    invocation = traced(dir.path(), {{"typed"}, "read", c.inject});
    invocation.stdin_fd = typed;
  }
  expect_silent_success(run_tool(dir.path(), invocation));
  if (typed >= 0) close(typed);
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

const std::string kEio1 = "read:error=EIO:when=1";
const std::string kEio2 = "read:error=EIO:when=2";
const std::string kS = line("s", "http://a/");
const std::string kAb = line("ab", "http://a/");
constexpr Source kShortcut = Source::kShortcut;
constexpr Source kTyped = Source::kStandardInput;

INSTANTIATE_TEST_SUITE_P(
    Injected, InjectedRead,
    testing::Values(
        ReadCase{"shortcut_error_on_the_first_read", kShortcut, shortcut("http://a/"), kEio1, ""},
        ReadCase{"shortcut_error_before_the_first_word", kShortcut,
                 across_reads("", "k=v URL=http://a/\n"), kEio2, ""},
        // A first word taken whole would be the only one, "k=", and give "s,".
        ReadCase{"shortcut_error_inside_the_first_word", kShortcut,
                 across_reads("k=", "v URL=http://a/\n"), kEio2, ""},
        ReadCase{"shortcut_error_between_the_words_leaves_the_first_as_the_only_one", kShortcut,
                 across_reads("k=v\n", "URL=http://a/\n"), kEio2, line("s", "v")},
        ReadCase{"shortcut_error_inside_the_second_word", kShortcut,
                 across_reads("k=v\nURL=ht", "tp://a/\n"), kEio2, ""},
        // Its end had not been seen: a true end of the file there gives the line.
        ReadCase{"shortcut_error_right_after_the_second_word_cuts_it", kShortcut,
                 across_reads("k=v\nURL=http://a/", "\n"), kEio2, ""},
        ReadCase{"shortcut_error_inside_the_only_word", kShortcut,
                 across_reads("URL=ht", "tp://a/"), kEio2, ""},
        ReadCase{"shortcut_error_after_the_second_word_is_never_met", kShortcut,
                 across_reads("k=v\nURL=http://a/\n", "more"), kEio2, kS},
        ReadCase{"shortcut_interrupted_first_read_is_retried", kShortcut, shortcut("http://a/"),
                 "read:error=EINTR:when=1", kS},
        ReadCase{"shortcut_interrupted_later_read_is_retried", kShortcut,
                 across_reads("k=v\nURL=ht", "tp://a/\n"), "read:error=EINTR:when=2", kS},
        ReadCase{"standard_input_error_on_the_first_read", kTyped, "ab\n", kEio1, ""},
        ReadCase{"standard_input_error_before_the_name", kTyped, across_reads("", "ab\n"), kEio2,
                 ""},
        // "ab" could be the start of "abc.url": a cut name could open another file.
        ReadCase{"standard_input_error_inside_the_name", kTyped, across_reads("ab", "c.url\n"),
                 kEio2, ""},
        ReadCase{"standard_input_error_after_the_name_is_never_met", kTyped,
                 across_reads("ab\n", "x"), kEio2, kAb},
        ReadCase{"standard_input_interrupted_read_is_retried", kTyped, "ab\n",
                 "read:error=EINTR:when=1", kAb},
        ReadCase{"standard_input_interrupted_later_read_is_retried", kTyped,
                 across_reads("a", "b\n"), "read:error=EINTR:when=2", kAb}),
    title_of<ReadCase>);

// ---- files too big to read through ----------------------------------------------
// Reading stops once the words are known, so a huge file costs what a small
// one does: one read for a 1 GiB file with a shortcut at its start and for a
// 1 GiB sparse file, one word of 0x00 bytes that is too long at its 1,000th
// byte. A file of whitespace alone holds no word until its end, and is read
// once to there, 4 KiB a read.
TEST(HugeFiles, CostNoMoreThanSmallOnes) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  ScratchDir dir;
  ScratchDir traces;
  const std::uintmax_t gib = std::uintmax_t{1} << 30;
  const std::string example = shortcut("https://example.com/");
  write_file(dir / "sparse.url", "");
  fs::resize_file(dir / "sparse.url", gib);  // 1 GiB of 0x00, stored as a hole
  write_file(dir / "a.url", example);
  fs::resize_file(dir / "a.url", gib);  // a good shortcut, then 1 GiB of 0x00
  constexpr std::size_t kSpaces = std::size_t{1} << 20;
  write_file(dir / "spaces.url", std::string(kSpaces, ' '));  // a real 1 MiB, no word
  Trace trace{{"sparse.url", "a.url", "spaces.url"}, "read", "", (traces / "trace").string()};
  expect_silent_success(run_tool(
      dir.path(), traced(dir.path(), trace, {"sparse.url", "a.url", "spaces.url", "a.url"})));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")),
            escaped(line("a", "https://example.com/") + line("a", "https://example.com/")));
  const std::string calls = read_file(traces / "trace");
  EXPECT_EQ(reads_of(calls, "sparse.url"), 1u) << calls.substr(0, 2000);
  EXPECT_EQ(reads_of(calls, "a.url"), 2u) << "one read for each of its two runs\n"
                                          << calls.substr(0, 2000);
  // Each read full, and one more that finds the end.
  EXPECT_EQ(reads_of(calls, "spaces.url"), kSpaces / kRead + 1) << calls.substr(0, 2000);
}

// ---- standard input left non-blocking -----------------------------------------
// The run waits in poll for each piece: an interrupted poll is waited again,
// and a failed one is a read error, so the name it cut is no name.
const std::string kAbc = line("abc.url", "http://a/");

Invocation nonblocking(const fs::path& dir, const Trace& trace) {
  Invocation invocation = traced(dir, trace);
  invocation.stdin_fifo = "typed";
  invocation.nonblocking_stdin = true;
  return invocation;
}

// The name comes in pieces, each given once the run has read the one before
// and the pause is over; with `keep_open` standard input stays open after
// them. "ab" and "abc.url" are both shortcuts: a cut name would be "ab".
struct PollCase {
  const char* title;
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause;
  bool keep_open;
  std::string inject;  // into the run's polls of standard input
  std::string expected;
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.title; }

class InjectedPoll : public testing::TestWithParam<PollCase> {};

TEST_P(InjectedPoll, IsWaitedAgainOrCutsTheName) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  const PollCase& c = GetParam();
  ScratchDir dir;
  write_file(dir / "ab", shortcut("http://a/"));
  write_file(dir / "abc.url", shortcut("http://a/"));
  Invocation invocation = nonblocking(dir.path(), {{"typed"}, "poll", c.inject});
  invocation.typed_pieces = c.pieces;
  invocation.piece_pause = c.pause;
  invocation.keep_stdin_open = c.keep_open;
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Injected, InjectedPoll,
                         testing::Values(
                             // The pauses keep the run waiting in poll before each piece.
                             PollCase{"interrupted_poll_is_waited_again",
                                      {"ab", "c.url\n"},
                                      std::chrono::milliseconds(100),
                                      false,
                                      "poll:error=EINTR:when=1",
                                      kAbc},
                             // "ab" is there before the run first reads (the tracer alone takes
                             // longer to start than the harness takes to write it); the run then
                             // polls for more, and that poll fails. Standard input stays open:
                             // taking the failure for the end is the only way the name "ab" could
                             // be used.
                             PollCase{"failed_poll_cuts_the_name",
                                      {"ab"},
                                      std::chrono::milliseconds(0),
                                      true,
                                      "poll:error=ENOMEM:when=1",
                                      ""}),
                         title_of<PollCase>);

// A run that waits makes a few calls for each piece, however long each is
// in coming; one that spins makes them without end while it waits.
TEST(NonBlockingStandardInput, WaitsWithoutSpinning) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  ScratchDir dir;
  ScratchDir traces;
  write_file(dir / "abc.url", shortcut("http://a/"));
  const std::vector<std::string> pieces = {"a", "b", "c", ".url", "\n"};
  Trace trace{{"typed"}, "read,poll,ppoll,select,pselect6", "", (traces / "counts").string(), true};
  Invocation invocation = nonblocking(dir.path(), trace);
  invocation.typed_pieces = pieces;
  invocation.piece_pause = std::chrono::milliseconds(100);
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kAbc));
  // strace's table: "% time  seconds  usecs/call  calls  [errors]  syscall".
  std::stringstream table(read_file(traces / "counts"));
  std::string row;
  std::size_t reads = 0;
  std::size_t calls = 0;
  while (std::getline(table, row)) {
    std::vector<std::string> columns;
    std::stringstream words(row);
    for (std::string word; words >> word;) columns.push_back(word);
    if (columns.size() < 5 || columns.back() == "total" || columns.back() == "syscall") continue;
    std::size_t count = std::strtoul(columns[3].c_str(), nullptr, 10);
    calls += count;
    if (columns.back() == "read") reads = count;
  }
  // Each piece: the read that gets it, one that finds nothing more, and the
  // wait for the next.
  EXPECT_GE(reads, pieces.size()) << "the pieces did not come one by one:\n" << table.str();
  EXPECT_LE(calls, 4 * pieces.size()) << table.str();
}

}  // namespace
