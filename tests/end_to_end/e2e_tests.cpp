// End-to-end tests: the real binary, run in a fresh scratch folder per case,
// with out.txt, the exit status and the console output compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

const std::string kExample = shortcut("https://example.com/");

// A relative path of exactly `length` bytes ending in ".url", in folders
// short enough for any file system. Forward slashes separate them on both
// platforms and stay in the entry name.
std::string path_of_length(std::size_t length) {
  std::string path;
  while (length - path.size() > 100) path += std::string(99, 'd') + "/";
  return path + std::string(length - path.size() - 4, 'n') + ".url";
}
std::string without_extension(const std::string& path) { return path.substr(0, path.size() - 4); }
// The same, without the extension: no dot anywhere in it.
std::string path_without_extension_of_length(std::size_t length) {
  return without_extension(path_of_length(length + 4));
}
// The 260-byte start of a 261-byte name, itself a shortcut: a run that cut
// the long name instead of skipping it would find this one.
const std::string k260Of261 = path_of_length(261).substr(0, 260);

const char* const kNoWindowsName = "a name a Windows file system cannot hold";

struct Case {
  const char* title;
  // Files made before the run. A backslash in a name separates folders under
  // Windows and is part of the file name on Linux. "out.txt" is an existing list.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  // Standard input, then closed. Unset: argument mode, with standard input an
  // empty pipe that stays open.
  std::optional<std::string> typed;
  std::string expected;  // out.txt afterwards, byte for byte
  // Why the case cannot run on Windows, where it cannot.
  const char* linux_only = nullptr;
  // Standard input in pieces, each arriving in a read of its own, then closed.
  std::vector<std::string> typed_pieces = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

void expect_run(const Case& c) {
  if (c.linux_only != nullptr && tool().windows()) GTEST_SKIP() << kLinuxOnly << c.linux_only;
  ScratchDir dir;
  for (const auto& [name, bytes] : c.files) write_file(host_path(dir.path(), name), bytes);
  Invocation invocation;
  invocation.args = c.args;
  invocation.typed = c.typed;
  invocation.typed_pieces = c.typed_pieces;
  expect_silent_success(run_tool(dir.path(), invocation));
  if (testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(fs::is_regular_file(dir / "out.txt")) << "out.txt was not created";
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected));
}

class Runs : public testing::TestWithParam<Case> {};
TEST_P(Runs, WriteExactlyTheExpectedList) { expect_run(GetParam()); }

// ---- argument mode: names, order and entry names ----------------------------
INSTANTIATE_TEST_SUITE_P(
    ArgumentMode, Runs,
    testing::Values(
        Case{"three_files_in_argument_order",
             {{"a.url", shortcut("http://a/")},
              {"Links\\b.url", shortcut("http://b/")},
              {"c.url", shortcut("http://c/")}},
             {"c.url", "a.url", "Links\\b.url"},
             {},
             "c,http://c/\r\na,http://a/\r\nb,http://b/\r\n"},
        Case{"missing_file_gives_no_line_and_the_next_is_handled",
             {{"a.url", shortcut("http://a/")}},
             {"missing.url", "a.url"},
             {},
             "a,http://a/\r\n"},
        Case{"same_argument_twice_gives_two_lines",
             {{"a.url", kExample}},
             {"a.url", "a.url"},
             {},
             "a,https://example.com/\r\na,https://example.com/\r\n"},
        Case{"empty_argument_names_no_file",
             {{"a.url", kExample}},
             {"", "a.url"},
             {},
             "a,https://example.com/\r\n"},
        // "dir" is a real folder on both platforms (a forward slash separates folders when a file
        // is opened): Linux opens it and fails to read it, Windows fails to open it.
        Case{"folder_gives_no_line",
             {{"dir/a.url", kExample}},
             {"dir", "dir/a.url"},
             {},
             "dir/a,https://example.com/\r\n"},
        Case{"no_extension_keeps_the_whole_component",
             {{"Links\\readme", kExample}},
             {"Links\\readme"},
             {},
             "readme,https://example.com/\r\n"},
        Case{"cut_at_the_last_dot",
             {{"Links\\News.Site.url", kExample}},
             {"Links\\News.Site.url"},
             {},
             "News.Site,https://example.com/\r\n"},
        Case{"a_dot_in_a_folder_name_is_not_an_extension",
             {{"my.dir\\notes", kExample}},
             {"my.dir\\notes"},
             {},
             "notes,https://example.com/\r\n"},
        Case{"forward_slash_does_not_separate",
             {{"web/page.url", kExample}},
             {"web/page.url"},
             {},
             "web/page,https://example.com/\r\n"},
        Case{"spaces_arrive_as_one_argument",
             {{"My Links\\News Site.url", kExample}},
             {"My Links\\News Site.url"},
             {},
             "News Site,https://example.com/\r\n"},
        Case{"name_of_only_an_extension_gives_an_empty_entry_name",
             {{"Links\\.url", kExample}},
             {"Links\\.url"},
             {},
             ",https://example.com/\r\n"},
        Case{"leading_dash_is_a_name_not_an_option",
             {{"-h", kExample}},
             {"-h"},
             {},
             "-h,https://example.com/\r\n"},
        // Windows's sign for help. No file has that name here: on Linux it is
        // "?" in the root folder, and Windows holds no "?" in a name.
        Case{"slash_question_mark_is_a_name_not_a_request_for_help",
             {{"a.url", kExample}},
             {"/?", "a.url"},
             {},
             "a,https://example.com/\r\n"},
        Case{"wildcards_are_not_expanded", {{"a.url", kExample}}, {"*.url", "?.url"}, {}, ""},
        Case{"comma_in_the_entry_name_is_written_as_it_is",
             {{"a,b.url", kExample}},
             {"a,b.url"},
             {},
             "a,b,https://example.com/\r\n"},
        Case{"name_of_260_bytes_is_taken",
             {{path_of_length(260), kExample}},
             {path_of_length(260)},
             {},
             without_extension(path_of_length(260)) + ",https://example.com/\r\n"},
        Case{"name_of_260_bytes_without_an_extension_keeps_every_byte",
             {{path_without_extension_of_length(260), kExample}},
             {path_without_extension_of_length(260)},
             {},
             path_without_extension_of_length(260) + ",https://example.com/\r\n"},
        Case{"name_of_261_bytes_is_skipped_not_cut",
             {{path_of_length(261), kExample}, {k260Of261, kExample}, {"a.url", kExample}},
             {path_of_length(261), "a.url"},
             {},
             "a,https://example.com/\r\n"},
        // The long name's field is not left holding the name before it, which
        // would then open again.
        Case{"name_of_261_bytes_after_one_that_opened_gives_no_line",
             {{"a.url", shortcut("http://a/")},
              {path_of_length(261), kExample},
              {k260Of261, kExample},
              {"b.url", shortcut("http://b/")}},
             {"a.url", path_of_length(261), "b.url"},
             {},
             "a,http://a/\r\nb,http://b/\r\n"},
        // The first byte of the argument is its only dot.
        Case{"dot_as_the_first_byte_gives_an_empty_entry_name",
             {{".url", kExample}},
             {".url"},
             {},
             ",https://example.com/\r\n"},
        // On Linux a name is bytes, opened and written as they are.
        Case{"name_that_is_no_utf8_keeps_its_bytes",
             {{"Caf\xE9.url", kExample}},
             {"Caf\xE9.url"},
             {},
             "Caf\xE9,https://example.com/\r\n",
             "on Windows names are characters (windows/names_tests.cpp)"},
        // Text-mode writing: the line feed of the entry name goes out as CR LF.
        Case{"line_feed_in_a_name_goes_out_as_cr_lf",
             {{"a\nb.url", kExample}},
             {"a\nb.url"},
             {},
             "a\r\nb,https://example.com/\r\n",
             kNoWindowsName}),
    title_of<Case>);

// ---- shortcut contents: one file "s.url", examined in argument mode ---------
Case content(const char* title, const std::string& bytes, const std::string& expected) {
  return Case{title, {{"s.url", bytes}}, {"s.url"}, {}, expected};
}
const std::string k999 = std::string(995, 'v');  // "URL=" and these: a word of 999 bytes
const std::string k998 = std::string(994, 'v');
// Ends in the 4,097th byte, which a second read gives alone.
const std::string kLastByteAlone = std::string(4097 - 18, ' ') + "[H]\nURL=http://a/z";

INSTANTIATE_TEST_SUITE_P(
    ShortcutContents, Runs,
    testing::Values(
        content("header_then_url", "[InternetShortcut]\nURL=https://example.com/\n",
                "s,https://example.com/\r\n"),
        content("crlf_file_with_more_entries_after_the_url",
                "[InternetShortcut]\r\nURL=https://example.com/"
                "a\r\nIDList=\r\nHotKey=0\r\nIconIndex=1\r\n",
                "s,https://example.com/a\r\n"),
        content("any_key_counts", "[InternetShortcut]\nIconFile=C:\\icon.ico\n",
                "s,C:\\icon.ico\r\n"),
        // Two layouts Windows itself writes, whose second word is no URL=
        // line: the manual page and README.txt tell what they give.
        content("favorites_layout_gives_its_prop3_value",
                "[{000214A0-0000-0000-C000-000000000046}]\r\nProp3=19,11\r\n"
                "[InternetShortcut]\r\nIDList=\r\nURL=https://example.com/\r\n",
                "s,19,11\r\n"),
        content("idlist_before_url_gives_an_empty_value",
                "[InternetShortcut]\r\nIDList=\r\nURL=https://example.com/\r\n", "s,\r\n"),
        content("value_keeps_further_equals_signs", "[H]\nURL=https://x.test/?a=1&b==2\n",
                "s,https://x.test/?a=1&b==2\r\n"),
        content("only_equals_sign_at_the_end_gives_an_empty_value", "[H]\nURL=\n", "s,\r\n"),
        content("space_ends_the_url_word", "[H]\nURL=http://a b\n", "s,http://a\r\n"),
        content("space_in_the_header_shifts_the_words", "[Internet Shortcut]\nURL=http://a/\n", ""),
        content("single_word_with_equals", "URL=http://only/", "s,http://only/\r\n"),
        content("single_word_without_equals", "[InternetShortcut]\n", ""),
        content("empty_file", "", ""), content("only_the_six_whitespace_bytes", " \t\n\v\f\r", ""),
        content("tab_vt_and_ff_separate_words", "[H]\v\f\tURL=x", "s,x\r\n"),
        content("byte_1a_before_the_second_word_ends_the_file", "[H]\x1AURL=http://a/\n", ""),
        content("one_word_before_1a_is_a_single_word_file", "a=1\x1A URL=http://a/\n", "s,1\r\n"),
        content("byte_1a_ends_the_file_though_more_reads_would_follow",
                "a=1\x1A" + std::string(5000, ' ') + "URL=x", "s,1\r\n"),
        content("lone_carriage_returns_are_dropped", "[H]\nUR\rL=ht\rtp://a/\r\r\n",
                "s,http://a/\r\n"),
        content("byte_00_hides_the_rest_of_the_word", bytes("[H]\nURL=ab\0cd\n"), "s,ab\r\n"),
        content("byte_00_before_the_equals_sign_hides_it", bytes("[H]\nURL\0=ab\n"), ""),
        content("second_word_beginning_with_00_hides_the_first_words_value", bytes("a=1 \0x"), ""),
        content("byte_00_right_after_a_dropped_carriage_return", bytes("[H]\r\0x URL=y"),
                "s,y\r\n"),
        content("utf16_file_yields_no_link",
                bytes("\xFF\xFE[\0H\0]\0\r\0\n\0U\0R\0L\0=\0x\0\r\0\n\0"), ""),
        content("equals_only_in_the_first_word", "a=b\nnoequals\n", ""),
        content("second_word_without_equals", "[H]\nURL\n", ""),
        content("first_equals_sign_counts_and_the_value_may_end_in_one", "[H]\nK=a=b=\n",
                "s,a=b=\r\n"),
        content("high_bytes_are_kept_as_they_are", "[H]\nURL=http://\xC3\xA9\xFF/\n",
                "s,http://\xC3\xA9\xFF/\r\n"),
        content("comma_in_the_value", "[H]\nURL=http://x/a,b\n", "s,http://x/a,b\r\n"),
        content("word_of_998_bytes", "[H]\nURL=" + k998, "s," + k998 + "\r\n"),
        content("word_of_999_bytes_fits", "[H]\nURL=" + k999 + "\n", "s," + k999 + "\r\n"),
        content("word_of_1000_bytes_gives_no_link", "[H]\nURL=" + k999 + "w\n", ""),
        content("first_word_of_999_bytes_is_passed_over", std::string(999, 'h') + " URL=x",
                "s,x\r\n"),
        content("first_word_of_1000_bytes_gives_no_link",
                std::string(1000, 'h') + "\nURL=http://a/\n", ""),
        content("only_word_of_1000_bytes_gives_no_link", "U=" + std::string(998, 'v'), ""),
        content("last_byte_alone_in_a_read_is_data", kLastByteAlone, "s,http://a/z\r\n"),
        content("word_after_the_second_is_never_examined",
                "[H]\nURL=http://a/\n" + std::string(5000, 'x'), "s,http://a/\r\n")),
    title_of<Case>);

// ---- standard-input mode ----------------------------------------------------
Case typed(const char* title, std::vector<std::pair<std::string, std::string>> files,
           std::string input, std::string expected, const char* linux_only = nullptr) {
  return Case{title, std::move(files), {}, std::move(input), std::move(expected), linux_only};
}

INSTANTIATE_TEST_SUITE_P(
    StandardInputMode, Runs,
    testing::Values(
        typed("name_is_kept_exactly_as_typed", {{"x.url", kExample}}, "x.url\r\n",
              "x.url,https://example.com/\r\n"),
        typed("folder_part_is_kept", {{"sub\\x.url", kExample}}, "sub\\x.url\n",
              "sub\\x.url,https://example.com/\r\n"),
        typed("only_the_first_word_is_taken", {{"x.url", kExample}, {"y.url", kExample}},
              " \t\nx.url y.url\n", "x.url,https://example.com/\r\n"),
        typed("name_without_a_line_end", {{"x.url", kExample}}, "x.url",
              "x.url,https://example.com/\r\n"),
        typed("quotes_stay_in_the_name", {{"x.url", kExample}}, "\"x.url\"\n", ""),
        typed("empty_input_leaves_an_empty_list", {}, "", ""),
        typed("only_whitespace", {{"x.url", kExample}}, " \r\n\t", ""),
        typed("byte_1a_ends_standard_input", {{"x.url", kExample}}, "\x1Ax.url\n", ""),
        typed("missing_file", {}, "missing.url\n", ""),
        typed("name_of_260_bytes_is_taken", {{path_of_length(260), kExample}},
              path_of_length(260) + "\n", path_of_length(260) + ",https://example.com/\r\n"),
        typed("name_of_261_bytes_names_no_file_not_even_cut",
              {{path_of_length(261), kExample}, {k260Of261, kExample}}, path_of_length(261) + "\n",
              ""),
        typed("byte_00_ends_the_name", {{"x.url", kExample}}, bytes("x.url\0junk\n"),
              "x.url,https://example.com/\r\n"),
        // The word does not fit the name field, wherever its 0x00 is.
        typed("word_longer_than_260_bytes_names_no_file_though_00_ends_it_sooner",
              {{"x.url", kExample}}, bytes("x.url\0") + std::string(300, 'j') + "\n", ""),
        // A read that gives one byte is data, not the end.
        Case{"name_in_pieces_is_one_name",
             {{"x.url", kExample}},
             {},
             {},
             "x.url,https://example.com/\r\n",
             nullptr,
             {"x", ".url\n"}}),
    title_of<Case>);

// ---- the list itself --------------------------------------------------------
INSTANTIATE_TEST_SUITE_P(ExistingList, Runs,
                         testing::Values(Case{"lines_are_appended",
                                              {{"out.txt", "old,line\r\n"}, {"a.url", kExample}},
                                              {"a.url"},
                                              {},
                                              "old,line\r\na,https://example.com/\r\n"},
                                         Case{"a_last_line_without_line_end_is_not_repaired",
                                              {{"out.txt", "old"}, {"a.url", kExample}},
                                              {"a.url"},
                                              {},
                                              "olda,https://example.com/\r\n"},
                                         Case{"a_run_without_links_leaves_the_list_unchanged",
                                              {{"out.txt", "old,line\r\n"}},
                                              {"missing.url"},
                                              {},
                                              "old,line\r\n"}),
                         title_of<Case>);

// ---- standard input from a file -----------------------------------------------
// A run that reads a name from a file on standard input leaves the file's
// offset just past the name: the whitespace before it and the name itself,
// dropped CR bytes included, are used; the byte that ends it is not. What a
// command after the run reads from the same open file, as `cat` does in
// `{ linklist; cat; } <names`, is the rest.
struct PositionCase {
  const char* title;
  std::string names;     // the file on standard input
  std::string expected;  // out.txt afterwards
  std::string rest;      // what is left to read after the run
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.title; }

const std::string kXLine = "x.url,https://example.com/\r\n";
// Longer than the name field; its first 260 bytes name a shortcut too, which
// a run that cut the name would open.
const std::string k300 = path_of_length(300);

const PositionCase kPositionCases[] = {
    {"name_then_the_rest", "x.url\nrest\n", kXLine, "\nrest\n"},
    {"one_byte_after_the_name_is_given_back", "x.url\n", kXLine, "\n"},
    {"whitespace_before_the_name_is_used", " \t\r\n\v\fx.url y.url\n", kXLine, " y.url\n"},
    {"carriage_returns_in_and_after_the_name_are_used", "x.\r\rurl\r\nrest", kXLine, "\nrest"},
    {"name_past_the_first_read", std::string(5000, ' ') + "x.url\nrest", kXLine, "\nrest"},
    {"name_across_two_reads", std::string(4094, ' ') + "x.url\tz", kXLine, "\tz"},
    {"name_ended_by_1a_leaves_the_1a", "x.url\x1Arest", kXLine, "\x1Arest"},
    {"1a_before_any_name_is_left_unread", " \x1Ax.url\n", "", "\x1Ax.url\n"},
    {"name_at_the_very_end", "\n\nx.url", kXLine, ""},
    {"only_whitespace_is_all_used", " \n\t\r\n ", "", ""},
    {"empty_file", "", "", ""},
    {"name_too_long_stops_at_its_261st_byte", k300 + "\nrest", "", k300.substr(260) + "\nrest"},
    {"name_too_long_across_two_reads", std::string(4000, '\n') + k300 + " rest", "",
     k300.substr(260) + " rest"},
};

class FileOnStandardInput : public testing::TestWithParam<PositionCase> {
 protected:
  void SetUp() override {
    write_file(dir_ / "x.url", kExample);
    write_file(dir_ / "y.url", shortcut("http://y/"));
    write_file(dir_ / k300.substr(0, 260), shortcut("http://cut/"));
  }
  // Runs the tool on `fd` as standard input.
  void run_on(int fd) {
    Invocation invocation;
    invocation.stdin_fd = fd;
    expect_silent_success(run_tool(dir_.path(), invocation));
  }
  std::string list() const { return read_file(dir_ / "out.txt"); }
  ScratchDir dir_;
};

TEST_P(FileOnStandardInput, IsLeftJustPastTheName) {
  const PositionCase& c = GetParam();
  write_file(dir_ / "names", c.names);
  int fd = open_to_read(dir_ / "names");
  ASSERT_GE(fd, 0);
  run_on(fd);
  EXPECT_EQ(escaped(rest_of(fd)), escaped(c.rest));
  close_descriptor(fd);
  EXPECT_EQ(escaped(list()), escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Rows, FileOnStandardInput, testing::ValuesIn(kPositionCases),
                         title_of<PositionCase>);

TEST_F(FileOnStandardInput, EachRunOnOneOpenFileTakesTheNextName) {
  write_file(dir_ / "names", "x.url\ny.url\n  x.url");
  int fd = open_to_read(dir_ / "names");
  ASSERT_GE(fd, 0);
  for (int run = 0; run < 4; ++run) run_on(fd);
  close_descriptor(fd);
  EXPECT_EQ(escaped(list()), escaped(kXLine + "y.url,http://y/\r\n" + kXLine));
}

}  // namespace
