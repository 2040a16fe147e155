// Names past Windows's legacy path limit: linklist.exe under Wine, run in a
// work folder so deep that every name's full path, and out.txt's, reaches
// the length from which the tool opens files by their full path in the
// \\?\ form. Wine enforces no path limit, so these runs cannot show that
// the form is needed; they show that it keeps each name's meaning: the
// normalising the plain form gets ("/" to "\", "." and "..", a trailing dot
// or space) is done before the prefix goes on, a path on a share takes the
// share's long form, and a name already in a device form is left as it is.
// The entry name is formed from the argument as given, whatever path opened
// the file. What Wine cannot show, the path itself, is checked at the seam:
// the helper (tests/windows/helper.cpp) drives the step that forms it, name
// and current folder in, path out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

// A file the name could be mistaken for: its address shows if it was read.
const std::string kTwin = shortcut("http://twin/");

// The work folder's length as a drive path: past 240, so that even
// "\out.txt" takes the full path to 248 units, where the \\?\ form begins,
// and still short of 260 units, so that a full path of 260 units fits a
// file name in it.
constexpr std::size_t kWorkLength = 244;

// A folder in `scratch` whose drive path is exactly `units` long, in folders
// of 1 to 99 characters, the last of them named `last`; none if the scratch
// folder is too deep already.
std::optional<fs::path> deep_folder(const ScratchDir& scratch, std::size_t units,
                                    const std::string& last) {
  fs::path folder = scratch.path();
  std::size_t length = drive_path(folder).size();
  if (length + 2 + 1 + last.size() > units) return std::nullopt;
  // What the folders before `last` take, each with the "\" in front of it:
  // 2 to 100 units a folder. One that leaves a single unit is made a unit
  // shorter, so that the next is not empty.
  std::size_t rest = units - length - 1 - last.size();
  while (rest > 100) {
    std::size_t part = rest - 100 >= 2 ? 100 : 99;
    folder /= std::string(part - 1, 'w');
    rest -= part;
  }
  folder /= std::string(rest - 1, 'w');
  folder /= last;
  fs::create_directories(folder);
  return folder;
}

std::string too_deep(const ScratchDir& scratch, std::size_t units) {
  return "the temporary folder " + drive_path(scratch.path()) + " is too deep for a folder of " +
         std::to_string(units) + " units";
}

struct PathCase {
  const char* title;
  // Files made in the work folder, "/" between folders. In a name or an
  // argument "{pad}" is as many "p" as make the argument `full_length`
  // units long, "{work}" is the work folder as a drive path, "{share}" the
  // same folder on a share, \\SERVER\SHARE\..., and "{unc}" that path's long
  // form, \\?\UNC\SERVER\SHARE\...; "{work/}" and "{share/}" are those
  // paths with forward slashes.
  std::vector<std::pair<std::string, std::string>> files;
  std::string arg;
  std::string expected;  // out.txt afterwards
  std::size_t full_length = 0;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.title; }

std::string forward_slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// A share on Wine, which looks for \\SERVER\SHARE in the prefix's
// dosdevices/unc/SERVER/SHARE: the work folder as \\SERVER\share while it
// lives. Each test has a server of its own, named after its scratch folder.
class WineShare {
 public:
  WineShare(const fs::path& folder, const std::string& server)
      : server_(fs::path(tool().wineprefix) / "dosdevices" / "unc" / server) {
    fs::create_directories(server_);
    fs::create_directory_symlink(folder, server_ / "share");
  }
  ~WineShare() {
    std::error_code ignored;
    fs::remove_all(server_, ignored);
  }
  WineShare(const WineShare&) = delete;
  WineShare& operator=(const WineShare&) = delete;

 private:
  fs::path server_;
};

const std::string kUrl = "http://deep/";
const std::string kLine = "target," + kUrl + "\r\n";

const std::vector<PathCase> kPathCases = {
    // ---- relative names, which the tool makes full paths of.
    {"plain_name", {{"target.url", shortcut(kUrl)}}, "target.url", kLine},
    {"forward_slashes_between_folders",
     {{"sub/in/target.url", shortcut(kUrl)}},
     "sub/in/target.url",
     "sub/in/target," + kUrl + "\r\n"},
    {"dot_and_dot_dot_components",
     {{"sub/target.url", shortcut(kUrl)}, {"other/target.url", kTwin}},
     ".\\other\\..\\sub\\.\\target.url",
     kLine},
    {"dot_dot_with_forward_slashes",
     {{"sub/target.url", shortcut(kUrl)}, {"other/target.url", kTwin}},
     "other/../sub/./target.url",
     "other/../sub/./target," + kUrl + "\r\n"},
    {"dot_dot_past_the_work_folder_and_back",
     {{"target.url", shortcut(kUrl)}},
     "..\\work\\target.url",
     kLine},
    // The plain form drops a trailing dot or space, so these open target.url,
    // never a file whose name keeps them; the entry name is cut at the last
    // dot of the argument as given.
    {"trailing_dot",
     {{"target.url", shortcut(kUrl)}, {"target.url.", kTwin}},
     "target.url.",
     "target.url," + kUrl + "\r\n"},
    {"trailing_space",
     {{"target.url", shortcut(kUrl)}, {"target.url ", kTwin}},
     "target.url ",
     kLine},

    // ---- full paths as Explorer passes a dropped shortcut, up to the
    // longest argument the tool takes. Where the \\?\ form begins is the
    // seam's own table below.
    {"full_path_of_260_units",
     {{"{pad}.url", shortcut(kUrl)}},
     "{work}\\{pad}.url",
     "{pad}," + kUrl + "\r\n",
     260},
    {"full_path_of_260_units_without_an_extension",
     {{"{pad}", shortcut(kUrl)}},
     "{work}\\{pad}",
     "{pad}," + kUrl + "\r\n",
     260},
    {"full_path_of_260_units_with_forward_slashes",
     {{"sub/{pad}.url", shortcut(kUrl)}},
     "{work/}/sub/{pad}.url",
     "{work/}/sub/{pad}," + kUrl + "\r\n",
     260},
    {"full_path_through_dot_dot",
     {{"s/{pad}.url", shortcut(kUrl)}, {"o/{pad}.url", kTwin}},
     "{work}\\o\\..\\s\\.\\{pad}.url",
     "{pad}," + kUrl + "\r\n",
     260},
    {"full_path_with_a_trailing_dot",
     {{"{pad}.url", shortcut(kUrl)}, {"{pad}.url.", kTwin}},
     "{work}\\{pad}.url.",
     "{pad}.url," + kUrl + "\r\n",
     260},

    // ---- paths on a share, whose long form is \\?\UNC\SERVER\SHARE: from
    // the Linux side a share Wine's prefix gives, and natively the share of
    // the temporary folder that LINKLIST_TEST_SHARE names.
    {"share_path_short_of_the_limit",
     {{"target.url", shortcut(kUrl)}},
     "{share}\\target.url",
     kLine},
    {"share_path_of_260_units",
     {{"{pad}.url", shortcut(kUrl)}},
     "{share}\\{pad}.url",
     "{pad}," + kUrl + "\r\n",
     260},
    {"share_path_with_forward_slashes",
     {{"sub/{pad}.url", shortcut(kUrl)}},
     "{share/}/sub/{pad}.url",
     "{share/}/sub/{pad}," + kUrl + "\r\n",
     260},
    {"share_path_through_dot_dot",
     {{"s/{pad}.url", shortcut(kUrl)}, {"o/{pad}.url", kTwin}},
     "{share}\\o\\..\\s\\{pad}.url",
     "{pad}," + kUrl + "\r\n",
     260},
    {"share_path_in_the_long_form",
     {{"{pad}.url", shortcut(kUrl)}},
     "{unc}\\{pad}.url",
     "{pad}," + kUrl + "\r\n",
     260},

    // ---- names in the long form and the NT form, which are used as they
    // are, and in the device namespace, which takes the long form past the
    // limit.
    {"name_in_the_long_form", {{"target.url", shortcut(kUrl)}}, "\\\\?\\{work}\\target.url", kLine},
    {"name_in_the_long_form_of_260_units",
     {{"{pad}.url", shortcut(kUrl)}},
     "\\\\?\\{work}\\{pad}.url",
     "{pad}," + kUrl + "\r\n",
     260},
    {"name_in_the_nt_form_of_260_units",
     {{"{pad}.url", shortcut(kUrl)}},
     "\\??\\{work}\\{pad}.url",
     "{pad}," + kUrl + "\r\n",
     260},
    {"name_in_the_device_form",
     {{"target.url", shortcut(kUrl)}},
     "\\\\.\\{work}\\target.url",
     kLine},
    {"name_in_the_device_form_through_dot_dot",
     {{"{pad}.url", shortcut(kUrl)}, {"s/{pad}.url", kTwin}},
     "\\\\.\\{work}\\s\\..\\{pad}.url",
     "{pad}," + kUrl + "\r\n",
     260},
};

class LongPaths : public testing::TestWithParam<PathCase> {};

TEST_P(LongPaths, OpenTheFileTheyNameAndGiveTheArgumentsEntryName) {
  const PathCase& c = GetParam();
  if (std::string why = why_not_under_wine(); !why.empty()) GTEST_SKIP() << why;
  bool on_share =
      c.arg.find("{share") != std::string::npos || c.arg.find("{unc}") != std::string::npos;
  std::string given_share;
  if (on_share && kNativeWindows) {
    // A Windows program makes no share: it is given one of the temporary
    // folder, where the scratch folders are, or the rows skip.
    const char* given = std::getenv("LINKLIST_TEST_SHARE");
    if (given == nullptr || *given == '\0') {
      if (windows_host().wine) {
        GTEST_SKIP() << kLinuxOnly
                     << "a share, which under Wine the Linux side makes in its prefix, "
                        "unless LINKLIST_TEST_SHARE names one of the temporary folder";
      }
      GTEST_SKIP()
          << "no share of the temporary folder: LINKLIST_TEST_SHARE names none; as an "
             "administrator, share it (New-SmbShare -Name linklist-temp -Path $env:TEMP "
             "-FullAccess Everyone) and set LINKLIST_TEST_SHARE=\\\\localhost\\linklist-temp";
    }
    given_share = given;
    while (!given_share.empty() && (given_share.back() == '\\' || given_share.back() == '/'))
      given_share.pop_back();
  }
  ScratchDir scratch;
  fs::path work;
  std::string dos_share;
  std::optional<WineShare> share;
  if (!given_share.empty()) {
    // Natively the work folder is on the given share as the share plus its
    // path in the temporary folder: a folder of the scratch folder, so that
    // its path there is short, as the Linux side's share below is, and each
    // argument reaches its length by its {pad} (the work folder's depth
    // matters only to the rows off a share).
    work = scratch.path() / "work";
    fs::create_directory(work);
    dos_share = given_share + "\\" +
                work.lexically_relative(scratch.path().parent_path()).make_preferred().u8string();
    ASSERT_TRUE(fs::is_directory(fs::u8path(dos_share)))
        << "LINKLIST_TEST_SHARE=" << given_share << " is no share of the temporary folder "
        << drive_path(scratch.path().parent_path()) << ": the work folder is not at " << dos_share;
  } else {
    std::optional<fs::path> deep = deep_folder(scratch, kWorkLength, "work");
    if (!deep) GTEST_SKIP() << too_deep(scratch, kWorkLength);
    work = *deep;
    ASSERT_EQ(drive_path(work).size(), kWorkLength);
    // From the Linux side the work folder is a share of its own, which it
    // puts in the prefix: \\SERVER\share, on a server named after the
    // scratch folder.
    std::string server = scratch.path().filename().string();
    for (char& ch : server) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    dos_share = "\\\\" + server + "\\share";
    if (on_share) {
      if (tool().wineprefix.empty()) GTEST_SKIP() << "no Wine prefix to put a share in";
      share.emplace(work, server);
    }
  }
  const std::string dos_work = drive_path(work);
  const std::string unc = "\\\\?\\UNC\\" + dos_share.substr(2);
  Markers markers = {{"{work}", dos_work},   {"{work/}", forward_slashes(dos_work)},
                     {"{share}", dos_share}, {"{share/}", forward_slashes(dos_share)},
                     {"{unc}", unc},         {"{pad}", ""}};

  if (c.full_length != 0) {
    std::size_t without_pad = expanded(c.arg, markers).size();
    ASSERT_LT(without_pad, c.full_length);
    markers.back().second = std::string(c.full_length - without_pad, 'p');
  }
  for (const auto& [name, bytes] : c.files) write_file(work / expanded(name, markers), bytes);
  std::string arg = expanded(c.arg, markers);
  if (c.full_length != 0) {
    ASSERT_EQ(arg.size(), c.full_length);
  }

  expect_silent_success(run_tool(work, arguments({arg})));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fs::is_regular_file(work / "out.txt")) << "out.txt was not created in " << dos_work;
  EXPECT_EQ(escaped(read_file(work / "out.txt")), escaped(expanded(c.expected, markers)));
}

INSTANTIATE_TEST_SUITE_P(DeepWorkFolder, LongPaths, testing::ValuesIn(kPathCases),
                         title_of<PathCase>);

// out.txt in the deep folder, added to where it is already there: the
// \\?\ form opens the same file to append, never a fresh one.
TEST(LongPaths, AppendToAnExistingListInTheDeepFolder) {
  if (std::string why = why_not_under_wine(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir scratch;
  std::optional<fs::path> deep = deep_folder(scratch, kWorkLength, "list");
  if (!deep) GTEST_SKIP() << too_deep(scratch, kWorkLength);
  const fs::path& work = *deep;
  write_file(work / "out.txt", "before,http://before/\r\n");
  write_file(work / "a.url", shortcut("http://a/"));
  expect_silent_success(run_tool(work, arguments({"a.url"})));
  if (HasFatalFailure()) return;
  EXPECT_EQ(escaped(read_file(work / "out.txt")),
            escaped("before,http://before/\r\na,http://a/\r\n"));
}

// Every entry under `folder`, its path relative to it, one a line, sorted.
std::string entries_under(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string& name : names) listed += name + "\n";
  return listed;
}

// A run leaves its folder as it found it, out.txt aside: a name that names
// no file is opened as OPEN_EXISTING, which creates nothing (CreateFileW),
// whatever form it opens by. Names of no file, in a short work folder,
// where each opens by its plain form, and in the deep one, where each opens
// by its full path in the \\?\ form: a plain name, one with a trailing
// space and one with a trailing dot (which the plain form drops), a
// reserved device name with an extension (opened as a file), one in a
// folder that is not there, and a full path of 300 units. Wine creates the
// file that an open for reading which may create would make (measured: an
// empty missing.url, typo .url).
TEST(NamesOfNoFile, LeaveTheFolderAsItWas) {
  if (std::string why = why_not_under_wine(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir scratch;
  std::optional<fs::path> deep = deep_folder(scratch, kWorkLength, "deep");
  if (!deep) GTEST_SKIP() << too_deep(scratch, kWorkLength);
  fs::path shallow = scratch / "shallow";
  fs::create_directories(shallow);
  for (const fs::path& work : {shallow, *deep}) {
    SCOPED_TRACE(drive_path(work));
    write_file(work / "a.url", shortcut("http://a/"));
    std::string dos_work = drive_path(work);
    std::string full = dos_work + "\\" + std::string(300 - dos_work.size() - 5, 'p') + ".url";
    ASSERT_EQ(full.size(), 300u);
    std::string before = entries_under(work);
    expect_silent_success(
        run_tool(work, arguments({"missing.url", "typo .url", "trailing.url ", "dot.url.",
                                  "aux.url", "gone\\x.url", full, "a.url"})));
    if (HasFatalFailure()) return;
    EXPECT_EQ(escaped(read_file(work / "out.txt")), escaped("a,http://a/\r\n"));
    fs::remove(work / "out.txt");
    EXPECT_EQ(entries_under(work), before);
  }
}

// ---- the path each name opens by ---------------------------------------------------

// The helper run under Wine with UTF-8 as the locale's character set, in which
// Wine passes names outside ASCII (COM¹) to and from the Windows program as
// they are; under the C locale it would strip their high bits.
const char* const kUtf8Locale = "C.UTF-8";

const std::vector<std::string> kInUtf8 = {std::string("LANG=") + kUtf8Locale,
                                          std::string("LC_ALL=") + kUtf8Locale};

// Why a row whose names are not all ASCII cannot run here, if it cannot.
std::optional<std::string> no_utf8_locale(const std::vector<std::string>& texts) {
  bool ascii = true;
  for (const std::string& text : texts) {
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii || has_locale(kUtf8Locale)) return std::nullopt;
  return std::string("the locale ") + kUtf8Locale +
         " is missing: Wine would strip the high bit of every byte of a name outside ASCII";
}

// Wine enforces no path limit and opens a name in any form, so the runs
// above pass whatever path opens the file: a build that never added the
// \\?\ prefix would pass them. The seam's step that forms the path is driven here
// directly, through the helper, in a current folder of a given length: each
// name in, the path that opens it out. That Windows needs that path rests on
// its documentation (Maximum Path Length Limitation; Naming Files, Paths,
// and Namespaces), as platform_windows.cpp says.
struct OpenCase {
  const char* title;
  std::size_t folder_units;  // the current folder's length as a drive path
  // "{cwd}" is the current folder as a drive path; "{long}" a folder name of
  // 240 units, so that a name that holds it reaches the limit in any folder.
  std::string name;
  std::string expected;  // the path that opens it
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.title; }

// A short current folder, and one whose files' full paths are all past 248 units.
constexpr std::size_t kShort = 100;
constexpr std::size_t kDeep = 250;

const std::vector<OpenCase> kOpenCases = {
    // ---- the legacy limit: from a full path of 248 units on, the \\?\ form.
    // In a folder of 241 units x.url is a full path of 247.
    {"relative_name_of_247_units", 241, "x.url", "x.url"},
    {"relative_name_of_248_units", 242, "x.url", R"(\\?\{cwd}\x.url)"},
    {"full_path_of_247_units", 241, R"({cwd}\x.url)", R"({cwd}\x.url)"},
    {"full_path_of_248_units", 242, R"({cwd}\x.url)", R"(\\?\{cwd}\x.url)"},
    {"long_name_in_a_short_folder", kShort, R"({long}\x.url)", R"(\\?\{cwd}\{long}\x.url)"},

    // ---- what the plain form gets and the \\?\ form skips, done first.
    {"forward_slashes", kDeep, "sub/in/x.url", R"(\\?\{cwd}\sub\in\x.url)"},
    {"dot_and_dot_dot", kDeep, R"(.\other\..\sub\.\x.url)", R"(\\?\{cwd}\sub\x.url)"},
    {"dot_dot_past_the_current_folder", kDeep, R"(..\cwd\x.url)", R"(\\?\{cwd}\x.url)"},
    {"trailing_dot", kDeep, "x.url.", R"(\\?\{cwd}\x.url)"},
    {"trailing_space", kDeep, "x.url ", R"(\\?\{cwd}\x.url)"},
    {"trailing_dots_and_spaces", kDeep, "x.url . .", R"(\\?\{cwd}\x.url)"},

    // ---- names relative to a drive or to its root.
    {"drive_relative_on_the_current_drive", kDeep, "{drive}x.url", R"(\\?\{cwd}\x.url)"},
    {"drive_relative_on_another_drive", kShort, "{other}x.url", "{other}x.url"},
    {"drive_relative_on_another_drive_past_the_limit", kShort, R"({other}{long}\x.url)",
     R"(\\?\{other}\{long}\x.url)"},
    {"root_relative", kDeep, R"(\x.url)", R"(\x.url)"},
    {"root_relative_past_the_limit", kShort, R"(\{long}\x.url)", R"(\\?\{drive}\{long}\x.url)"},

    // ---- shares, whose long form is \\?\UNC\SERVER\SHARE.
    {"share_short_of_the_limit", kShort, R"(\\server\share\x.url)", R"(\\server\share\x.url)"},
    {"share_past_the_limit", kShort, R"(\\server\share\{long}\x.url)",
     R"(\\?\UNC\server\share\{long}\x.url)"},
    {"share_with_forward_slashes_and_dot_dot", kShort, "//server/share/sub/../{long}/x.url",
     R"(\\?\UNC\server\share\{long}\x.url)"},

    // ---- the long form is used as it is, even where it would be normalised.
    {"long_form", kShort, R"(\\?\{cwd}\x.url)", R"(\\?\{cwd}\x.url)"},
    {"long_form_past_the_limit", kShort, R"(\\?\{cwd}\{long}\..\x.url.)",
     R"(\\?\{cwd}\{long}\..\x.url.)"},
    // The NT form, which CreateFileW takes as the object manager's path.
    {"nt_form", kShort, R"(\??\{cwd}\x.url)", R"(\??\{cwd}\x.url)"},
    {"nt_form_past_the_limit", kShort, R"(\??\{cwd}\{long}\{long}\..\x.url.)",
     R"(\??\{cwd}\{long}\{long}\..\x.url.)"},

    // ---- the device namespace \\.\ is normalised as the plain form is, and
    // past the limit takes the long form, which names the same object.
    {"device_namespace", kShort, R"(\\.\{cwd}\sub\..\x.url)", R"(\\.\{cwd}\sub\..\x.url)"},
    {"device_namespace_past_the_limit", kShort, R"(\\.\{cwd}\{long}\sub\..\x.url.)",
     R"(\\?\{cwd}\{long}\x.url)"},
    {"device_namespace_with_forward_slashes_past_the_limit", kShort, "//./{cwd}/{long}/x.url",
     R"(\\?\{cwd}\{long}\x.url)"},

    // ---- the long form and the device namespace written with forward
    // slashes. Only a name that starts exactly with \\?\ skips the
    // normalising (File path formats on Windows systems: "Unless the path
    // starts exactly with \\?\ (note the use of the canonical backslash), it
    // is normalized"): //?/, like //./, is normalised as the plain form is,
    // and is used as typed short of the limit. Past it GetFullPathNameW gives
    // its full path with every separator "\" (the same page's "Canonicalize
    // separators"; measured under Wine too), which is in the long form
    // already and opens as it is, not as the share \\?\UNC\?\.
    {"long_form_with_forward_slashes", kShort, "//?/{cwd}/sub/../x.url", "//?/{cwd}/sub/../x.url"},
    {"long_form_with_forward_slashes_past_the_limit", kShort, "//?/{cwd}/{long}/sub/../x.url.",
     R"(\\?\{cwd}\{long}\x.url)"},
    {"device_namespace_with_forward_slashes", kShort, "//./{cwd}/sub/../x.url",
     "//./{cwd}/sub/../x.url"},

    // ---- a reserved device name with an extension is the file, in the
    // \\?\ form whatever its length: the plain form would be the device.
    {"reserved_name_with_an_extension", kShort, "aux.url", R"(\\?\{cwd}\aux.url)"},
    {"reserved_name_in_capitals", kShort, "NUL.url", R"(\\?\{cwd}\NUL.url)"},
    {"reserved_name_con", kShort, "con.url", R"(\\?\{cwd}\con.url)"},
    {"reserved_name_with_a_digit", kShort, "com1.url", R"(\\?\{cwd}\com1.url)"},
    {"reserved_name_with_two_extensions", kShort, "nul.tar.gz", R"(\\?\{cwd}\nul.tar.gz)"},
    {"reserved_name_and_a_space_before_the_extension", kShort, "aux .url", R"(\\?\{cwd}\aux .url)"},
    {"reserved_name_with_a_trailing_dot_and_space", kShort, "lpt1.url. ", R"(\\?\{cwd}\lpt1.url)"},
    {"reserved_name_in_a_folder", kShort, "sub/aux.url", R"(\\?\{cwd}\sub\aux.url)"},
    {"reserved_name_after_dot_dot", kShort, R"(sub\..\con.url)", R"(\\?\{cwd}\con.url)"},
    {"reserved_name_in_a_full_path", kShort, R"({cwd}\nul.url)", R"(\\?\{cwd}\nul.url)"},
    {"reserved_name_drive_relative", kShort, "{other}aux.url", R"(\\?\{other}\aux.url)"},
    {"reserved_name_root_relative", kShort, R"(\aux.url)", R"(\\?\{drive}\aux.url)"},
    {"reserved_name_past_the_limit", kDeep, "aux.url", R"(\\?\{cwd}\aux.url)"},
    // Naming Files, Paths, and Namespaces lists COM0, LPT0 and COM or LPT with
    // a superscript digit (¹ ² ³) among the reserved names too. Which names
    // are devices the seam leaves to GetFullPathNameW: Wine's takes only the
    // digits 1 to 9 for them, so these are plain files here, opened by the
    // name; where a Windows gives \\.\COM0 for com0.url, the seam gives its
    // \\?\ form, as for aux.url above, and the name alone as typed.
    {"com0_with_an_extension_is_no_device_here", kShort, "com0.url", "com0.url"},
    {"lpt0_alone_is_no_device_here", kShort, "LPT0", "LPT0"},
    {"superscript_digit_with_an_extension_is_no_device_here", kShort, u8"COM¹.url", u8"COM¹.url"},
    {"superscript_digit_alone_is_no_device_here", kShort, u8"lpt³", u8"lpt³"},
    // The console's input and output, which RtlIsDosDeviceName_U's page
    // names among the device names.
    {"console_input_with_an_extension", kShort, "conin$.url", R"(\\?\{cwd}\conin$.url)"},
    {"console_output_with_an_extension_in_a_folder", kShort, "sub/CONOUT$.txt",
     R"(\\?\{cwd}\sub\CONOUT$.txt)"},

    // ---- the device name alone is the device on every Windows, used as typed.
    {"device_name_alone", kShort, "CON", "CON"},
    {"device_name_alone_in_lower_case", kShort, "nul", "nul"},
    {"device_name_with_trailing_dots_and_spaces", kShort, "com1 . ", "com1 . "},
    {"device_name_alone_in_a_folder", kShort, R"(sub\nul)", R"(sub\nul)"},
    {"device_name_in_the_device_namespace", kShort, R"(\\.\aux.url)", R"(\\.\aux.url)"},
    {"console_input_alone", kShort, "conin$", "conin$"},
    {"console_output_alone_with_a_space_and_a_dot", kShort, "CONOUT$ .", "CONOUT$ ."},

    // ---- a trailing colon leaves a device name alone (RtlIsDosDeviceName_U:
    // "Trailing colon is ignored if present"), with dots and spaces before or
    // after it; text after the colon, a second colon or an extension before
    // it make the name a stream of the file (MS-FSCC's Pathname), which
    // takes the \\?\ form: com1.url: then names nothing.
    {"device_name_with_a_colon", kShort, "COM1:", "COM1:"},
    {"device_name_in_lower_case_with_a_colon", kShort, "aux:", "aux:"},
    {"nul_with_a_colon", kShort, "nul:", "nul:"},
    {"device_name_with_a_space_and_a_dot_before_the_colon", kShort, "com1 .:", "com1 .:"},
    {"device_name_with_a_dot_and_a_space_after_the_colon", kShort, "CON:. ", "CON:. "},
    {"device_name_with_a_colon_in_a_folder", kShort, R"(sub\nul:)", R"(sub\nul:)"},
    {"device_name_with_a_colon_in_a_full_path", kShort, R"({cwd}\COM1:)", R"({cwd}\COM1:)"},
    {"device_name_with_a_colon_drive_relative", kShort, "{other}aux:", "{other}aux:"},
    {"device_name_with_a_colon_in_the_device_namespace", kShort, R"(\\.\COM1:)", R"(\\.\COM1:)"},
    {"console_input_with_a_colon", kShort, "CONIN$:", "CONIN$:"},
    {"reserved_name_with_an_extension_and_a_colon", kShort, "com1.url:", R"(\\?\{cwd}\com1.url:)"},
    {"device_name_with_two_colons", kShort, "nul::", R"(\\?\{cwd}\nul::)"},
    {"device_name_and_a_stream", kShort, "nul:x", R"(\\?\{cwd}\nul:x)"},
};

class PathToOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(PathToOpen, IsTheFileItsNameNames) {
  const OpenCase& c = GetParam();
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  if (auto reason = no_utf8_locale({c.name})) GTEST_SKIP() << *reason;
  ScratchDir scratch;
  std::optional<fs::path> folder = deep_folder(scratch, c.folder_units, "cwd");
  if (!folder) GTEST_SKIP() << too_deep(scratch, c.folder_units);
  // The folder's drive, and another: under Wine from Linux Z: and C:.
  const std::string drive = drive_path(*folder).substr(0, 2);
  const std::string other = drive == "C:" ? "D:" : "C:";
  Markers markers = {{"{cwd}", drive_path(*folder)},
                     {"{long}", std::string(240, 'l')},
                     {"{drive}", drive},
                     {"{other}", other}};
  std::string name = expanded(c.name, markers);
  EXPECT_EQ(printed_by_helper(*folder, {"path-to-open", drive_path(*folder), name}, kInUtf8),
            expanded(c.expected, markers) + "\n");
}

INSTANTIATE_TEST_SUITE_P(FromTheSeam, PathToOpen, testing::ValuesIn(kOpenCases),
                         title_of<OpenCase>);

// Under Wine GetFullPathNameW gives a device in the case it was typed in,
// and always the start of the last component, so the table above passes
// whether the device name alone is told by its text or by its length alone,
// and whatever the case. The step is driven here with devices as Windows
// might give them: only the same text, in any case, is the device name
// alone, whatever dots, spaces and single colon follow it.
struct AloneCase {
  const char* title;
  std::string last;    // the name's last component
  std::string device;  // what GetFullPathNameW gave after \\.\ for it
  std::string expected;
};

void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.title; }

const std::vector<AloneCase> kAloneCases = {
    {"the_same_text", "COM1", "COM1", "yes"},
    {"the_device_given_in_capitals", "com1", "COM1", "yes"},
    {"a_colon_dots_and_spaces_after_it", "aux . : .", "AUX", "yes"},
    {"a_device_given_with_its_colon", "COM1:", "COM1:", "yes"},
    {"another_name_of_the_same_length", "COM2", "COM1", "no"},
    {"an_extension", "aux.url", "AUX", "no"},
    {"an_extension_before_the_colon", "com1.url:", "COM1", "no"},
    // The other reserved names, as a Windows that takes them for devices
    // would give them: a superscript digit is compared as itself, never as
    // the digit it looks like.
    {"com0_with_dots_and_spaces", "com0 . ", "COM0", "yes"},
    {"a_superscript_digit", u8"COM¹", u8"COM¹", "yes"},
    {"a_superscript_digit_in_lower_case", u8"lpt²", u8"LPT²", "yes"},
    {"a_superscript_is_not_its_digit", u8"COM¹", "COM1", "no"},
    {"a_superscript_digit_and_an_extension", u8"COM³.url", u8"COM³", "no"},
};

class DeviceAlone : public testing::TestWithParam<AloneCase> {};

TEST_P(DeviceAlone, IsTheSameNameWhateverFollows) {
  const AloneCase& c = GetParam();
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  if (auto reason = no_utf8_locale({c.last, c.device})) GTEST_SKIP() << *reason;
  ScratchDir scratch;
  EXPECT_EQ(printed_by_helper(scratch.path(), {"device-alone", c.last, c.device}, kInUtf8),
            c.expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(FromTheSeam, DeviceAlone, testing::ValuesIn(kAloneCases),
                         title_of<AloneCase>);

// ---- reserved device names ------------------------------------------------------

// Windows 7 to 10 take CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, and
// CONIN$ and CONOUT$, for the device in any folder, with an extension or
// without; Wine does the same, and there AUX and COM1 are serial ports whose
// read never ends, NUL gives nothing and CON and CONIN$ are the console. A
// file of such a name opens as the file here, as on Windows 11. Each name's
// twin, named as the device alone or as the name without what the plain form
// drops, is read by a wrong path; the plain name a.url after each shows that
// the run went on.
struct DeviceCase {
  const char* title;
  std::vector<std::pair<std::string, std::string>> files;  // "/" between folders
  std::string arg;       // "{dir}" is the run's folder as a drive path
  std::string expected;  // out.txt afterwards, before a.url's line
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.title; }

const std::vector<DeviceCase> kDeviceCases = {
    {"aux_with_an_extension",
     {{"aux.url", shortcut("http://aux/")}, {"aux", kTwin}},
     "aux.url",
     "aux,http://aux/\r\n"},
    {"nul_with_an_extension",
     {{"nul.url", shortcut("http://nul/")}, {"nul", kTwin}},
     "nul.url",
     "nul,http://nul/\r\n"},
    {"con_with_an_extension",
     {{"con.url", shortcut("http://con/")}, {"con", kTwin}},
     "con.url",
     "con,http://con/\r\n"},
    {"com1_with_an_extension",
     {{"COM1.url", shortcut("http://com1/")}, {"COM1", kTwin}},
     "COM1.url",
     "COM1,http://com1/\r\n"},
    {"conin_with_an_extension",
     {{"conin$.url", shortcut("http://conin/")}, {"conin$", kTwin}},
     "conin$.url",
     "conin$,http://conin/\r\n"},
    {"conout_with_an_extension",
     {{"CONOUT$.url", shortcut("http://conout/")}, {"CONOUT$", kTwin}},
     "CONOUT$.url",
     "CONOUT$,http://conout/\r\n"},
    {"lpt1_with_another_extension",
     {{"lpt1.txt", shortcut("http://lpt1/")}, {"lpt1", kTwin}},
     "lpt1.txt",
     "lpt1,http://lpt1/\r\n"},
    {"a_space_before_the_extension",
     {{"aux .url", shortcut("http://aux-space/")}, {"aux.url", kTwin}, {"aux", kTwin}},
     "aux .url",
     "aux ,http://aux-space/\r\n"},
    {"a_trailing_dot",
     {{"nul.url", shortcut("http://nul/")}, {"nul.url.", kTwin}, {"nul", kTwin}},
     "nul.url.",
     "nul.url,http://nul/\r\n"},
    {"in_a_folder",
     {{"sub/con.url", shortcut("http://con/")}, {"con.url", kTwin}, {"sub/con", kTwin}},
     "sub\\con.url",
     "con,http://con/\r\n"},
    {"full_path",
     {{"aux.url", shortcut("http://aux/")}, {"aux", kTwin}},
     "{dir}\\aux.url",
     "aux,http://aux/\r\n"},
    {"full_path_in_a_folder",
     {{"sub/nul.url", shortcut("http://nul/")}, {"sub/nul", kTwin}},
     "{dir}\\sub\\nul.url",
     "nul,http://nul/\r\n"},
    // The device name alone is the device, whose read gives nothing: never
    // the file of that name.
    {"device_name_alone", {{"nul", kTwin}}, "nul", ""},
    // And so with a trailing colon: never the file nul, nor the file "nul:",
    // which the \\?\ form of the name opens under Wine (no Windows file
    // system holds such a name). An extension before the colon makes the
    // name a stream with an empty name, which names nothing. COM1: and aux:
    // are serial ports here, whose read never ends: the seam's table shows
    // that they are opened as typed.
    {"device_name_with_a_colon", {{"nul", kTwin}, {"nul:", kTwin}}, "nul:", ""},
    {"reserved_name_with_an_extension_and_a_colon",
     {{"com1.url", kTwin}, {"com1", kTwin}},
     "com1.url:",
     ""},
};

class ReservedNames : public testing::TestWithParam<DeviceCase> {};

TEST_P(ReservedNames, OpenTheirFilesAndTheRunGoesOn) {
  const DeviceCase& c = GetParam();
  if (std::string why = why_not_under_wine(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
  write_file(dir / "a.url", shortcut("http://a/"));
  std::string arg = expanded(c.arg, {{"{dir}", drive_path(dir.path())}});
  expect_silent_success(run_tool(dir.path(), arguments({arg, "a.url"})));
  if (HasFatalFailure()) return;
  EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(c.expected + "a,http://a/\r\n"));
}

INSTANTIATE_TEST_SUITE_P(AsArguments, ReservedNames, testing::ValuesIn(kDeviceCases),
                         title_of<DeviceCase>);

}  // namespace
