// The Windows seam where only a Windows program can reach it: the tests'
// helper (tests/windows/helper.cpp) under Wine drives the console's UTF-16
// to UTF-8 step directly, gives linklist.exe a real Windows pipe as its
// standard input, and holds out.txt or a shortcut open while linklist.exe
// runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::optional<std::string> reason_to_skip() {
  if (!tool().windows()) return "these cases are for linklist.exe under Wine";
  if (tool().helper.empty()) return "the Windows helper was not built (no MinGW-w64 compiler)";
  return std::nullopt;
}

Outcome run_helper(const fs::path& dir, const std::vector<std::string>& args) {
  Invocation invocation;
  invocation.program = tool().helper;
  invocation.args = args;
  return run_tool(dir, invocation, 60);
}

// ---- one console read's UTF-16 units as UTF-8 -------------------------------------

struct Utf8Case {
  const char* title;
  // One console read each: UTF-16 units, 4 hex digits a unit.
  std::vector<std::string> reads;
  // For each read, the helper's "COUNT:UTF-8 BYTES held=UNIT" line.
  std::string expected;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.title; }

const std::vector<Utf8Case> kUtf8Cases = {
    {"ascii", {"0061002E00750072006C"}, "5:612E75726C held=0000\n"},
    {"bmp_characters", {"00E965E5FF0E"}, "8:C3A9E697A5EFBC8E held=0000\n"},
    {"a_pair_within_one_read", {"D83CDF840041"}, "5:F09F8E8441 held=0000\n"},
    {"a_pair_split_across_two_reads",
     {"0041D83C", "DF840042"},
     "1:41 held=D83C\n"
     "5:F09F8E8442 held=0000\n"},
    {"a_read_of_the_high_half_alone",
     {"D83C", "DF84"},
     "0: held=D83C\n"
     "4:F09F8E84 held=0000\n"},
    // The end of the input, a read of nothing, after a held half.
    {"a_lone_high_half_at_the_end",
     {"0041D83C", ""},
     "1:41 held=D83C\n"
     "3:EFBFBD held=0000\n"},
    {"a_held_half_followed_by_a_unit_that_is_no_low_half",
     {"D83C", "0041"},
     "0: held=D83C\n"
     "4:EFBFBD41 held=0000\n"},
    {"a_held_half_followed_by_another_high_half",
     {"D83C", "D83D", "DE00"},
     "0: held=D83C\n"
     "3:EFBFBD held=D83D\n"
     "4:F09F9880 held=0000\n"},
    {"a_lone_low_half", {"0041DF84"}, "4:41EFBFBD held=0000\n"},
    {"two_pairs_each_split",
     {"D83C", "DF84D83D", "DE00"},
     "0: held=D83C\n"
     "4:F09F8E84 held=D83D\n"
     "4:F09F9880 held=0000\n"},
};

class ConsoleUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(ConsoleUtf8, GivesEachReadsCharacters) {
  const Utf8Case& c = GetParam();
  if (auto reason = reason_to_skip()) GTEST_SKIP() << *reason;
  ScratchDir dir;
  std::vector<std::string> args = {"console-utf8"};
  args.insert(args.end(), c.reads.begin(), c.reads.end());
  Outcome outcome = run_helper(dir.path(), args);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // The helper's C runtime writes its lines in text mode.
  std::string lines;
  for (char c : outcome.out) {
    if (c != '\r') lines += c;
  }
  EXPECT_EQ(lines, c.expected);
}

template <typename Case>
std::string title_of(const testing::TestParamInfo<Case>& info) {
  return info.param.title;
}

INSTANTIATE_TEST_SUITE_P(Reads, ConsoleUtf8, testing::ValuesIn(kUtf8Cases), title_of<Utf8Case>);

// ---- standard input a Windows pipe ---------------------------------------------------

// A pipe whose writer has gone reports its end as an error, ERROR_BROKEN_PIPE,
// where a Unix pipe, and the pipes Wine makes of one, give a read of nothing.
// The name without a line end ends only there.
struct PipeCase {
  const char* title;
  std::string written;
  std::string expected;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.title; }

const std::vector<PipeCase> kPipeCases = {
    {"name_without_a_line_end", "a.url", "a.url,http://a/\r\n"},
    {"name_after_spaces_without_a_line_end", "  a.url", "a.url,http://a/\r\n"},
};

class WindowsPipe : public testing::TestWithParam<PipeCase> {};

TEST_P(WindowsPipe, EndsWhereItsWriterCloses) {
  const PipeCase& c = GetParam();
  if (auto reason = reason_to_skip()) GTEST_SKIP() << *reason;
  ScratchDir dir;
  write_file(dir / "a.url", shortcut("http://a/"));
  expect_silent_success(run_helper(dir.path(), {"pipe", drive_path(tool().path), c.written}));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fs::is_regular_file(dir / "out.txt")) << "out.txt was not created";
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(StandardInput, WindowsPipe, testing::ValuesIn(kPipeCases),
                         title_of<PipeCase>);

// ---- a file held open by another program ----------------------------------------------

// Another program holds a file open to read and write while the run goes.
// An editor shares reading and writing: the shortcut is read all the same,
// the tool locking nothing against others. A program that shares writing
// but not reading keeps the list from being opened with read access
// (ERROR_SHARING_VIOLATION); the append-only open without it must still
// add the line.
struct HeldCase {
  const char* title;
  std::string held;                   // the file held
  std::string sharing;                // what the holder shares: r read, w write, d delete
  std::optional<std::string> before;  // out.txt before the run; unset: none
  std::string expected;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.title; }

const std::vector<HeldCase> kHeldCases = {
    {"existing_list_held_sharing_writing_only", "out.txt", "w", "before,http://before/\r\n",
     "before,http://before/\r\na,http://a/\r\n"},
    {"existing_list_held_sharing_everything", "out.txt", "rwd", "before,http://before/\r\n",
     "before,http://before/\r\na,http://a/\r\n"},
    {"shortcut_held_by_an_editor", "a.url", "rw", std::nullopt, "a,http://a/\r\n"},
};

class HeldFile : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldFile, StillGivesTheLine) {
  const HeldCase& c = GetParam();
  if (auto reason = reason_to_skip()) GTEST_SKIP() << *reason;
  ScratchDir dir;
  write_file(dir / "a.url", shortcut("http://a/"));
  if (c.before) write_file(dir / "out.txt", *c.before);
  expect_silent_success(
      run_helper(dir.path(), {"hold", c.held, c.sharing, drive_path(tool().path), "a.url"}));
  if (HasFatalFailure()) return;
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(WhileAnotherProgramHoldsIt, HeldFile, testing::ValuesIn(kHeldCases),
                         title_of<HeldCase>);

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  take_tool_arguments(argc, argv);
  return RUN_ALL_TESTS();
}
