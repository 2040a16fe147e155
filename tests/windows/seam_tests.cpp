// The Windows seam where only a Windows program can reach it: the tests'
// helper (tests/windows/helper.cpp) under Wine takes five of its steps itself
// and prints what they give (the start of a run, the console's UTF-16 to
// UTF-8 step, the reading of how a read call ended, what one try for the lock
// gave, the conversions' flags in a code page), gives linklist.exe real
// Windows pipes as its standard input (anonymous, a named one in message
// mode, one whose server disconnects) and a named pipe that never ends as a
// shortcut, and holds out.txt or a shortcut open, or a lock over out.txt or
// over the byte each line is written under, or takes that byte in turn as
// other runs would, or takes it as a live writer once the run has given up,
// or changes the list while it holds the byte, while linklist.exe runs.
// Wine's trace of linklist.exe's calls shows how it opens an out.txt that
// refuses it, how it writes to one that cannot be locked, and the arguments
// and order of the calls that open every file and write each line; the run's
// own processor time shows that it sleeps while it waits.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// ---- the seam's steps, taken by the helper -----------------------------------------

// A step of the seam that the helper takes itself, and what it prints.
struct StepCase {
  const char* title;
  std::vector<std::string> args;  // the helper's
  std::string printed;            // standard output, each line without its CR
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.title; }

const std::vector<StepCase> kStepCases = {
    // ---- the start of a run: no critical-error dialog.
    // A name on a drive with no disk in it would raise the system's dialog
    // and hold the run until someone clicks; the run's first step sets
    // SEM_FAILCRITICALERRORS (0001), so that the open fails instead, and
    // keeps every mode the run's parent passed on, here 8002
    // (SEM_NOOPENFILEERRORBOX and SEM_NOGPFAULTERRORBOX). Wine shows no such
    // dialog: only the mode the step leaves shows it.
    {"error_mode_set_at_the_start", {"error-mode"}, "0001\n"},
    {"error_mode_a_parent_set_is_kept", {"error-mode", "8002"}, "8003\n"},

    // ---- one console read's UTF-16 units as UTF-8: each argument is one
    // read, 4 hex digits a unit; the helper prints "COUNT:UTF-8 BYTES
    // held=UNIT" for each.
    {"utf8_ascii", {"console-utf8", "0061002E00750072006C"}, "5:612E75726C held=0000\n"},
    {"utf8_bmp_characters", {"console-utf8", "00E965E5FF0E"}, "8:C3A9E697A5EFBC8E held=0000\n"},
    {"utf8_a_pair_within_one_read", {"console-utf8", "D83CDF840041"}, "5:F09F8E8441 held=0000\n"},
    {"utf8_a_pair_split_across_two_reads",
     {"console-utf8", "0041D83C", "DF840042"},
     "1:41 held=D83C\n"
     "5:F09F8E8442 held=0000\n"},
    {"utf8_a_read_of_the_high_half_alone",
     {"console-utf8", "D83C", "DF84"},
     "0: held=D83C\n"
     "4:F09F8E84 held=0000\n"},
    // The end of the input, a read of nothing, after a held half.
    {"utf8_a_lone_high_half_at_the_end",
     {"console-utf8", "0041D83C", ""},
     "1:41 held=D83C\n"
     "3:EFBFBD held=0000\n"},
    {"utf8_a_held_half_followed_by_a_unit_that_is_no_low_half",
     {"console-utf8", "D83C", "0041"},
     "0: held=D83C\n"
     "4:EFBFBD41 held=0000\n"},
    {"utf8_a_held_half_followed_by_another_high_half",
     {"console-utf8", "D83C", "D83D", "DE00"},
     "0: held=D83C\n"
     "3:EFBFBD held=D83D\n"
     "4:F09F9880 held=0000\n"},
    {"utf8_a_lone_low_half", {"console-utf8", "0041DF84"}, "4:41EFBFBD held=0000\n"},
    {"utf8_two_pairs_each_split",
     {"console-utf8", "D83C", "DF84D83D", "DE00"},
     "0: held=D83C\n"
     "4:F09F8E84 held=D83D\n"
     "4:F09F9880 held=0000\n"},
    // The reads share one buffer, as a console's do: the end of the input
    // finds the first read's lone low half still there, past its count of
    // none, and must not take it for the held half's other half.
    {"utf8_a_held_half_at_the_end_with_a_low_half_past_the_count",
     {"console-utf8", "DF84D83C", ""},
     "3:EFBFBD held=D83C\n"
     "3:EFBFBD held=0000\n"},
};

class Step : public testing::TestWithParam<StepCase> {};

TEST_P(Step, PrintsWhatTheSeamGives) {
  const StepCase& c = GetParam();
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  EXPECT_EQ(escaped(printed_by_helper(dir.path(), c.args)), escaped(c.printed));
}

INSTANTIATE_TEST_SUITE_P(Seam, Step, testing::ValuesIn(kStepCases), title_of<StepCase>);

// A call the helper cannot take is its own failure, 101, and it says how
// to call it, from its table of commands: every command after one it does
// not know, a command's own usage alone where the command's arguments are
// too few or too many.
TEST(Helper, SaysHowToCallItWhereItCannotTakeTheCall) {
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  auto usage = [&](const std::vector<std::string>& args) {
    Outcome outcome = run_helper(dir.path(), args);
    EXPECT_EQ(outcome.exit_code, 101) << escaped(outcome.err);
    EXPECT_EQ(escaped(outcome.out), "");
    return printed_lines(outcome.err);
  };
  std::string every = usage({"no-such-command"});
  EXPECT_EQ(every.rfind("helper: unknown command\nusage:\n  helper console-utf8 READ...\n", 0), 0u)
      << every;
  EXPECT_NE(every.find("\n  helper serve NAME BYTES EXE ARG...\n"), std::string::npos) << every;
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"read-outcome", "file"}, {"error-mode", "1", "2"}}) {
    std::string own = usage(wrong);
    EXPECT_EQ(own.rfind("usage:\n  helper " + wrong[0] + " ", 0), 0u) << own;
    EXPECT_EQ(own.find("  helper ", own.find("  helper ") + 1), std::string::npos) << own;
  }
}

// What a read's outcome means: how each way a ReadFile (file) or ReadConsoleW
// (console) call can end counts, from whether it succeeded, the count it
// gave and the last error it left: data (the count), the end (0), or a read
// error (-1). Wine's console never gives the Ctrl+C row.
struct ReadCase {
  const char* title;
  const char* call;  // "file" or "console"
  bool succeeded;
  int count;
  const char* error;  // the last error, after "ERROR_"
  int outcome;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

const std::vector<ReadCase> kReadCases = {
    {"read_bytes", "file", true, 5, "SUCCESS", 5},
    {"read_end_of_a_file", "file", true, 0, "SUCCESS", 0},
    {"read_a_message_longer_than_the_read", "file", false, 4096, "MORE_DATA", 4096},
    {"read_a_pipe_whose_writer_has_gone", "file", false, 0, "BROKEN_PIPE", 0},
    {"read_a_pipe_whose_server_disconnected", "file", false, 0, "PIPE_NOT_CONNECTED", -1},
    {"read_a_no_wait_pipe_with_no_data_yet", "file", false, 0, "NO_DATA", -1},
    {"read_a_handle_that_is_no_file", "file", false, 0, "INVALID_HANDLE", -1},
    {"read_characters_typed", "console", true, 3, "SUCCESS", 3},
    {"read_end_of_console_input", "console", true, 0, "SUCCESS", 0},
    {"read_a_console_read_that_ctrl_c_interrupts", "console", true, 0, "OPERATION_ABORTED", -1},
    {"read_a_failed_console_read", "console", false, 0, "INVALID_HANDLE", -1},
};

class ReadOutcome : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadOutcome, CountsAsTheSeamSays) {
  const ReadCase& c = GetParam();
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  std::vector<std::string> args = {"read-outcome", c.call, c.succeeded ? "succeeded" : "failed",
                                   std::to_string(c.count), std::string("ERROR_") + c.error};
  EXPECT_EQ(printed_by_helper(dir.path(), args), std::to_string(c.outcome) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Seam, ReadOutcome, testing::ValuesIn(kReadCases), title_of<ReadCase>);

// What one try for the lock each line is written under gives, from whether
// LockFileEx with LOCKFILE_FAIL_IMMEDIATELY locked and the last error it
// left: the lock, a refusal because another holds it, which is waited for,
// or any other refusal, which is not. LockFileEx needs a handle with read or
// write access; the list opened for appending alone
// (held_list_sharing_writing_only below) has neither, and its line goes out
// without the lock. Wine grants that handle the lock, so only this table
// shows the step.
struct LockCase {
  const char* title;
  bool locked;
  const char* error;  // the last error, after "ERROR_"
  const char* outcome;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.title; }

const std::vector<LockCase> kLockCases = {
    {"lock_had", true, "SUCCESS", "had"},
    {"lock_held_by_another", false, "LOCK_VIOLATION", "refused"},
    {"lock_of_a_handle_without_read_or_write_access", false, "ACCESS_DENIED", "not lockable"},
    {"lock_refused_for_another_reason", false, "NOT_SUPPORTED", "not lockable"},
};

class LockOutcome : public testing::TestWithParam<LockCase> {};

TEST_P(LockOutcome, IsWaitedForOnlyWhereAnotherHoldsIt) {
  const LockCase& c = GetParam();
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  std::vector<std::string> args = {"lock-outcome", c.locked ? "locked" : "failed",
                                   std::string("ERROR_") + c.error};
  EXPECT_EQ(printed_by_helper(dir.path(), args), std::string(c.outcome) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Seam, LockOutcome, testing::ValuesIn(kLockCases), title_of<LockCase>);

// What the conversions of a name between UTF-16 and the ANSI code page are
// given, by code page: WideCharToMultiByte's flags and default character,
// and MultiByteToWideChar's flags, as the helper prints them. Windows
// decides every row, and Wine accepts any of them, so that only this table
// shows them. WideCharToMultiByte's page: for CP_UTF8 the flags must be 0 or
// WC_ERR_INVALID_CHARS and the default character null, or the call fails;
// in every other ANSI code page WC_NO_BEST_FIT_CHARS (00000400) turns a
// character the code page cannot hold exactly into the default character,
// "?", never a look-alike. MultiByteToWideChar's page: MB_ERR_INVALID_CHARS
// (00000008), which fails the call on bytes that are no character, is
// allowed for UTF-8 and for every ANSI code page.
struct CodePageCase {
  const char* title;
  const char* code_page;
  std::string printed;
};

void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.title; }

const std::string kNoBestFit = "00000400 \"?\" 00000008\n";

const std::vector<CodePageCase> kCodePageCases = {
    {"utf8", "65001", "00000000 null 00000008\n"},
    {"western_european", "1252", kNoBestFit},
    {"cyrillic", "1251", kNoBestFit},
    {"central_european", "1250", kNoBestFit},
    {"japanese", "932", kNoBestFit},
    {"simplified_chinese", "936", kNoBestFit},
    {"korean", "949", kNoBestFit},
    {"traditional_chinese", "950", kNoBestFit},
    {"thai", "874", kNoBestFit},
};

class CodePage : public testing::TestWithParam<CodePageCase> {};

TEST_P(CodePage, GivesTheConversionsWhatWindowsAccepts) {
  const CodePageCase& c = GetParam();
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  EXPECT_EQ(printed_by_helper(dir.path(), {"code-page-flags", c.code_page}), c.printed);
}

INSTANTIATE_TEST_SUITE_P(Seam, CodePage, testing::ValuesIn(kCodePageCases), title_of<CodePageCase>);

// ---- linklist.exe, started by the helper -----------------------------------------

// linklist.exe started by the helper as the command says, which prints
// nothing and leaves out.txt as `list` says. Every run exits 0: the tool
// always does, and the helper's own failures are 100 and up.
struct HelperCase {
  const char* title;
  // The helper's arguments: "{exe}" is linklist.exe, "{unique}" a name that
  // no other test uses at the same time (the scratch folder's).
  std::vector<std::string> args;
  Files files;                           // made in the run's folder first
  std::optional<std::string> list = {};  // out.txt afterwards; unset: there is none
  // Where Windows gives another list than `list`, Wine's (measured): the
  // list on Windows, and the page of Microsoft's that says so.
  std::optional<std::string> windows_list = {};
  const char* windows_source = nullptr;
};

void PrintTo(const HelperCase& c, std::ostream* os) { *os << c.title; }

const Files kShortcutA = {{"a.url", shortcut("http://a/")}};
const std::string kBefore = "before,http://before/\r\n";
const Files kShortcutAndList = {{"a.url", shortcut("http://a/")}, {"out.txt", kBefore}};
const Files kShortcutsAAndB = {{"a.url", shortcut("http://a/")}, {"b.url", shortcut("http://b/")}};

// A shortcut the helper serves as the named pipe {unique}.url, its name as an
// argument, and its line; the lines the helper adds as a writer and as a
// holder.
const std::string kPipeShortcut = shortcut("http://pipe/");
const std::string kPipe = "\\\\.\\pipe\\{unique}.url";
const std::string kPipeLine = "{unique},http://pipe/\r\n";
const std::string kWriterLine = "writer,http://writer/\r\n";
const std::string kHolderLine = "holder,http://holder/\r\n";

// Shortcuts s1.url to s20.url, for a run long enough that a wait on each
// line would show: the files, their names as arguments, and the lines they
// give, in order.
struct TwentyShortcuts {
  Files files;
  std::vector<std::string> names;
  std::string lines;
};

TwentyShortcuts twenty_shortcuts() {
  TwentyShortcuts twenty;
  for (int i = 1; i <= 20; ++i) {
    std::string name = "s" + std::to_string(i);
    twenty.files.emplace_back(name + ".url", shortcut("http://" + name + "/"));
    twenty.names.push_back(name + ".url");
    twenty.lines += name + ",http://" + name + "/\r\n";
  }
  return twenty;
}

const TwentyShortcuts kTwenty = twenty_shortcuts();

// `args` followed by the names of the twenty shortcuts.
std::vector<std::string> on_twenty(std::vector<std::string> args) {
  args.insert(args.end(), kTwenty.names.begin(), kTwenty.names.end());
  return args;
}

// The twenty shortcuts and a list that holds one line already.
Files twenty_and_list() {
  Files files = kTwenty.files;
  files.emplace_back("out.txt", kBefore);
  return files;
}

const std::vector<HelperCase> kHelperCases = {
    // ---- standard input an anonymous Windows pipe, which gets the name and
    // is then closed. A pipe whose writer has gone reports its end as an
    // error, ERROR_BROKEN_PIPE, where a Unix pipe, and the pipes Wine makes
    // of one, give a read of nothing: a name without a line end ends only
    // there.
    {"pipe_name_without_a_line_end", {"pipe", "{exe}", "a.url"}, kShortcutA, "a.url,http://a/\r\n"},
    {"pipe_name_after_spaces_without_a_line_end",
     {"pipe", "{exe}", "  a.url"},
     kShortcutA,
     "a.url,http://a/\r\n"},

    // ---- standard input a named pipe in message mode, each argument after
    // {exe} one message. Each comes whole in one read if it fits; one longer
    // than the read (4,096 bytes) fails the read with ERROR_MORE_DATA, which
    // still gives its first 4,096 bytes, and the rest comes with the next
    // read.
    {"message_pipe_name_in_one_short_message",
     {"message-pipe", "{exe}", "a.url\n"},
     kShortcutA,
     "a.url,http://a/\r\n"},
    {"message_pipe_name_across_two_messages",
     {"message-pipe", "{exe}", "a.", "url\n"},
     kShortcutA,
     "a.url,http://a/\r\n"},
    {"message_pipe_name_at_the_start_of_a_message_of_4097_bytes",
     {"message-pipe", "{exe}", "a.url" + std::string(4092, ' ')},
     kShortcutA,
     "a.url,http://a/\r\n"},
    {"message_pipe_name_across_the_first_read_of_a_long_message",
     {"message-pipe", "{exe}", std::string(4094, ' ') + "a.url" + std::string(100, ' ')},
     kShortcutA,
     "a.url,http://a/\r\n"},
    {"message_pipe_name_ending_a_message_of_three_reads",
     {"message-pipe", "{exe}", std::string(9000, ' ') + "a.url"},
     kShortcutA,
     "a.url,http://a/\r\n"},

    // ---- standard input a named pipe whose server disconnects once the run
    // has read the name. A server that disconnects discards what the run has
    // not read (DisconnectNamedPipe), and the next read fails: the name read
    // so far may be cut, so it names no file, even where it names one whole.
    {"disconnected_pipe_cuts_the_name_it_ends", {"disconnect", "{exe}", "a.url"}, kShortcutA, ""},

    // ---- a file another program holds open to read and write while the run
    // goes, sharing what the command's second argument names (r read, w
    // write, d delete). An editor shares reading and writing: the shortcut is
    // read all the same, the tool locking nothing against others. A program
    // that shares writing but not reading keeps the list from being opened
    // with read access (ERROR_SHARING_VIOLATION); the append-only open
    // without it must still add the line.
    {"held_list_sharing_writing_only",
     {"hold", "out.txt", "w", "{exe}", "a.url"},
     kShortcutAndList,
     kBefore + "a,http://a/\r\n"},
    {"held_list_sharing_everything",
     {"hold", "out.txt", "rwd", "{exe}", "a.url"},
     kShortcutAndList,
     kBefore + "a,http://a/\r\n"},
    {"held_shortcut_by_an_editor",
     {"hold", "a.url", "rw", "{exe}", "a.url"},
     kShortcutA,
     "a,http://a/\r\n"},
    // A program about to move or rename a file holds it open with DELETE
    // access, sharing everything: an open that does not share deleting is
    // refused then (CreateFileW; measured under Wine too, where such a run
    // writes no line for the held file), and the run must give both lines,
    // the held shortcut's and the one written to the held list.
    {"held_shortcut_by_a_program_about_to_move_it",
     {"hold", "a.url", "rwdm", "{exe}", "a.url", "b.url"},
     kShortcutsAAndB,
     "a,http://a/\r\nb,http://b/\r\n"},
    {"held_list_by_a_program_about_to_move_it",
     {"hold", "out.txt", "rwdm", "{exe}", "a.url", "b.url"},
     kShortcutsAAndB,
     "a,http://a/\r\nb,http://b/\r\n"},

    // ---- a lock another program holds over the byte each line is written
    // under, or over the whole list, adding nothing. The run waits about a
    // second for the first line, then writes without the lock, and waits
    // only through a brief stillness, 50 ms, for each later line while the
    // list stays as it left it. The helper lets go
    // after 4 seconds: a run still going then, one that waits a second or
    // more for each line or several seconds for one, makes the helper exit
    // 102. The list these rows expect is Wine's answer: its WriteFile
    // ignores byte-range locks (measured), so every line goes in under
    // either lock. Windows fails a write into the range of another
    // program's lock, so under a lock of the whole list it adds the first
    // line to none and the run writes nothing more, as the manual page says:
    // the row's Windows answer, which a native run on Windows asserts. Under
    // a lock of the byte alone, which lies far past the data, Windows too
    // takes every line.
    {"lock_over_the_whole_list", on_twenty({"lock", "out.txt", "whole", "4000", "{exe}"}),
     twenty_and_list(), kBefore + kTwenty.lines, kBefore,
     "LockFileEx (learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-lockfileex): an "
     "exclusive lock denies all other processes both read and write access to the region"},
    {"lock_over_the_lock_byte_alone", on_twenty({"lock", "out.txt", "byte", "4000", "{exe}"}),
     twenty_and_list(), kBefore + kTwenty.lines},

    // ---- a live writer: the helper holds the byte as the command says,
    // then, once the run opens the pipe shortcut {unique}.url, takes the byte
    // as another run of the tool would, gives the run the shortcut, waits
    // until the run has closed it and the given milliseconds more, appends
    // its line and holds the byte 200 ms more. The helper exits 103 if
    // anything else was added meanwhile, and 100 if the byte was not free
    // when it took it. So the run's line for the pipe must come after the
    // writer's: its lock is refused while the list stands still, and the
    // list then grows.
    // After the run has given up on a.url's lock, held still for a second,
    // the pipe's line waits through a brief stillness, 50 ms, and through the
    // whole wait once the writer's line lands 20 ms into it.
    {"writer_after_a_give_up",
     {"writer", "out.txt", "open", "20", "{unique}.url", kPipeShortcut, "{exe}", "a.url", kPipe},
     kShortcutAndList,
     kBefore + "a,http://a/\r\n" + kWriterLine + kPipeLine},
    // A run that has not given up waits the whole second for its first line,
    // even on an empty list: the writer's line comes 300 ms into it.
    {"writer_on_an_empty_list",
     {"writer", "out.txt", "0", "300", "{unique}.url", kPipeShortcut, "{exe}", kPipe},
     {{"out.txt", ""}},
     kWriterLine + kPipeLine},
    // The lock each line takes is let go once it is written, the one taken
    // at the first try and the one taken on a retry once the helper has let
    // go after 500 ms: the writer finds the byte free.
    {"lock_let_go_after_a_line_taken_at_once",
     {"writer", "out.txt", "0", "20", "{unique}.url", kPipeShortcut, "{exe}", "a.url", kPipe,
      "b.url"},
     kShortcutsAAndB,
     "a,http://a/\r\n" + kWriterLine + kPipeLine + "b,http://b/\r\n"},
    {"lock_let_go_after_a_line_taken_on_a_retry",
     {"writer", "out.txt", "500", "20", "{unique}.url", kPipeShortcut, "{exe}", "a.url", kPipe,
      "b.url"},
     kShortcutsAAndB,
     "a,http://a/\r\n" + kWriterLine + kPipeLine + "b,http://b/\r\n"},

    // ---- the byte held for 4 seconds while the list changes: the wait ends a
    // second after the last change, a cut as much as a growth. A list that
    // grew 300 ms in and then stood still is given up on a second later, and
    // the run ends before the helper lets go (else it exits 102). A list
    // emptied 800 ms in is waited for a second more, so the run's line comes
    // after the holder's, added 1,600 ms in; a run that took only growth
    // for a change would give up a second after its start, before it.
    {"lock_with_a_list_that_grows_once",
     {"lock-and-change", "out.txt", "4000", "300:grow", "{exe}", "a.url"},
     kShortcutAndList,
     kBefore + kHolderLine + "a,http://a/\r\n"},
    {"lock_with_a_list_emptied",
     {"lock-and-change", "out.txt", "4000", "800:empty,1600:grow", "{exe}", "a.url"},
     kShortcutAndList,
     kHolderLine + "a,http://a/\r\n"},

    // ---- a shortcut that never ends: a named pipe, \\.\pipe\NAME, whose
    // server sends its two words and keeps it open for 10 seconds. Only a run
    // that stops reading once the second word has ended finishes before
    // that, with the shortcut's line; the helper exits 102 otherwise.
    {"pipe_shortcut_is_read_only_to_its_second_word",
     {"serve", "{unique}.url", shortcut("http://held/"), "{exe}", "\\\\.\\pipe\\{unique}.url"},
     {},
     "{unique},http://held/\r\n"},
};

class HelperRun : public testing::TestWithParam<HelperCase> {};

TEST_P(HelperRun, PrintsAndListsWhatTheSeamPromises) {
  const HelperCase& c = GetParam();
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
  const Markers markers = {{"{exe}", drive_path(tool().path)},
                           {"{unique}", dir.path().filename().string()}};
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(expanded(arg, markers));
  expect_silent_success(run_helper(dir.path(), args));
  if (HasFatalFailure()) return;
  const bool windows_differs = c.windows_list && !windows_host().wine;
  const std::optional<std::string>& list = windows_differs ? c.windows_list : c.list;
  if (!list) {
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
    return;
  }
  ASSERT_TRUE(fs::is_regular_file(dir / "out.txt")) << "out.txt was not created";
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(expanded(*list, markers)))
      << (windows_differs ? c.windows_source : "");
}

INSTANTIATE_TEST_SUITE_P(Seam, HelperRun, testing::ValuesIn(kHelperCases), title_of<HelperCase>);

// ---- a list the user may add to but not read -------------------------------------------

// Where the user may add to out.txt but not read it, Windows refuses the
// list's open with read access (ERROR_ACCESS_DENIED) and grants one with
// append access alone, and the run adds its lines through that. Wine cannot
// give that list: it wants Unix read permission for the right to read
// attributes, which CreateFileW asks for with every handle, so it refuses
// both opens; and it checks no access control list (measured: one that a
// Windows program set on a list, granting everyone appending alone, became
// the Unix mode 0222, and a process of root's still opened the list for
// reading). What Wine shows is that the run asks again: its relay trace
// (WINEDEBUG=+relay) gives each call linklist.exe makes into Wine's DLLs,
// and here each CreateFileW of out.txt with the access it asked for,
// 80000004 (GENERIC_READ | FILE_APPEND_DATA) or 00000004 (FILE_APPEND_DATA),
// whether it opened, and the error GetLastError gave after a refusal. A
// folder named out.txt, or a list user 65534 may write but not read,
// refuses with ERROR_ACCESS_DENIED (5), and the run asks once more without
// read access; a list it may read is opened at once. The other refusal that
// is tried again, a sharing violation, shows whole above
// (held_list_sharing_writing_only).
struct RefusalCase {
  const char* title;
  void (*make)(const fs::path& list);
  bool as_nobody;        // the run is user 65534's: root reads any file
  std::string expected;  // the opens of out.txt, one a line
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.title; }

const std::vector<RefusalCase> kRefusalCases = {
    {"a_list_that_may_be_read", [](const fs::path& list) { write_file(list, kBefore); }, false,
     "80000004 opened\n"},
    {"a_folder", [](const fs::path& list) { fs::create_directory(list); }, false,
     "80000004 refused (error 5)\n00000004 refused\n"},
    {"a_list_that_may_be_written_but_not_read",
     [](const fs::path& list) {
       write_file(list, kBefore);
#ifndef _WIN32
       if (geteuid() == 0) {
         ASSERT_EQ(chown(list.c_str(), 65534, 65534), 0);
       }
#endif
       fs::permissions(list,
                       fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
     },
     true, "80000004 refused (error 5)\n00000004 refused\n"},
};

// The CreateFileW calls on out.txt in a relay trace, one a line: the access
// asked for, "opened" or "refused", and after a refusal the error that
// GetLastError gave next, where it was asked. Only the calling thread's
// lines count.
std::string opens_of_the_list(const std::string& trace) {
  const std::string list_name = "L\"out.txt\",";
  std::stringstream lines(trace);
  std::string opens;
  std::string thread;  // of the open being read
  enum { kNone, kOpening, kRefused } state = kNone;
  for (std::string line; std::getline(lines, line);) {
    bool call = line.find(":Call ") != std::string::npos;
    bool ret = line.find(":Ret  ") != std::string::npos;
    if (state != kNone && line.compare(0, thread.size() + 1, thread + ":") != 0) continue;
    if (state == kRefused && (call || ret)) {
      if (line.find(".GetLastError(") != std::string::npos) {
        std::size_t value = line.find("retval=");
        if (ret && value != std::string::npos) {
          opens += " (error " + std::to_string(std::stoul(line.substr(value + 7, 8), nullptr, 16)) +
                   ")\n";
          state = kNone;
        }
        continue;
      }
      opens += "\n";
      state = kNone;
    }
    if (call && line.find(".CreateFileW(") != std::string::npos) {
      std::size_t name = line.find(list_name);
      if (name != std::string::npos) {
        opens += line.substr(name + list_name.size(), 8);
        thread = line.substr(0, line.find(':'));
        state = kOpening;
      }
    } else if (state == kOpening && ret && line.find(".CreateFileW(") != std::string::npos) {
      bool refused = line.find("retval=ffffffffffffffff") != std::string::npos;
      opens += refused ? " refused" : " opened\n";
      state = refused ? kRefused : kNone;
    }
  }
  if (state == kRefused) opens += "\n";
  return opens;
}

class ListOpens : public testing::TestWithParam<RefusalCase> {};

TEST_P(ListOpens, AskAgainWithAppendAccessAloneAfterAccessDenied) {
  const RefusalCase& c = GetParam();
  if (std::string why = why_not_under_wine(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = why_no_relay_trace(); !why.empty()) GTEST_SKIP() << why;
  if (c.as_nobody && !can_drop_privileges()) GTEST_SKIP() << why_no_unprivileged_user();
  ScratchDir dir;
  write_file(dir / "a.url", shortcut("http://a/"));
  c.make(dir / "out.txt");
  if (HasFatalFailure()) return;
  Invocation invocation = arguments({"a.url"});
  invocation.as_nobody = c.as_nobody;
  invocation.environment = {"WINEDEBUG=+relay"};
  Outcome outcome = run_tool(dir.path(), invocation);
  ASSERT_TRUE(outcome.finished) << "the run did not end";
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(escaped(outcome.out), "");
  if (outcome.err.find(":Call ") == std::string::npos) {
    GTEST_SKIP() << "Wine gives no relay trace here: " << outcome.err.substr(0, 200);
  }
  EXPECT_EQ(opens_of_the_list(outcome.err), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RefusedLists, ListOpens, testing::ValuesIn(kRefusalCases),
                         title_of<RefusalCase>);

// ---- a list that cannot be locked ------------------------------------------------------

// A list whose handle cannot be locked gets each line at once, without the
// lock and without waiting. On Windows that is a list opened for appending
// alone, which Wine locks all the same (lock_of_a_handle_without_read_or_
// write_access above shows the step that decides it). Wine refuses the lock
// of a handle to anything but a regular file (ERROR_INVALID_HANDLE,
// measured): here out.txt is a link to a terminal. Wine's relay trace shows
// one LockFileEx call a line and no Sleep.
TEST(UnlockableList, GetsEachLineAtOnce) {
  if (std::string why = why_not_under_wine(); !why.empty()) GTEST_SKIP() << why;
  if (kNativeWindows)
    GTEST_SKIP() << kLinuxOnly << "a terminal as out.txt (natively: native_tests.cpp)";
#ifndef _WIN32
  // A raw terminal passes the run's bytes through as written. Its side the
  // run writes to stays open here too, so that the terminal keeps them once
  // the run has closed it; this process reads them from the other side.
  int ends[2] = {-1, -1};
  std::string failure = open_terminal(true, ends);
  ASSERT_EQ(failure, "");
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  ScratchDir dir;
  write_file(dir / "a.url", shortcut("http://a/"));
  write_file(dir / "b.url", shortcut("http://b/"));
  fs::create_symlink(ptsname(ends[1]), dir / "out.txt");
  Invocation invocation = arguments({"a.url", "b.url"});
  invocation.environment = {"WINEDEBUG=+relay"};
  Outcome outcome = run_tool(dir.path(), invocation);
  std::string written;
  char buffer[256];
  for (ssize_t got; (got = read(ends[1], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  close(ends[1]);
  ASSERT_TRUE(outcome.finished) << "the run did not end";
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(escaped(written), escaped("a,http://a/\r\nb,http://b/\r\n"));
  if (outcome.err.find(":Call ") == std::string::npos) {
    GTEST_SKIP() << "Wine gives no relay trace here: " << outcome.err.substr(0, 200);
  }
  std::size_t locks = 0;
  std::size_t sleeps = 0;
  std::stringstream lines(outcome.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(":Call KERNEL32.LockFileEx(") != std::string::npos) ++locks;
    if (line.find(":Call KERNEL32.Sleep(") != std::string::npos) ++sleeps;
  }
  EXPECT_EQ(locks, 2u);
  EXPECT_EQ(sleeps, 0u);
#endif
}

// ---- the calls each line is written by, and every open, as Wine's trace shows them ---

// linklist.exe's calls that open files and write the list, from a relay trace
// with Wine's file channel (WINEDEBUG=+relay,+file), one a line, each file
// named as it was opened:
//   open NAME ACCESS SHARE DISPOSITION opened|refused  (CreateFileW)
//   lock NAME at OFFSET length LENGTH flags FLAGS had|refused  (LockFileEx)
//   write NAME                                          (WriteFile)
//   unlock NAME at OFFSET length LENGTH                 (UnlockFileEx)
// A line that repeats the one before it is given once, with " (again)".
// The run's calls are those of the thread that starts the run (its first
// step, SetErrorMode), made from linklist.exe itself.
std::string calls_of_the_run(const std::string& trace) {
  std::stringstream lines(trace);
  std::string thread;
  std::string pending;  // the call being read: its name and arguments
  std::string offset;   // of a lock, from the file channel's line inside it
  std::vector<std::string> calls;
  std::vector<std::pair<unsigned long long, std::string>> names;  // handle, name
  auto name_of = [&](const std::string& handle) {
    unsigned long long value = std::stoull(handle, nullptr, 16);
    for (const auto& [h, n] : names) {
      if (h == value) return n;
    }
    return "handle " + handle;
  };
  auto argument = [](const std::string& args, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index && at != std::string::npos; ++i) {
      at = args.find(',', at);
      if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? std::string() : args.substr(at, args.find(',', at) - at);
  };
  // A range's length, from its low and high halves in hex, in decimal.
  auto length = [](const std::string& low, const std::string& high) {
    return std::to_string(std::stoull(high, nullptr, 16) << 32 | std::stoull(low, nullptr, 16));
  };
  for (std::string line; std::getline(lines, line);) {
    if (thread.empty() && line.find(":Call KERNEL32.SetErrorMode(") != std::string::npos) {
      thread = line.substr(0, line.find(':') + 1);
    }
    if (thread.empty() || line.compare(0, thread.size(), thread) != 0) continue;
    std::size_t call = line.find(":Call KERNEL32.");
    if (call != std::string::npos && line.find(") ret=1400") != std::string::npos) {
      pending = line.substr(call + 15, line.rfind(") ret=") - call - 15);
      offset.clear();
      continue;
    }
    if (pending.empty()) continue;
    for (const char* traced : {":trace:file:LockFileEx ", ":trace:file:NtUnlockFile "}) {
      std::size_t at = line.find(traced);
      if (at == std::string::npos) continue;
      std::stringstream words(line.substr(at + std::strlen(traced)));
      std::string handle;
      words >> handle >> offset;
    }
    std::size_t ret = line.find(":Ret  KERNEL32.");
    if (ret == std::string::npos) continue;
    std::string function = pending.substr(0, pending.find('('));
    if (line.compare(ret + 15, function.size() + 1, function + "(") != 0) continue;
    std::size_t value = line.find("retval=");
    std::string retval = value == std::string::npos ? "" : line.substr(value + 7);
    retval = retval.substr(0, retval.find(' '));
    std::string args = pending.substr(function.size() + 1);
    std::string summary;
    if (function == "CreateFileW") {
      std::size_t quote = args.find("L\"");
      std::size_t end = args.find("\",", quote);
      std::string name;
      for (std::size_t i = quote + 2; i < end; ++i) {
        if (args[i] == '\\' && i + 1 < end) ++i;
        name += args[i];
      }
      std::string rest = args.substr(end + 2);
      bool refused = retval == "ffffffffffffffff";
      if (!refused) names.emplace_back(std::stoull(retval, nullptr, 16), name);
      summary = "open " + name + " " + argument(rest, 0) + " " + argument(rest, 1) + " " +
                std::to_string(std::stoul(argument(rest, 3), nullptr, 16)) +
                (refused ? " refused" : " opened");
    } else if (function == "LockFileEx") {
      summary = "lock " + name_of(argument(args, 0)) + " at " + offset + " length " +
                length(argument(args, 3), argument(args, 4)) + " flags " +
                std::to_string(std::stoul(argument(args, 1), nullptr, 16)) +
                (std::stoul(retval, nullptr, 16) != 0 ? " had" : " refused");
    } else if (function == "WriteFile") {
      summary = "write " + name_of(argument(args, 0));
    } else if (function == "UnlockFileEx") {
      summary = "unlock " + name_of(argument(args, 0)) + " at " + offset + " length " +
                length(argument(args, 2), argument(args, 3));
    }
    pending.clear();
    if (summary.empty()) continue;
    if (!calls.empty() && (calls.back() == summary || calls.back() == summary + " (again)")) {
      calls.back() = summary + " (again)";
    } else {
      calls.push_back(summary);
    }
  }
  std::string joined;
  for (const std::string& c : calls) joined += c + "\n";
  return joined;
}

// What linklist.exe calls to open its files and write each line, from Wine's
// trace of its calls: how Windows will judge them, where Wine takes them
// more loosely. Every open shares reading, writing and deleting (00000007):
// CreateFileW's page says that a file another program holds open with
// DELETE access, as one about to move or rename it does, refuses an open
// that does not share deleting (ERROR_SHARING_VIOLATION), and a program
// that opens without FILE_SHARE_DELETE keeps others from deleting or
// renaming it. A shortcut opens as OPEN_EXISTING (3), which creates nothing
// where the name names no file; the list as OPEN_ALWAYS (4). Each line is
// written while the run holds the byte: LockFileEx granted (had), then
// WriteFile, then UnlockFileEx, over the same byte, at 7fffffff00000000 and
// 1 long, exclusive and tried without waiting (flags 3:
// LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY), taken at once or on a
// retry. The lock's page: an exclusive lock denies others write access to its
// range, so that only this order keeps a
// run that holds the byte from a line of this one written under it; only a
// race between runs could show it otherwise (the concurrent-runs test, by
// chance). Read access (80000000 GENERIC_READ; the list's 80000004 adds
// FILE_APPEND_DATA) is the one the lock needs.
struct CallCase {
  const char* title;
  bool through_helper;  // the helper starts the run, which alone is traced
  std::vector<std::string> args;
  Files files;
  std::string list;   // out.txt afterwards
  std::string calls;  // as calls_of_the_run gives them; {unique} as in HelperCase
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.title; }

const std::string kOpenList = "open out.txt 80000004 00000007 4 opened\n";
const std::string kLineUnderTheLock =
    "lock out.txt at 7fffffff00000000 length 1 flags 3 had\n"
    "write out.txt\n"
    "unlock out.txt at 7fffffff00000000 length 1\n";

const std::vector<CallCase> kCallCases = {
    // A shortcut, a name that names no file, and a folder: each line under
    // the lock, taken at the first try.
    {"lines_taken_at_once",
     false,
     {"a.url", "missing.url", "b.url", "sub"},
     {{"a.url", shortcut("http://a/")}, {"b.url", shortcut("http://b/")}, {"sub/x", ""}},
     "a,http://a/\r\nb,http://b/\r\n",
     kOpenList + "open a.url 80000000 00000007 3 opened\n" + kLineUnderTheLock +
         "open missing.url 80000000 00000007 3 refused\n"
         "open b.url 80000000 00000007 3 opened\n" +
         kLineUnderTheLock + "open sub 80000000 00000007 3 refused\n"},
    // The writer holds the byte when the run asks for it, adds its line 300
    // ms after the run has read the pipe shortcut, and lets go 200 ms later:
    // the run's lock is refused until then and had on a retry.
    {"a_line_taken_on_a_retry",
     true,
     {"writer", "out.txt", "0", "300", "{unique}.url", kPipeShortcut, "{exe}", kPipe},
     {{"out.txt", ""}},
     kWriterLine + kPipeLine,
     kOpenList + "open \\\\.\\pipe\\{unique}.url 80000000 00000007 3 opened\n" +
         "lock out.txt at 7fffffff00000000 length 1 flags 3 refused (again)\n" + kLineUnderTheLock},
    // A list that refuses the open with read access is asked for again with
    // append access alone, sharing as much and as OPEN_ALWAYS too.
    {"a_list_that_refuses_read_access",
     false,
     {"a.url"},
     {{"a.url", shortcut("http://a/")}, {"out.txt/x", ""}},
     "",
     "open out.txt 80000004 00000007 4 refused\n"
     "open out.txt 00000004 00000007 4 refused\n"
     "open a.url 80000000 00000007 3 opened\n"},
};

class Calls : public testing::TestWithParam<CallCase> {};

TEST_P(Calls, AreWhatWindowsAcceptsInTheOrderThatHoldsTheLock) {
  const CallCase& c = GetParam();
  if (std::string why = c.through_helper ? why_no_helper() : why_not_under_wine(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (std::string why = why_no_relay_trace(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
  const Markers markers = {{"{exe}", drive_path(tool().path)},
                           {"{unique}", dir.path().filename().string()}};
  const std::string debug = "+relay,+file";
  Outcome outcome;
  if (c.through_helper) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(expanded(arg, markers));
    outcome = run_helper(dir.path(), args, {"LINKLIST_RUN_WINEDEBUG=" + debug});
  } else {
    Invocation invocation = arguments(c.args);
    invocation.environment = {"WINEDEBUG=" + debug};
    outcome = run_tool(dir.path(), invocation);
  }
  ASSERT_TRUE(outcome.finished) << "the run did not end";
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(escaped(outcome.out), "");
  if (outcome.err.find(":Call ") == std::string::npos) {
    GTEST_SKIP() << "Wine gives no relay trace here: " << outcome.err.substr(0, 200);
  }
  if (fs::is_regular_file(dir / "out.txt")) {
    EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(expanded(c.list, markers)));
  }
  EXPECT_EQ(calls_of_the_run(outcome.err), expanded(c.calls, markers));
}

INSTANTIATE_TEST_SUITE_P(Traced, Calls, testing::ValuesIn(kCallCases), title_of<CallCase>);

// ---- the lock each line is written under, taken in turn by others ------------------

// Where the lines "turn-a-N,http://turn/" and "turn-b-N,..." that begin
// `list` end; `turns` is how many there are.
std::size_t holders_lines(const std::string& list, std::size_t& turns) {
  const std::string end = ",http://turn/\r\n";
  std::size_t at = 0;
  for (turns = 0; list.compare(at, 5, "turn-") == 0 && at + 7 < list.size(); ++turns) {
    std::size_t digits = at + 7;
    std::size_t past = digits;
    while (past < list.size() && std::isdigit(static_cast<unsigned char>(list[past]))) ++past;
    if ((list[at + 5] != 'a' && list[at + 5] != 'b') || list[at + 6] != '-' || past == digits ||
        list.compare(past, end.size(), end) != 0) {
      break;
    }
    at = past + end.size();
  }
  return at;
}

// Other runs keep the byte busy for 3 seconds: two holders take it in turn
// and append a line each turn, leaving it never free. A run that gave up on
// them after a while would write while they hold the lock, which a holder
// sees (the helper's kForeignBytes) and which puts a line of the run's
// among theirs. The run waits while the list grows, and once they are done
// its 20 lines come after all of theirs, whole and in order.
TEST(LockTakenInTurns, IsWaitedForWhileTheListGrows) {
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  for (const auto& [name, bytes] : kTwenty.files) write_file(dir / name, bytes);
  expect_silent_success(
      run_helper(dir.path(), on_twenty({"turns", "out.txt", "3000", drive_path(tool().path)})));
  if (HasFatalFailure()) return;
  std::string list = read_file(dir / "out.txt");
  std::size_t turns = 0;
  std::size_t rest = holders_lines(list, turns);
  EXPECT_GT(turns, 2u) << "the holders took too few turns to keep the lock busy";
  // What follows the holders' lines, cut 200 bytes past the length expected.
  EXPECT_EQ(escaped(list.substr(rest, kTwenty.lines.size() + 200)), escaped(kTwenty.lines));
}

// ---- the processor time of a run that waits for the lock ------------------------------

#ifndef _WIN32
// The processor time, user and system, in milliseconds, of the child of
// this process whose name (its comm, which Wine makes the program's file
// name) is `name`, once it has ended; -1 if none ends within a few seconds.
// Every other child that ends meanwhile is reaped too.
long processor_time_of_child(const std::string& name) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t ended = {};
    if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ended.si_pid == 0) {
      usleep(5000);
      continue;
    }
    // The kernel keeps 15 bytes of a name.
    std::string comm = read_file("/proc/" + std::to_string(ended.si_pid) + "/comm");
    int status = 0;
    rusage usage = {};
    while (wait4(ended.si_pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (comm == name.substr(0, 15) + "\n") {
      return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    }
  }
  return -1;
}
#endif

// A run sleeps between its tries for the lock. Under the lock byte held for
// good, twenty lines wait about two seconds in all (the first a second, each
// later one the brief stillness, 50 ms), and the run uses about 90 ms of
// processor time, its start under Wine included; one that spun, calling
// Sleep(0), which only yields, about 620 ms, the rest of its time spent
// waiting for Wine's server (measured on an idle machine; on one so busy
// that a spinning run gets little processor, the two cannot be told apart).
// Wine's GetProcessTimes gives the caller's own times for every process
// (Wine 8), so the time is the Linux process's: Wine starts linklist.exe from
// the helper by forking twice, which leaves it to the nearest subreaper, this
// process once it says it is one, and reaping it gives its resource usage.
TEST(LockHeldForGood, IsWaitedForAsleep) {
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  if (kNativeWindows)
    GTEST_SKIP() << kLinuxOnly << "a grandchild's times, by reaping it as a subreaper";
#ifndef _WIN32
  ScratchDir dir;
  for (const auto& [name, bytes] : twenty_and_list()) write_file(dir / name, bytes);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
  Outcome outcome = run_helper(
      dir.path(), on_twenty({"lock", "out.txt", "byte", "4000", drive_path(tool().path)}));
  long milliseconds = processor_time_of_child(fs::path(tool().path).filename().string());
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  expect_silent_success(outcome);
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kBefore + kTwenty.lines));
  ASSERT_GE(milliseconds, 0) << "the run was not left to this process to reap";
  EXPECT_LT(milliseconds, 200) << "the run spent its wait on the processor";
#endif
}

}  // namespace
