// End-to-end stress tests: runs that share one list at the same moment, and
// a run killed part-way. Every line in the list must be whole, and none lost.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

std::string url_of(int run, int file) {
  return "https://run" + std::to_string(run) + ".example.com/file?n=" + std::to_string(file);
}

// The list split at its CR LF line ends; a missing last line end is kept as
// a line of its own so it shows up as torn.
std::vector<std::string> lines_of(const std::string& list) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(list.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(list.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(Stress, ConcurrentRunsOnOneListLoseAndTearNoLine) {
  constexpr int kRuns = 8;
  constexpr int kFilesPerRun = 300;
  ScratchDir dir;
  std::map<std::string, std::pair<int, int>> expected;  // line -> (run, file)
  std::vector<Invocation> invocations(kRuns);
  for (int run = 0; run < kRuns; ++run) {
    for (int file = 0; file < kFilesPerRun; ++file) {
      std::string name = "r" + std::to_string(run) + "_" + std::to_string(file) + ".url";
      write_file(dir / name, shortcut(url_of(run, file)) + "IconIndex=0\r\n");
      invocations[run].args.push_back(name);
      expected[name.substr(0, name.size() - 4) + "," + url_of(run, file)] = {run, file};
    }
  }
  std::vector<int> pids;
  for (const Invocation& invocation : invocations) {
    int pid = start_tool(dir.path(), invocation);
    if (pid > 0) pids.push_back(pid);
  }
  // One deadline for all the runs, so that a hang costs its time once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int pid : pids) EXPECT_EQ(wait_tool(pid, deadline), 0);
  ASSERT_EQ(pids.size(), std::size_t{kRuns}) << "not every run started";

  std::vector<std::string> lines = lines_of(read_file(dir / "out.txt"));
  EXPECT_EQ(lines.size(), std::size_t{kRuns * kFilesPerRun});
  std::vector<int> next_file(kRuns, 0);
  for (const std::string& line : lines) {
    auto found = expected.find(line);
    ASSERT_NE(found, expected.end()) << "torn or unknown line: " << escaped(line);
    auto [run, file] = found->second;
    // Each run's own lines keep their argument order; each appears once.
    EXPECT_EQ(file, next_file[run]) << "line out of order or repeated: " << line;
    next_file[run] = file + 1;
  }
}

TEST(Stress, RunKilledWhileWritingCutsALineOnlyWhereTheSystemDoes) {
  // Killed at random moments in a long run of writes, again and again on one
  // list. A line goes out in one write, so a kill leaves it whole, with one
  // exception no program can prevent: Linux stops a killed write between two
  // pages of the file, so a line that crosses a page boundary can be cut
  // there. A line cut anywhere else was written in more than one piece.
  constexpr int kKills = 20;
  constexpr int kFiles = 4000;  // within a Windows command line
  ScratchDir dir;
  const std::string url = "https://example.com/a/long/enough/address/" + std::string(60, 'x');
  // The line's first byte stands nowhere else in it: after a cut line the
  // next line begins with a byte the cut one does not hold, so the matching
  // below stops exactly at the cut. With a byte that recurs ("a"), a cut just
  // before it would be read on into the next line and be taken for a cut
  // inside a page.
  const std::string line = "Q," + url + "\r\n";
  ASSERT_EQ(line.find(line[0], 1), std::string::npos);
  write_file(dir / "Q.url", shortcut(url));
  Invocation invocation = arguments(std::vector<std::string>(kFiles, "Q.url"));
  std::mt19937 random(12345);
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    std::uintmax_t before = fs::exists(dir / "out.txt") ? fs::file_size(dir / "out.txt") : 0;
    int pid = start_tool(dir.path(), invocation);
    ASSERT_GT(pid, 0);
    // Once the run is writing, let it go on for up to 3 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((fs::exists(dir / "out.txt") ? fs::file_size(dir / "out.txt") : 0) == before &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    kill_tool(pid);
    wait_tool(pid);
  }
  const std::string list = read_file(dir / "out.txt");
  EXPECT_LT(list.size(), kKills * kFiles * line.size()) << "no kill came before its run ended";
  const std::size_t page = page_size();
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t whole = 0;  // how much of a line stands at `at`
    while (whole < line.size() && at + whole < list.size() && list[at + whole] == line[whole]) {
      ++whole;
    }
    if (whole < line.size()) {
      ASSERT_GT(whole, 0u) << "unknown bytes at " << at << ": " << escaped(list.substr(at, 200));
      ASSERT_EQ((at + whole) % page, 0u) << "a line cut off inside a page, at " << at + whole
                                         << ": " << escaped(list.substr(at, line.size()));
    }
    at += whole;
  }
}

TEST(Stress, RunKilledWhileOpeningAShortcutHasWrittenEveryLineBefore) {
  // The kill comes while the run waits in open(), between two writes: it
  // shows that no line waits in a buffer of the run's own, not that lines are
  // whole (see RunKilledWhileWritingCutsALineOnlyWhereTheSystemDoes).
  if (tool().windows()) GTEST_SKIP() << kLinuxOnly << "a FIFO holds the run";
#ifndef _WIN32
  ScratchDir dir;
  write_file(dir / "a.url", shortcut("https://example.com/"));
  write_file(dir / "b.url", shortcut("https://example.com/"));
  // Opening a FIFO for reading waits for a writer: the run stops there, after
  // its first two lines, until it is killed.
  ASSERT_EQ(mkfifo((dir / "held.url").c_str(), 0666), 0);
  int pid = start_tool(dir.path(), arguments({"a.url", "b.url", "held.url", "a.url"}));
  ASSERT_GT(pid, 0);
  const std::string two_lines = "a,https://example.com/\r\nb,https://example.com/\r\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_file(dir / "out.txt") != two_lines && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_tool(pid);
  wait_tool(pid);
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(two_lines));

  Outcome next = run_tool(dir.path(), arguments({"b.url"}));
  EXPECT_TRUE(next.finished);
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(two_lines + "b,https://example.com/\r\n"));
#endif
}

}  // namespace
