// A shortcut file's bytes to its link value, checked against a slow and
// plain restatement of the rules.
#include <cstdio>
#include <optional>

#include "fuzz_input.h"

static std::optional<std::string> oracle(const uint8_t* data, size_t size) {
  std::vector<std::string> words = words_of(text_mode(data, size));
  if (words.empty()) return std::nullopt;
  // Either of the first two words longer than the field means no link.
  for (size_t i = 0; i < words.size() && i < 2; ++i) {
    if (words[i].size() > kWordCapacity) return std::nullopt;
  }
  std::string examined = words.size() >= 2 ? words[1] : words[0];
  examined = examined.substr(0, examined.find('\0'));
  size_t equals = examined.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return examined.substr(equals + 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TextInput input;
  static char word[kWordCapacity + 1];
  attach_bytes(input, data, size);
  std::string_view value;
  std::optional<std::string> got;
  if (read_link_value(input, word, &value)) got = std::string(value);
  input_close(input);
  if (got != oracle(data, size)) {
    std::fprintf(stderr, "link value differs from the oracle's\n");
    std::abort();
  }
  return 0;
}
