#include "run_driver.h"

#include <cstring>

#include "link_list.h"
#include "shortcut_reader.h"

static_assert(2 * kNameCapacity + 1 + kWordCapacity + 2 <= kLineCapacity,
              "the longest line the driver forms must fit the link list's line");

std::string_view entry_name_for_argument(std::string_view argument) {
  // Only the backslash separates folders: a forward slash and the colon of a
  // drive letter stay in the entry name.
  std::size_t backslash = argument.rfind('\\');
  if (backslash != std::string_view::npos) argument.remove_prefix(backslash + 1);
  std::size_t dot = argument.rfind('.');
  if (dot != std::string_view::npos) argument.remove_suffix(argument.size() - dot);
  return argument;
}

namespace {

// The fields a run reuses from one name to the next.
struct Run {
  LinkList list;
  TextInput input;
  char name[kNameCapacity + 1];
  char word[kWordCapacity + 1];
};

void add_link(Run& run, std::string_view entry_name) {
  std::string_view link_value;
  if (examine_shortcut(run.input, run.name, run.word, &link_value)) {
    link_list_write_line(run.list, entry_name, link_value);
  }
}

// Every argument is a shortcut file name, one starting with "-" or "/" too.
// One longer than the name field is skipped without ever being opened.
void run_argument_mode(Run& run, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::size_t length = strnlen(argv[i], kNameCapacity + 1);
    if (length > kNameCapacity) continue;
    std::memcpy(run.name, argv[i], length + 1);
    add_link(run, entry_name_for_argument(std::string_view(run.name, length)));
  }
}

// One word is read from standard input and used as typed, quotes, folder and
// extension included, as both file name and entry name. Reading stops as soon
// as the word has ended; the rest of standard input is never read. A word
// too long for the name field names no file: a cut name could open another.
void run_standard_input_mode(Run& run) {
  input_open_standard(run.input);
  WordRead read = read_word(run.input, run.name, kNameCapacity);
  input_close(run.input);
  if (read == WordRead::kWord) add_link(run, std::string_view(run.name));
}

}  // namespace

int run_driver(int argc, char** argv) {
  platform::ignore_write_signals();
  Run run;
  link_list_open(run.list);
  if (argc > 1) {
    run_argument_mode(run, argc, argv);
  } else {
    run_standard_input_mode(run);
  }
  input_close(run.input);
  link_list_close(run.list);
  return 0;
}
