// The entry-name rule, checked against a character-by-character restatement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_driver.h"

static std::string oracle(const std::string& argument) {
  std::string component;
  for (char c : argument) {
    if (c == '\\') {
      component.clear();
    } else {
      component += c;
    }
  }
  for (size_t i = component.size(); i-- > 0;) {
    if (component[i] == '.') return component.substr(0, i);
  }
  return component;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An argument is a C string: it ends at the first 0x00.
  std::string argument(reinterpret_cast<const char*>(data), size);
  argument = argument.substr(0, argument.find('\0'));
  if (std::string(entry_name_for_argument(argument)) != oracle(argument)) {
    std::fprintf(stderr, "entry name differs from the oracle's\n");
    std::abort();
  }
  return 0;
}
