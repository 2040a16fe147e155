// End-to-end tests of the failure paths and of hostile input: whatever goes
// wrong, a run is silent, exits 0, ends promptly and loses nothing already
// in the list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace {

const std::string kShortcut = "[InternetShortcut]\r\nURL=https://example.com/\r\n";
const std::string kLine = "a,https://example.com/\r\n";

// ---- the list cannot be written ---------------------------------------------
TEST(ListFailure, ListThatIsAFolderDropsEveryLine) {
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
  fs::create_directory(dir / "out.txt");
  expect_silent_success(run_tool(dir.path(), arguments({"a.url", "a.url"})));
  EXPECT_TRUE(fs::is_empty(dir / "out.txt"));
}

TEST(ListFailure, DiskFullDropsTheLinesSilently) {
  // Wine opens the link's target like any file, so this runs there too.
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
  fs::create_symlink("/dev/full", dir / "out.txt");
  expect_silent_success(run_tool(dir.path(), arguments({"a.url", "a.url", "a.url"})));
}

TEST(ListFailure, ReadOnlyListIsLeftUnchanged) {
  // Root writes any file whatever its mode, so the run is an unprivileged
  // user's, who owns the list. Under Wine the missing write permission is the
  // read-only attribute.
  if (!can_drop_privileges()) GTEST_SKIP() << why_no_unprivileged_user();
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
  write_file(dir / "out.txt", "old,line\r\n");
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir / "out.txt").c_str(), 65534, 65534), 0);
  }
  fs::permissions(dir / "out.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Invocation invocation = arguments({"a.url"});
  invocation.as_nobody = true;
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped("old,line\r\n"));
}

TEST(ListFailure, ListIsCreatedFirstEvenWhenNothingIsWritten) {
  ScratchDir dir;
  expect_silent_success(run_tool(dir.path(), arguments({"missing.url"})));
  EXPECT_TRUE(fs::is_regular_file(dir / "out.txt"));
  EXPECT_EQ(fs::file_size(dir / "out.txt"), 0u);
}

// ---- shortcuts that cannot be read ------------------------------------------
TEST(ShortcutFailure, UnreadableShortcutGivesNoLineAndTheNextIsHandled) {
  if (!can_drop_privileges()) GTEST_SKIP() << why_no_unprivileged_user();
  ScratchDir dir;
  write_file(dir / "secret.url", kShortcut);
  write_file(dir / "a.url", kShortcut);
  // Root's own file, readable by root alone; or, for another user, by nobody.
  fs::permissions(dir / "secret.url", geteuid() == 0 ? fs::perms::owner_read : fs::perms::none);
  Invocation invocation = arguments({"secret.url", "a.url"});
  invocation.as_nobody = true;
  expect_silent_success(run_tool(dir.path(), invocation));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kLine));
}

TEST(ShortcutFailure, EndlessDeviceReturnsAtOnce) {
  if (tool().windows()) GTEST_SKIP() << "Linux only: /dev/zero";
  ScratchDir dir;
  write_file(dir / "a.url", kShortcut);
  // /dev/zero is one endless word of 0x00 bytes: too long at its 1,000th byte.
  expect_silent_success(run_tool(dir.path(), arguments({"/dev/zero", "a.url"})));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kLine));
}

TEST(ShortcutFailure, HugeFilesCostNoMoreThanSmallOnes) {
  ScratchDir dir;
  const std::uintmax_t gib = std::uintmax_t{1} << 30;
  write_file(dir / "sparse.url", "");
  fs::resize_file(dir / "sparse.url", gib);  // 1 GiB of 0x00, stored as a hole
  write_file(dir / "a.url", kShortcut);
  fs::resize_file(dir / "a.url", gib);                        // a good shortcut, then 1 GiB of 0x00
  write_file(dir / "spaces.url", std::string(1 << 20, ' '));  // a real 1 MiB of whitespace, no word
  // A run that read the files through would take seconds; the bound is generous
  // and only tells a prompt run from one that reads everything.
  expect_silent_success(
      run_tool(dir.path(), arguments({"sparse.url", "a.url", "spaces.url", "a.url"})));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kLine + kLine));
}

TEST(ShortcutFailure, NameTooLongIsNeverOpened) {
  if (tool().windows()) GTEST_SKIP() << "Linux only: a FIFO";
  ScratchDir dir;
  // A FIFO blocks whoever opens it for reading until a writer comes, so a run
  // that opened this 261-byte name would never end.
  std::string name =
      std::string(99, 'd') + "/" + std::string(99, 'd') + "/" + std::string(57, 'n') + ".url";
  ASSERT_EQ(name.size(), 261u);
  fs::create_directories(dir / name.substr(0, 199));
  ASSERT_EQ(mkfifo((dir / name).c_str(), 0666), 0);
  write_file(dir / "a.url", kShortcut);
  expect_silent_success(run_tool(dir.path(), arguments({name, "a.url"}), 10));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(kLine));
}

// ---- standard input ---------------------------------------------------------
TEST(StandardInput, RunEndsOnceTheNameHasEndedThoughInputStaysOpen) {
  ScratchDir dir;
  write_file(dir / "x.url", kShortcut);
  Invocation invocation;
  invocation.typed = "x.url\nmore.url\n";
  invocation.keep_stdin_open = true;
  expect_silent_success(run_tool(dir.path(), invocation, 10));
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped("x.url,https://example.com/\r\n"));
}

}  // namespace
