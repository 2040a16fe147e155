// Starting a process as the tests do: the tool as a user would run it
// (natively or under Wine, as user 65534, with limits, with variables of its
// own, on a terminal of its own as in a console window, under a tracer), or
// a program in its place, with standard input fed as the run takes it and
// its output kept.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

struct Invocation {
  std::vector<std::string> args;
  // Bytes given on standard input. Without them standard input is an empty
  // pipe that stays open, so a run that read it would never end.
  std::optional<std::string> typed;
  // Keep standard input open after the typed bytes.
  bool keep_stdin_open = false;
  // Run as the unprivileged user 65534 (needs root; see can_drop_privileges).
  bool as_nobody = false;
  // Variables set for the run, NAME=VALUE each, over the harness's own
  // environment.
  std::vector<std::string> environment;
  // All three standard streams on a new pseudo-terminal that is the run's
  // controlling terminal, in a session of its own, as in a console window.
  // `typed` is typed on it once the terminal has left canonical mode, as
  // Wine's console host sets it a few tenths of a second after the start
  // (what is typed before then is lost); give Enter as "\r". What the run
  // and its console write to the terminal, the echo included, is the
  // outcome's `out`. Only run_tool runs on a terminal.
  bool on_terminal = false;

  // Standard input in pieces, after `typed`: each piece is written once the
  // run has read everything before it, so each comes in a read of its own.
  std::vector<std::string> typed_pieces;
  // Standard input left non-blocking, as a parent process may leave it.
  bool nonblocking_stdin = false;
  // A descriptor given as standard input in place of the pipe.
  int stdin_fd = -1;
  // Standard input is a FIFO of this name, made in the run's folder, in place
  // of the anonymous pipe, and fed the same way: a tracer can name it.
  std::string stdin_fifo;
  // For run_tool: how long to wait before giving each piece of standard input
  // (`typed`, then each of `typed_pieces`), so that a run waits for each.
  std::chrono::milliseconds piece_pause{0};
  // A command the run is started under, its arguments included (a tracer):
  // the tool's path and arguments follow them. The first is looked up on the
  // PATH if it names no folder; with a wrapper, program_name is not used.
  std::vector<std::string> wrapper;
  // A program run in place of the tool, under Wine for a Windows build.
  std::optional<std::string> program;
  // The run's own name, argv[0]; unset, the binary's path. A Windows build
  // under Wine gets a name Wine makes from the path whatever this says.
  std::optional<std::string> program_name;
  // The run's limits on open files (RLIMIT_NOFILE) and on the size of a file
  // it writes (RLIMIT_FSIZE), and its umask; unset, the harness's own.
  std::optional<unsigned long> open_file_limit;
  std::optional<unsigned long> file_size_limit;
  std::optional<unsigned> umask;
};

inline Invocation arguments(std::vector<std::string> args) {
  Invocation invocation;
  invocation.args = std::move(args);
  return invocation;
}

struct Outcome {
  // false: the tool never ran (no process, or its exec failed); the run has
  // already failed the test, with `err` saying why.
  bool started = false;
  bool finished = false;  // false: it was still running at the deadline and was killed
  int exit_code = -1;
  std::string out;
  std::string err;
  // On a terminal: the typed bytes went in, the terminal having left
  // canonical mode before the run ended.
  bool typed_on_terminal = false;
};

// What the platform the tests run on cannot give a run as `invocation`
// asks, and why; empty where it can. A Windows test program has no
// pseudo-terminal, user 65534, FIFO, limits, umask or non-blocking standard
// input, and runs no wrapper;
// such a case skips with this reason, which starts with kLinuxOnly where
// Windows has no such thing at all.
std::string why_not_startable(const Invocation& invocation);

// Starts the tool in `dir`. Waits at most `deadline_seconds`, a bound that
// catches a hang, not a measure of speed.
Outcome run_tool(const fs::path& dir, const Invocation& invocation, int deadline_seconds = 30);

// Starts the tool without waiting; gives its process id, or -1 (and a failed
// test) where it could not be started. Typed bytes beyond what the pipe holds
// at once are dropped, and standard input is closed after them.
int start_tool(const fs::path& dir, const Invocation& invocation);

// Waits for a run begun by start_tool until `deadline`; a run still going
// then is killed and fails the test. Gives its exit status, or -1 where it did
// not exit by itself. Runs started together can share one deadline.
int wait_tool(int pid,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                               std::chrono::seconds(30));

// Ends a run begun by start_tool at once, as SIGKILL or TerminateProcess
// does; wait_tool still reaps it.
void kill_tool(int pid);

// Runs the tests' own Windows program (tool().helper, tests/windows/helper.cpp)
// in `dir` (under Wine from Linux) in place of the tool, with the arguments
// given and the variables of its own in `environment`.
Outcome run_helper(const fs::path& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {});

// The lines a Windows program printed, without the CR that its C runtime's
// text mode puts before each line feed.
std::string printed_lines(const std::string& printed);

// What the tests' own Windows program prints, as printed_lines, for a step
// of the seam it takes itself, run in `dir` with the arguments given. A run
// that did not end, exited with a failure of its own or wrote to standard
// error fails the test.
std::string printed_by_helper(const fs::path& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment = {});

// Makes a new pseudo-terminal, as a pipe's two ends: ends[0] the terminal a
// program uses, ends[1] its controlling side, both close-on-exec (a run that
// inherited a side would keep it from closing). Raw, bytes pass through it
// unchanged; else it keeps the modes a new terminal has. Gives why not, or
// an empty string.
std::string open_terminal(bool raw, int ends[2]);

// A descriptor that gives `bytes` and then fails every read (EIO), as a real
// terminal does: the controlling side of a pseudo-terminal whose other side
// wrote them and closed. The caller closes it; -1 (and a test failure) if
// there is no terminal.
int descriptor_failing_after(const std::string& bytes);

// ---- for the platform files ---------------------------------------------------

// What run_tool gives for a run that did not start, with why: a failed test,
// for a run that never happened must not pass as one that changed nothing.
Outcome not_started(const std::string& failure);
// What start_tool gives for a run that did not start: a failed test and -1.
int not_started_at_once(const std::string& failure);
// Whether start_tool cannot start a run as `invocation` asks, which then
// fails the test: a run on a terminal is run_tool's, which keeps it.
bool refused_at_once(const Invocation& invocation);

// A run that ended by itself, exited 0 and printed nothing: the tool's
// answer to everything, whatever went wrong.
inline void expect_silent_success(const Outcome& outcome) {
  ASSERT_TRUE(outcome.started) << "the tool did not run: " << outcome.err;
  ASSERT_TRUE(outcome.finished) << "the run did not end";
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(escaped(outcome.out), "");
  EXPECT_EQ(escaped(outcome.err), "");
}
