// The entry-name rule, checked against an oracle that finds the separators
// from the end, as the rule states them, where the code walks the argument
// from its start a character at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_driver.h"

static std::string oracle(const std::string& argument) {
  // The final component: everything after the last backslash, or all of it.
  std::size_t backslash = argument.rfind('\\');
  std::string component =
      backslash == std::string::npos ? argument : argument.substr(backslash + 1);
  // Cut at its last dot, if it holds one.
  return component.substr(0, component.rfind('.'));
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
