// End-to-end tests of the failures no real condition gives on demand: strace
// injects them into the system calls of the real program (a failed or short
// write, a read error at a chosen read, an interrupted read or poll, a failed
// poll, a refused open), and counts the calls of a run that waits. Only the
// calls on the files a case names are traced and counted, so that the calls
// a sanitizer's start-up makes never shift the count.
//
// Linux only: Windows has no such tracer here, and strace under Wine would
// see Wine's calls, not the tool's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// Empty where strace can trace a program here; otherwise why not. Asked once:
// strace is there, and ptrace is permitted (a container may forbid it).
const std::string& why_no_strace() {
  static const std::string why = [] {
    if (tool().windows()) {
      return std::string(
          "Windows has no system-call tracer here, and strace under Wine would "
          "trace Wine's calls, not the tool's");
    }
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
std::vector<std::string> strace_command(const fs::path& dir, const Trace& trace) {
  std::vector<std::string> command = {"strace", "-f", "-o",
                                      trace.output.empty() ? "/dev/null" : trace.output,
                                      "--quiet=path-resolution"};
  if (trace.count) command.push_back("-c");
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

// The tool reads 4 KiB at a time: `before` ends the first read (whitespace
// ahead of it fills the rest) and `after` begins the second.
constexpr std::size_t kRead = 4096;
std::string across_reads(const std::string& before, const std::string& after) {
  return std::string(kRead - before.size(), ' ') + before + after;
}

template <typename Case>
std::string title_of(const testing::TestParamInfo<Case>& info) {
  return info.param.title;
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
  std::size_t reads = 0;
  for (std::size_t at = 0; (at = calls.find(" read(", at)) != std::string::npos; ++at) ++reads;
  EXPECT_EQ(reads, 2u) << calls;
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

// ---- reading a shortcut ---------------------------------------------------------
struct ReadCase {
  const char* title;
  std::string input;   // a shortcut's bytes, or standard input's
  std::string inject;  // into the reads of that input alone
  std::string expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

// A read error is the end of the file, but a word it cut short is no word:
// what came before the error is not known to be all of it. An interrupted
// read is retried and changes nothing.
class ShortcutRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ShortcutRead, FailsOrIsRetriedAtTheInjectedRead) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  const ReadCase& c = GetParam();
  ScratchDir dir;
  write_file(dir / "s.url", c.input);
  Trace trace{{"s.url"}, "read", c.inject};
  expect_silent_success(run_tool(dir.path(), traced(dir.path(), trace, {"s.url"})));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

const std::string kEio1 = "read:error=EIO:when=1";
const std::string kEio2 = "read:error=EIO:when=2";
const std::string kS = line("s", "http://a/");

INSTANTIATE_TEST_SUITE_P(
    Injected, ShortcutRead,
    testing::Values(
        ReadCase{"error_on_the_first_read", shortcut("http://a/"), kEio1, ""},
        ReadCase{"error_before_the_first_word", across_reads("", "k=v URL=http://a/\n"), kEio2, ""},
        // A first word taken whole would be the only one, "k=", and give "s,".
        ReadCase{"error_inside_the_first_word", across_reads("k=", "v URL=http://a/\n"), kEio2, ""},
        ReadCase{"error_between_the_words_leaves_the_first_as_the_only_one",
                 across_reads("k=v\n", "URL=http://a/\n"), kEio2, line("s", "v")},
        ReadCase{"error_inside_the_second_word", across_reads("k=v\nURL=ht", "tp://a/\n"), kEio2,
                 ""},
        // Its end had not been seen: a true end of the file there gives the line.
        ReadCase{"error_right_after_the_second_word_cuts_it",
                 across_reads("k=v\nURL=http://a/", "\n"), kEio2, ""},
        ReadCase{"error_inside_the_only_word", across_reads("URL=ht", "tp://a/"), kEio2, ""},
        ReadCase{"error_after_the_second_word_is_never_met",
                 across_reads("k=v\nURL=http://a/\n", "more"), kEio2, kS},
        ReadCase{"interrupted_first_read_is_retried", shortcut("http://a/"),
                 "read:error=EINTR:when=1", kS},
        ReadCase{"interrupted_later_read_is_retried", across_reads("k=v\nURL=ht", "tp://a/\n"),
                 "read:error=EINTR:when=2", kS}),
    title_of<ReadCase>);

// ---- reading standard input ----------------------------------------------------
// The same rules for the typed name. Standard input is a file in the run's
// folder, so that strace can name it; the name is "ab", a shortcut.
class StandardInputRead : public testing::TestWithParam<ReadCase> {};

TEST_P(StandardInputRead, FailsOrIsRetriedAtTheInjectedRead) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  const ReadCase& c = GetParam();
  ScratchDir dir;
  write_file(dir / "ab", shortcut("http://a/"));
  write_file(dir / "typed", c.input);
  int typed = open((dir / "typed").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(typed, 0);
  Trace trace{{"typed"}, "read", c.inject};
  Invocation invocation = traced(dir.path(), trace);
  invocation.stdin_fd = typed;
  expect_silent_success(run_tool(dir.path(), invocation));
  close(typed);
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

const std::string kAb = line("ab", "http://a/");

INSTANTIATE_TEST_SUITE_P(
    Injected, StandardInputRead,
    testing::Values(ReadCase{"error_on_the_first_read", "ab\n", kEio1, ""},
                    ReadCase{"error_before_the_name", across_reads("", "ab\n"), kEio2, ""},
                    // "ab" could be the start of "abc.url": a cut name could open another file.
                    ReadCase{"error_inside_the_name", across_reads("ab", "c.url\n"), kEio2, ""},
                    ReadCase{"error_after_the_name_is_never_met", across_reads("ab\n", "x"), kEio2,
                             kAb},
                    ReadCase{"interrupted_read_is_retried", "ab\n", "read:error=EINTR:when=1", kAb},
                    ReadCase{"interrupted_later_read_is_retried", across_reads("a", "b\n"),
                             "read:error=EINTR:when=2", kAb}),
    title_of<ReadCase>);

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

TEST(NonBlockingStandardInput, InterruptedPollIsWaitedAgain) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  ScratchDir dir;
  write_file(dir / "ab", shortcut("http://a/"));
  write_file(dir / "abc.url", shortcut("http://a/"));
  // The pauses keep the run waiting in poll before each piece.
  Invocation invocation = nonblocking(dir.path(), {{"typed"}, "poll", "poll:error=EINTR:when=1"});
  invocation.typed_pieces = {"ab", "c.url\n"};
  invocation.piece_pause = std::chrono::milliseconds(100);
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kAbc));
}

TEST(NonBlockingStandardInput, FailedPollCutsTheName) {
  if (!why_no_strace().empty()) GTEST_SKIP() << why_no_strace();
  ScratchDir dir;
  write_file(dir / "ab", shortcut("http://a/"));
  // "ab" is there before the run first reads (the tracer alone takes longer
  // to start than the harness takes to write it); the run then polls for
  // more, and that poll fails. Standard input stays open: taking the failure
  // for the end is the only way the name "ab" could be used.
  Invocation invocation = nonblocking(dir.path(), {{"typed"}, "poll", "poll:error=ENOMEM:when=1"});
  invocation.typed = "ab";
  invocation.keep_stdin_open = true;
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(""));
}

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
  EXPECT_LE(calls, 4 * (pieces.size() + 1)) << table.str();
}

}  // namespace
