// Word reading, as on standard input: every word in turn, with a field
// capacity taken from the first byte so the length limit is often reached.
#include <cstdio>
#include <cstring>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t capacity = data[0] % 16 == 0 ? platform::kNameCapacity : data[0] % 16;
  ++data;
  --size;
  static TextInput input;
  static char field[platform::kNameCapacity + 1];
  attach_bytes(input, data, size);
  std::vector<std::string> expected = words_of(text_mode(data, size));
  for (size_t i = 0;; ++i) {
    std::memcpy(field, "\1\2\3", 4);
    WordRead read = read_word(input, field, capacity);
    bool ok;
    if (i == expected.size()) {
      ok = read == WordRead::kNoWord && std::memcmp(field, "\1\2\3", 4) == 0;
    } else if (expected[i].size() > capacity) {
      ok = read == WordRead::kTooLong && read_word(input, field, capacity) == WordRead::kNoWord;
    } else {
      ok = read == WordRead::kWord &&
           std::memcmp(field, expected[i].data(), expected[i].size()) == 0 &&
           field[expected[i].size()] == '\0';
    }
    if (!ok) {
      std::fprintf(stderr, "reading %zu differs from the oracle's\n", i);
      std::abort();
    }
    if (read != WordRead::kWord) break;
  }
  input_close(input);
  return 0;
}
