// Unit tests: word reading and text-mode reading, fed bytes from a real file
// or, where a read error follows them, from a terminal; entry names; and the
// list writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "link_list.h"
#include "run_driver.h"
#include "shortcut_reader.h"
#include "test_support.h"

namespace {

// The name of a file, as the driver hands it to the reader.
platform::Name name_of(const fs::path& path) {
  platform::Name name;
#ifdef _WIN32
  name.wide = path.c_str();  // what Windows opens a name by
#else
  name.text = path.c_str();
#endif
  name.length = path.native().size();
  return name;
}

// An input over a file holding `contents`, as the reader sees a shortcut.
struct FileInput {
  ScratchDir dir;
  fs::path path = dir / "input";
  TextInput input;
  explicit FileInput(const std::string& contents) {
    write_file(path, contents);
    input_open_file(input, name_of(path));
  }
  ~FileInput() { input_close(input); }
};

// ---- word reading and text-mode reading ------------------------------------
// One row: the bytes, the field's capacity, what successive readings give (a
// word, or "<none>", "<too long>" and "<cut>"), and whether a read error comes
// after the bytes in place of the end of the input.
struct WordCase {
  const char* title;
  std::string input;
  std::size_t capacity;
  std::vector<std::string> readings;
  bool error_after = false;
};

const std::string kNone = "<none>";
const std::string kTooLong = "<too long>";
const std::string kCut = "<cut>";
const std::size_t kEdge = kReadBufferSize;  // where one read call's data ends

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.title; }

class WordReading : public testing::TestWithParam<WordCase> {};

TEST_P(WordReading, GivesTheWordsInTurn) {
  const WordCase& c = GetParam();
  std::optional<FileInput> file;
  TextInput failing;
  if (c.error_after) {
#ifdef _WIN32
    GTEST_SKIP() << kLinuxOnly
                 << "a read error after the bytes: no Windows device gives one on demand";
#else
    int descriptor = descriptor_failing_after(c.input);
    ASSERT_GE(descriptor, 0);
    input_attach(failing, platform::Input{descriptor}, true);
#endif
  } else {
    file.emplace(c.input);
  }
  TextInput& input = c.error_after ? failing : file->input;
  std::vector<char> field(c.capacity + 1);
  for (const std::string& expected : c.readings) {
    std::strcpy(field.data(), "");
    if (c.capacity >= 4) std::strcpy(field.data(), "old");
    WordRead read = read_word(input, field.data(), c.capacity);
    std::string got = read == WordRead::kNoWord ? kNone : read == WordRead::kCut ? kCut : kTooLong;
    if (read == WordRead::kWord) {
      // The word may hold 0x00 bytes: compare it over the expected length,
      // then check the terminator after it.
      got.assign(field.data(), std::min(expected.size(), c.capacity));
      EXPECT_EQ(field[got.size()], '\0') << "the word is terminated";
    }
    EXPECT_EQ(escaped(got), escaped(expected));
    if (read == WordRead::kNoWord && c.capacity >= 4) {
      EXPECT_STREQ(field.data(), "old") << "no word leaves the field untouched";
    }
  }
  input_close(failing);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WordReading,
    testing::Values(
        WordCase{
            "leading_whitespace_is_skipped", "  \n\tone\ttwo\n", 16, {"one", "two", kNone, kNone}},
        // A carriage return is dropped before words are split, so it joins.
        WordCase{"whitespace_bytes_separate_words",
                 "a b\tc\nd\ve\ff\rg",
                 16,
                 {"a", "b", "c", "d", "e", "fg", kNone}},
        WordCase{"a_word_running_to_the_end_counts", "last", 16, {"last", kNone}},
        WordCase{"empty_input", "", 16, {kNone, kNone}},
        WordCase{"carriage_returns_are_dropped_inside_a_word", "a\rb\r\rc\r\n", 16, {"abc", kNone}},
        WordCase{"byte_1a_ends_the_input", "a\x1A b", 16, {"a", kNone}},
        WordCase{"byte_1a_inside_a_word_ends_it_and_the_input",
                 "ab\x1A"
                 "cd",
                 16,
                 {"ab", kNone}},
        WordCase{"byte_00_and_high_bytes_are_word_characters",
                 bytes("a\0b\x80\xFF c"),
                 16,
                 {bytes("a\0b\x80\xFF"), "c"}},
        WordCase{
            "a_word_that_fills_the_field_fits", "abcde fghijk x", 5, {"abcde", kTooLong, kNone}},
        WordCase{"a_word_too_long_ends_the_reading", "abcdef x", 5, {kTooLong, kNone}},
        WordCase{"a_word_too_long_counts_its_00_bytes", bytes("ab\0\0\0f"), 5, {kTooLong}},
        WordCase{"the_length_is_counted_after_carriage_returns_are_dropped",
                 "ab\r\r\r\rcde",
                 5,
                 {"abcde"}},
        WordCase{"whitespace_across_a_read_boundary",
                 std::string(kEdge + 10, ' ') + "ab",
                 16,
                 {"ab", kNone}},
        WordCase{"carriage_return_as_the_last_byte_of_a_read",
                 std::string(kEdge - 2, ' ') + "a\rb c",
                 16,
                 {"ab", "c"}},
        WordCase{"word_ending_exactly_at_a_read_boundary",
                 std::string(kEdge - 3, ' ') + "abc" + " d",
                 16,
                 {"abc", "d"}},
        WordCase{"word_split_by_a_read_boundary",
                 std::string(kEdge - 2, ' ') + "abcd",
                 16,
                 {"abcd", kNone}},
        WordCase{"byte_1a_first_in_the_next_read",
                 std::string(kEdge - 1, ' ') + "\x1A"
                                               "a",
                 16,
                 {kNone}},
        WordCase{"input_of_exactly_one_read", std::string(kEdge - 1, ' ') + "z", 16, {"z", kNone}},
        // A read error is the end of the input; a word it cut short is no word.
        WordCase{"a_word_running_into_an_error_is_cut", "ab", 16, {kCut, kNone}, true},
        WordCase{"a_second_word_running_into_an_error_is_cut", "a b", 16, {"a", kCut, kNone}, true},
        WordCase{"an_error_in_the_whitespace_after_a_word_is_the_end",
                 "ab \n",
                 16,
                 {"ab", kNone, kNone},
                 true},
        WordCase{"an_error_before_any_word_is_the_end", "  ", 16, {kNone, kNone}, true}),
    title_of<WordCase>);

TEST(WordReading, AFailedInputLeavesNoMarkOnTheNext) {
  // One input serves every file of a run: a failed one must not mark the next.
  ScratchDir dir;
  write_file(dir / "good", "word");
  TextInput input;
  char field[8];
  input_open_file(input, name_of(dir / "missing"));
  EXPECT_EQ(read_word(input, field, 7), WordRead::kNoWord);
  input_close(input);
  input_open_file(input, name_of(dir / "good"));
  EXPECT_EQ(read_word(input, field, 7), WordRead::kWord);
  EXPECT_STREQ(field, "word");
  input_close(input);
}

// ---- entry names -----------------------------------------------------------
struct EntryNameCase {
  const char* title;
  std::string argument;
  std::string entry_name;
};

void PrintTo(const EntryNameCase& c, std::ostream* os) { *os << c.title; }

class EntryName : public testing::TestWithParam<EntryNameCase> {};

TEST_P(EntryName, IsTheFinalComponentCutAtItsLastDot) {
  EXPECT_EQ(std::string(entry_name_for_argument(GetParam().argument)), GetParam().entry_name)
      << "argument: " << GetParam().argument;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EntryName,
    testing::Values(EntryNameCase{"drive_path", "C:\\Links\\News.Site.url", "News.Site"},
                    EntryNameCase{"no_dot", "Links\\readme", "readme"},
                    EntryNameCase{"a_dot_in_a_folder_alone", "C:\\my.dir\\notes", "notes"},
                    EntryNameCase{"forward_slashes", "C:/web/page.url", "C:/web/page"},
                    EntryNameCase{"drive_relative", "C:page.url", "C:page"},
                    EntryNameCase{"extension_alone_in_a_folder", "C:\\Links\\.url", ""},
                    // A dot or a backslash as the very first byte.
                    EntryNameCase{"dot_first", ".url", ""},
                    EntryNameCase{"backslash_first", "\\x.url", "x"},
                    EntryNameCase{"no_folder", "plain.url", "plain"},
                    EntryNameCase{"ending_in_a_dot", "notes.", "notes"},
                    EntryNameCase{"ending_in_a_backslash", "a\\b\\", ""},
                    EntryNameCase{"empty", "", ""},
                    EntryNameCase{"two_dots_and_the_parent_folder", "..\\up.one.url", "up.one"},
                    EntryNameCase{"a_space", "x\\My Site.url", "My Site"}),
    title_of<EntryNameCase>);

// ---- the list writer -------------------------------------------------------
// Runs the list in a scratch folder, since "out.txt" is always relative.
class ListWriter : public testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_dir_); }
  std::string contents() const { return read_file(dir_ / "out.txt"); }

  ScratchDir dir_;
  fs::path old_dir_;
};

TEST_F(ListWriter, WritesLinesInTextMode) {
  struct Row {
    std::string entry_name, link_value, line;
  };
  const Row rows[] = {
      {"News", "http://a/", "News,http://a/\r\n"},
      {"", "", ",\r\n"},
      {"a,b", "c,d", "a,b,c,d\r\n"},
      {"two\nlines", "v", "two\r\nlines,v\r\n"},
      {bytes("cut\0here"), bytes("at\0zero"), "cut,at\r\n"},
      {"cr\rkept", "\xC3\xA9", "cr\rkept,\xC3\xA9\r\n"},
  };
  LinkList list;
  link_list_open(list);
  std::string expected;
  for (const Row& row : rows) {
    link_list_write_line(list, row.entry_name, row.link_value);
    expected += row.line;
    // Each line is in the file as soon as it has been written.
    EXPECT_EQ(escaped(contents()), escaped(expected));
  }
  link_list_close(list);
}

TEST_F(ListWriter, AppendsToAnExistingList) {
  write_file(dir_ / "out.txt", "old,line\r\nno line end");
  LinkList list;
  link_list_open(list);
  link_list_write_line(list, "n", "v");
  link_list_close(list);
  EXPECT_EQ(escaped(contents()), escaped("old,line\r\nno line endn,v\r\n"));
}

TEST_F(ListWriter, DropsALineTooLongForOneWriteWhole) {
  LinkList list;
  link_list_open(list);
  link_list_write_line(list, std::string(kLineCapacity, 'x'), "v");
  link_list_write_line(list, std::string(kLineCapacity / 2, '\n'), "v");
  link_list_write_line(list, "next", "v");
  link_list_close(list);
  EXPECT_EQ(escaped(contents()), escaped("next,v\r\n"));
}

}  // namespace
