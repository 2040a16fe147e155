// What the starting of processes is the same for on every platform.
#include "child_process.h"

Outcome run_helper(const fs::path& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) {
  Invocation invocation;
  invocation.program = tool().helper;
  invocation.args = args;
  invocation.environment = environment;
  // No input is set, so a helper that reads standard input waits until these 60 seconds, twice
  // run_tool's default, are up.
  return run_tool(dir, invocation, 60);
}

std::string printed_lines(const std::string& printed) {
  std::string lines;
  for (char c : printed) {
    // Drops each CR, wherever it stands: "a\rb\r\n" gives "ab\n".
    if (c != '\r') lines += c;
  }
  return lines;
}

std::string printed_by_helper(const fs::path& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment) {
  Outcome outcome = run_helper(dir, args, environment);
  // These checks don't stop the test: after a failure the caller still gets whatever output was
  // kept.
  EXPECT_TRUE(outcome.finished) << "the helper did not end";
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(escaped(outcome.err), "");
  return printed_lines(outcome.out);
}
