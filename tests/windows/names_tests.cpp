// Names under Windows: linklist.exe run under Wine in each code page that a
// locale gives it, with names in accents, other scripts, emoji and look-alikes
// of "." and "\", given as arguments and typed on a console.
//
// Wine takes a process's ANSI and OEM code pages from its LANG and LC_ALL, so
// every run is given them, and LOCPATH to the locales built for the tests
// (tests/fixtures/make-locales.sh) where that one is among them; one prefix
// serves every locale (a running wineserver does not fix the code page of
// the processes it serves). Files are made on the Linux side with UTF-8
// names and arguments are passed as UTF-8: under a UTF-8 locale Wine maps
// both to and from UTF-16.
//
// Every expected byte below is written out by hand from the rule: a name's
// ANSI form is its text in the ANSI code page with every character that code
// page cannot hold exactly written as "?", and in UTF-8 under 65001.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

enum CodePage { k1252, k1251, k932, k65001 };

struct Locale {
  const char* name;
  CodePage ansi;  // Wine 8's ANSI code page for it; the OEM one is in the comment
};

const Locale kEnglish{"en_US.UTF-8", k1252};  // OEM 437
const Locale kGerman{"de_DE.UTF-8", k1252};   // OEM 850
const Locale kRussian{"ru_RU.UTF-8", k1251};  // OEM 866
const Locale kJapanese{"ja_JP.UTF-8", k932};  // OEM 932
const Locale kHindi{"hi_IN.UTF-8", k65001};   // OEM 65001
const Locale kLocales[] = {kEnglish, kGerman, kRussian, kJapanese, kHindi};

void PrintTo(const Locale& locale, std::ostream* os) { *os << locale.name; }

// The folder to load the locale from: the tests' own build of it, if there
// is one. Elsewhere the system's generated locales serve, which LOCPATH
// would hide.
std::optional<std::string> locale_path(const Locale& locale) {
  if (tool().locales.empty() || !fs::is_directory(fs::path(tool().locales) / locale.name)) {
    return std::nullopt;
  }
  return tool().locales;
}

// What a run under Wine is given for the locale: LANG and LC_ALL, and LOCPATH
// where the tests' own build of it is.
std::vector<std::string> locale_environment(const Locale& locale) {
  std::vector<std::string> environment = {std::string("LANG=") + locale.name,
                                          std::string("LC_ALL=") + locale.name};
  if (std::optional<std::string> path = locale_path(locale)) {
    environment.push_back("LOCPATH=" + *path);
  }
  return environment;
}

// Why the cases of a locale cannot run here, if they cannot. Where a locale
// is missing, Wine keeps its code page numbers but strips the high bit of
// every byte of a Unix name: no name here would mean what it says.
std::optional<std::string> reason_to_skip(const Locale& locale) {
  if (std::string why = why_not_under_wine(); !why.empty()) return why;
  // The tests' own build of it, or else one the system has generated.
  if (locale_path(locale)) return std::nullopt;
  if (has_locale(locale.name)) return std::nullopt;
  std::string name = locale.name;
  std::string source = "/usr/share/i18n/locales/" + name.substr(0, name.find('.'));
  std::string why;
  if (tool().locales.empty()) {
    why = " is not generated (locale-gen), and no --locales=DIR names a build of it";
  } else if (!fs::exists(source)) {
    why = " cannot be built for the tests: the locales package is missing (no " + source + ")";
  } else {
    why = " was not built into " + tool().locales + " (see the test locales.build)";
  }
  return name + why + ": Wine would strip the high bit of every byte of a non-ASCII file name";
}

// The plain twin of a look-alike name: its address shows if it was read.
const std::string kTwin = shortcut("http://twin/");

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A name's bytes in each code page; no value: the name gives no line there.
struct Spellings {
  std::optional<std::string> cp1252, cp1251, cp932, utf8;
  const std::optional<std::string>& in(CodePage page) const {
    switch (page) {
      case k1252:
        return cp1252;
      case k1251:
        return cp1251;
      case k932:
        return cp932;
      case k65001:
        break;
    }
    return utf8;
  }
};

void write_files(const fs::path& dir,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  // Forward slashes separate folders here; a backslash would be part of the name.
  for (const auto& [name, content] : files) write_file(dir / name, content);
}

std::string read_list(const fs::path& dir) {
  EXPECT_TRUE(fs::is_regular_file(dir / "out.txt")) << "out.txt was not created";
  return read_file(dir / "out.txt");
}

// ---- argument mode ------------------------------------------------------------

struct Line {
  Spellings entry_name;
  std::string url;
};

struct NamesCase {
  const char* title;
  std::vector<std::pair<std::string, std::string>> files;  // UTF-8 names, "/" between folders
  // UTF-8; a leading "{dir}" stands for the scratch folder as a drive path.
  std::vector<std::string> args;
  std::vector<Line> lines;  // out.txt afterwards, in this order
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.title; }

const std::string kDir = "{dir}";

std::string argument_for(const std::string& arg, const fs::path& dir) {
  if (arg.compare(0, kDir.size(), kDir) != 0) return arg;
  return drive_path(dir) + arg.substr(kDir.size());
}

// Names and their spellings. The source is UTF-8, and so is every u8"" literal.
const Spellings kCafe{"Caf\xE9", "Caf?", "Caf?", u8"Café"};
const Spellings kPrivet{"??????", "\xCF\xF0\xE8\xE2\xE5\xF2",
                        "\x84\x50\x84\x82\x84\x79\x84\x72\x84\x75\x84\x84", u8"Привет"};
const Spellings kNihongo{"???", "???", "\x93\xFA\x96\x7B\x8C\xEA", u8"日本語"};
// In cp932 the trail byte of ソ is 0x5C, the backslash's byte.
const Spellings kSoft{"???", "???", "\x83\x5C\x83\x74\x83\x67", u8"ソフト"};
// Wine writes one "?" per UTF-16 unit of a character outside the code page,
// so the emoji, a surrogate pair, becomes "??"; that is taken as given.
const Spellings kTree{"?? Tree", "?? Tree", "?? Tree", u8"🎄 Tree"};
// U+FF0E, a fullwidth full stop: no dot, so the name has no extension.
const Spellings kFullwidthStop{"x?url", "x?url", "x\x81\x44url", u8"x．url"};
// U+FF3C, a fullwidth reverse solidus: no folder separator.
const Spellings kFullwidthSolidus{"a?x", "a?x", "a\x81\x5Fx", u8"a＼x"};
// cp932 has no yen sign of its own; its best fit would be the byte 0x5C.
const Spellings kYen{"a\xA5x", "a?x", "a?x", u8"a¥x"};

// Д is one byte in cp1251 ("?" in cp1252) and two in cp932 and UTF-8: 127 of
// them, a backslash and 5 or 6 ASCII bytes are 260 or 261 bytes in a two-byte
// form, yet only 133 or 134 UTF-16 units and bytes in cp1251.
const std::string kLongFolder = repeated(u8"Д", 64);
const std::string kLong260 = "x" + repeated(u8"Д", 63);
const std::string kLong261 = "xx" + repeated(u8"Д", 63);

const std::vector<NamesCase> kNamesCases = {
    // ---- accents and other scripts: each name gives its line on every code page.
    {"accented_name_beside_its_plain_twin",
     {{u8"Café.url", shortcut("http://acute/")}, {"Cafe.url", kTwin}},
     {u8"Café.url"},
     {{kCafe, "http://acute/"}}},
    {"cyrillic",
     {{u8"Привет.url", shortcut("http://ru/")}},
     {u8"Привет.url"},
     {{kPrivet, "http://ru/"}}},
    {"japanese",
     {{u8"日本語.url", shortcut("http://ja/")}},
     {u8"日本語.url"},
     {{kNihongo, "http://ja/"}}},
    {"double_byte_trail_byte_5c_is_no_backslash",
     {{u8"ソフト.url", shortcut("http://soft/")}},
     {u8"ソフト.url"},
     {{kSoft, "http://soft/"}}},
    // Without an extension the name ends in the trail byte 0x5C: the whole
    // character is the entry name, not the nothing after a "backslash".
    {"last_character_with_trail_byte_5c",
     {{u8"dir/ソ", shortcut("http://so/")}},
     {u8"dir\\ソ"},
     {{{"?", "?", "\x83\x5C", u8"ソ"}, "http://so/"}}},
    {"emoji_and_a_space",
     {{u8"🎄 Tree.url", shortcut("http://tree/")}},
     {u8"🎄 Tree.url"},
     {{kTree, "http://tree/"}}},

    // ---- look-alikes of "." and "\": each opens its own file, never its plain twin.
    {"fullwidth_full_stop_is_no_dot",
     {{u8"x．url", shortcut("http://fullwidth-stop/")}, {"x.url", kTwin}},
     {u8"x．url"},
     {{kFullwidthStop, "http://fullwidth-stop/"}}},
    {"fullwidth_reverse_solidus_is_no_folder",
     {{u8"a＼x.url", shortcut("http://fullwidth-solidus/")}, {"a/x.url", kTwin}},
     {u8"a＼x.url"},
     {{kFullwidthSolidus, "http://fullwidth-solidus/"}}},
    {"yen_sign_is_no_folder",
     {{u8"a¥x.url", shortcut("http://yen/")}, {"a/x.url", kTwin}},
     {u8"a¥x.url"},
     {{kYen, "http://yen/"}}},

    // ---- the 260-byte limit counts the ANSI form of the whole argument.
    {"ansi_form_of_260_bytes_is_taken",
     {{kLongFolder + "/" + kLong260 + ".url", shortcut("http://long260/")}},
     {kLongFolder + "\\" + kLong260 + ".url"},
     {{{"x" + std::string(63, '?'), "x" + std::string(63, '\xC4'), "x" + repeated("\x84\x44", 63),
        kLong260},
       "http://long260/"}}},
    {"ansi_form_of_261_bytes_is_skipped",
     {{kLongFolder + "/" + kLong261 + ".url", shortcut("http://long261/")},
      {"a.url", shortcut("http://a/")}},
     {kLongFolder + "\\" + kLong261 + ".url", "a.url"},
     {{{"xx" + std::string(63, '?'), "xx" + std::string(63, '\xC4'), std::nullopt, std::nullopt},
       "http://long261/"},
      {{"a", "a", "a", "a"}, "http://a/"}}},
    // An emoji is a surrogate pair, and Wine gives a code page without it
    // one "?" for each half: two bytes toward the limit. (WideCharToMultiByte
    // documents the default character for "a character" it cannot map, and
    // says nothing of how many a pair gives.) 259 characters that end in one
    // are 260 bytes there and taken, 260 characters are 261 and skipped; in
    // UTF-8 the emoji is 4 bytes, and neither fits.
    {"emoji_ending_a_name_counts_two_bytes",
     {{std::string(128, 'f') + "/" + std::string(129, 'x') + u8"🎄", shortcut("http://emoji259/")},
      {std::string(128, 'f') + "/" + std::string(130, 'x') + u8"🎄", shortcut("http://emoji260/")}},
     {std::string(128, 'f') + "\\" + std::string(129, 'x') + u8"🎄",
      std::string(128, 'f') + "\\" + std::string(130, 'x') + u8"🎄"},
     {{{std::string(129, 'x') + "??", std::string(129, 'x') + "??", std::string(129, 'x') + "??",
        std::nullopt},
       "http://emoji259/"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "http://emoji260/"}}},

    // ---- several names in one run.
    {"several_in_order_with_one_missing",
     {{u8"Привет.url", shortcut("http://ru/")},
      {u8"日本語.url", shortcut("http://ja/")},
      {u8"Café.url", shortcut("http://acute/")},
      {"Cafe.url", kTwin}},
     {u8"日本語.url", u8"Нет.url", u8"Café.url", u8"Привет.url"},
     {{kNihongo, "http://ja/"}, {kCafe, "http://acute/"}, {kPrivet, "http://ru/"}}},

    // ---- full drive paths, as Explorer passes a dropped shortcut. (An ASCII
    // name is the same in every code page, and runs in one.)
    {"drive_path_with_spaces",
     {{"My Links/News Site.url", shortcut("http://news/")}},
     {kDir + "\\My Links\\News Site.url"},
     {{{"News Site", "News Site", "News Site", "News Site"}, "http://news/"}}},
    {"drive_path_through_other_scripts",
     {{u8"Bob's Ссылки/ソフト.url", shortcut("http://deep/")}},
     {kDir + u8"\\Bob's Ссылки\\ソフト.url"},
     {{kSoft, "http://deep/"}}},
    {"drive_path_to_a_look_alike",
     {{u8"Links/x．url", shortcut("http://fullwidth-stop/")}, {"Links/x.url", kTwin}},
     {kDir + u8"\\Links\\x．url"},
     {{kFullwidthStop, "http://fullwidth-stop/"}}},
};

std::string expected_list(const NamesCase& c, CodePage page) {
  std::string list;
  for (const Line& line : c.lines) {
    const std::optional<std::string>& name = line.entry_name.in(page);
    if (name) list += *name + "," + line.url + "\r\n";
  }
  return list;
}

class Names : public testing::TestWithParam<std::tuple<Locale, NamesCase>> {};

TEST_P(Names, GiveTheirLinesInTheAnsiCodePage) {
  const auto& [locale, c] = GetParam();
  if (auto reason = reason_to_skip(locale)) GTEST_SKIP() << *reason;
  ScratchDir dir;
  write_files(dir.path(), c.files);
  Invocation invocation;
  for (const std::string& arg : c.args) invocation.args.push_back(argument_for(arg, dir.path()));
  invocation.environment = locale_environment(locale);
  expect_silent_success(run_tool(dir.path(), invocation));
  if (HasFatalFailure()) return;
  std::string list = read_list(dir.path());
  EXPECT_EQ(list.find("//twin/"), std::string::npos) << "a look-alike name opened its plain twin";
  EXPECT_EQ(escaped(list), escaped(expected_list(c, locale.ansi)));
}

bool ascii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Every case in every locale; a case whose names are all ASCII, the same
// bytes in every code page, in the first locale alone.
std::vector<std::tuple<Locale, NamesCase>> in_their_locales(const std::vector<NamesCase>& cases) {
  std::vector<std::tuple<Locale, NamesCase>> runs;
  for (const Locale& locale : kLocales) {
    for (const NamesCase& c : cases) {
      bool all_ascii = true;
      for (const auto& file : c.files) all_ascii = all_ascii && ascii(file.first);
      for (const std::string& arg : c.args) all_ascii = all_ascii && ascii(arg);
      if (!all_ascii || locale.name == kLocales[0].name) runs.emplace_back(locale, c);
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(AllCodePages, Names, testing::ValuesIn(in_their_locales(kNamesCases)),
                         [](const testing::TestParamInfo<Names::ParamType>& info) {
                           return test_name(std::string(std::get<0>(info.param).name) + "_" +
                                            std::get<1>(info.param).title);
                         });

// ---- a name typed on a console --------------------------------------------------

// A run on a terminal of its own, as in a console window, with the locale's
// variables. Wine's console host would start Wine's desktop process, which
// waits ten seconds for the RPC service where that cannot start, as happens
// here once another user's prefix (user 65534's, see
// tests/fixtures/wine-prefix.sh) boots while this one's server runs. A
// console needs no desktop.
Invocation on_console(const Locale& locale) {
  Invocation invocation;
  invocation.on_terminal = true;
  invocation.environment = locale_environment(locale);
  invocation.environment.push_back("WINEDLLOVERRIDES=explorer.exe=d");
  return invocation;
}

struct ConsoleCase {
  const char* title;
  Locale locale;
  std::vector<std::pair<std::string, std::string>> files;
  std::string typed;     // on a console: UTF-8, typed and followed by Enter
  std::string expected;  // out.txt afterwards
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.title; }

// A row's name: its locale's and its title.
std::string locale_and_title(const testing::TestParamInfo<ConsoleCase>& info) {
  return test_name(std::string(info.param.locale.name) + "_" + info.param.title);
}

// The typed word as the entry name: folder and extension included.
const std::vector<ConsoleCase> kConsoleCases = {
    {"ascii_first_word_of_the_line",
     kEnglish,
     {{"x.url", shortcut("http://x/")}, {"y.url", shortcut("http://second-word/")}},
     "  x.url y.url",
     "x.url,http://x/\r\n"},
    // The console's OEM code page (850) is not the ANSI one (1252).
    {"umlaut_beside_its_plain_twin",
     kGerman,
     {{u8"Müller.url", shortcut("http://umlaut/")}, {"Muller.url", kTwin}},
     u8"Müller.url",
     "M\xFCller.url,http://umlaut/\r\n"},
    {"cyrillic",
     kRussian,
     {{u8"Привет.url", shortcut("http://ru/")}},
     u8"Привет.url",
     "\xCF\xF0\xE8\xE2\xE5\xF2.url,http://ru/\r\n"},
    {"accent_outside_the_code_page_beside_its_plain_twin",
     kRussian,
     {{u8"Café.url", shortcut("http://acute/")}, {"Cafe.url", kTwin}},
     u8"Café.url",
     "Caf?.url,http://acute/\r\n"},
    {"japanese",
     kJapanese,
     {{u8"日本語.url", shortcut("http://ja/")}},
     u8"日本語.url",
     "\x93\xFA\x96\x7B\x8C\xEA.url,http://ja/\r\n"},
    {"fullwidth_full_stop_beside_its_plain_twin",
     kEnglish,
     {{u8"x．url", shortcut("http://fullwidth-stop/")}, {"x.url", kTwin}},
     u8"x．url",
     "x?url,http://fullwidth-stop/\r\n"},
    {"japanese_outside_the_code_page",
     kEnglish,
     {{u8"日本語.url", shortcut("http://ja/")}},
     u8"日本語.url",
     "???.url,http://ja/\r\n"},
    {"emoji_in_utf8",
     kHindi,
     {{u8"🎄Tree.url", shortcut("http://tree/")}},
     u8"🎄Tree.url",
     u8"🎄Tree.url,http://tree/\r\n"},
    // A console read gives at most 1,024 UTF-16 units; leading spaces put
    // what follows them at the edge of the first read.
    {"word_across_two_console_reads",
     kEnglish,
     {{"across.url", shortcut("http://across/")}},
     std::string(1020, ' ') + "across.url",
     "across.url,http://across/\r\n"},
    // The emoji's high half is the first read's last unit, its low half the
    // second read's first.
    {"emoji_halves_in_two_console_reads",
     kHindi,
     {{u8"🎄.url", shortcut("http://tree/")}},
     std::string(1023, ' ') + u8"🎄.url",
     u8"🎄.url,http://tree/\r\n"},
    {"emoji_halves_in_two_console_reads",
     kEnglish,
     {{u8"🎄.url", shortcut("http://tree/")}},
     std::string(1023, ' ') + u8"🎄.url",
     "??.url,http://tree/\r\n"},
    // Enter gives CR LF: the CR is the first read's last unit.
    {"line_end_cr_and_lf_in_two_console_reads",
     kEnglish,
     {{"x.url", shortcut("http://x/")}},
     std::string(1018, ' ') + "x.url",
     "x.url,http://x/\r\n"},
    // 260 and 261 bytes in cp932, 133 and 134 UTF-16 units.
    {"ansi_form_of_260_bytes_is_taken",
     kJapanese,
     {{kLongFolder + "/" + kLong260 + ".url", shortcut("http://long260/")}},
     kLongFolder + "\\" + kLong260 + ".url",
     repeated("\x84\x44", 64) + "\\x" + repeated("\x84\x44", 63) + ".url,http://long260/\r\n"},
    {"ansi_form_of_261_bytes_names_no_file",
     kJapanese,
     {{kLongFolder + "/" + kLong261 + ".url", shortcut("http://long261/")}},
     kLongFolder + "\\" + kLong261 + ".url",
     ""},
    {"same_name_of_134_bytes_in_cp1251",
     kRussian,
     {{kLongFolder + "/" + kLong261 + ".url", shortcut("http://long261/")}},
     kLongFolder + "\\" + kLong261 + ".url",
     std::string(64, '\xC4') + "\\xx" + std::string(63, '\xC4') + ".url,http://long261/\r\n"},
    // A reserved device name with an extension is the file, never the
    // device (for CON the console itself, which would wait for more typing;
    // AUX a serial port whose read never ends) nor the twin named as the
    // device alone.
    {"reserved_name_con_with_an_extension",
     kEnglish,
     {{"con.url", shortcut("http://con/")}, {"con", kTwin}},
     "con.url",
     "con.url,http://con/\r\n"},
    {"reserved_name_aux_with_an_extension",
     kEnglish,
     {{"aux.url", shortcut("http://aux/")}, {"aux", kTwin}},
     "aux.url",
     "aux.url,http://aux/\r\n"},
    {"reserved_name_in_a_folder",
     kEnglish,
     {{"sub/nul.url", shortcut("http://nul/")}, {"nul.url", kTwin}, {"sub/nul", kTwin}},
     "sub\\nul.url",
     "sub\\nul.url,http://nul/\r\n"},
    // A device name with a trailing colon is the device alone: CON: is the
    // console, whose next line is read as the shortcut's text; never the
    // file CON, nor the file "CON:" that the \\?\ form opens under Wine.
    {"device_name_with_a_colon_reads_the_console",
     kEnglish,
     {{"CON", kTwin}, {"CON:", kTwin}},
     "CON:\r[InternetShortcut] URL=http://typed/",
     "CON:,http://typed/\r\n"},
};

class TypedNames : public testing::TestWithParam<ConsoleCase> {};

// The console echoes what is typed, so the screen is not checked: "prints
// nothing" cannot be told from the echo here.
TEST_P(TypedNames, GiveTheirLinesInTheAnsiCodePage) {
  const ConsoleCase& c = GetParam();
  if (auto reason = reason_to_skip(c.locale)) GTEST_SKIP() << *reason;
  ScratchDir dir;
  write_files(dir.path(), c.files);
  Invocation invocation = on_console(c.locale);
  invocation.typed = c.typed + "\r";
  Outcome run = run_tool(dir.path(), invocation);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.typed_on_terminal) << "the console never left canonical mode; it showed:\n"
                                     << escaped(run.out);
  ASSERT_TRUE(run.finished) << "the run did not end; the console showed:\n" << escaped(run.out);
  EXPECT_EQ(run.exit_code, 0);
  std::string list = read_list(dir.path());
  EXPECT_EQ(list.find("//twin/"), std::string::npos) << "a look-alike name opened its plain twin";
  EXPECT_EQ(escaped(list), escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Console, TypedNames, testing::ValuesIn(kConsoleCases), locale_and_title);

// ---- a raw console fed one key at a time -------------------------------------------

// The helper program, on the pseudo-terminal's console, makes the console
// raw and types one UTF-16 unit at a time, each once the tool has read the
// one before, then a space: each console read gives one unit, so an
// emoji's high half comes alone, to be held for the low half the next read
// gives.
const std::vector<ConsoleCase> kKeyByKeyCases = {
    {"ascii", kEnglish, {{"x.url", shortcut("http://x/")}}, "x.url", "x.url,http://x/\r\n"},
    {"emoji_halves_in_two_reads",
     kHindi,
     {{u8"🎄.url", shortcut("http://tree/")}},
     u8"🎄.url",
     u8"🎄.url,http://tree/\r\n"},
    {"emoji_halves_in_two_reads",
     kEnglish,
     {{u8"🎄.url", shortcut("http://tree/")}},
     u8"🎄.url",
     "??.url,http://tree/\r\n"},
    {"emoji_first_and_last",
     kHindi,
     {{u8"🎄x🎄", shortcut("http://trees/")}},
     u8"🎄x🎄",
     u8"🎄x🎄,http://trees/\r\n"},
};

class KeyByKey : public testing::TestWithParam<ConsoleCase> {};

TEST_P(KeyByKey, GivesTheTypedName) {
  const ConsoleCase& c = GetParam();
  if (auto reason = reason_to_skip(c.locale)) GTEST_SKIP() << *reason;
  if (std::string why = why_no_helper(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  write_files(dir.path(), c.files);
  Invocation invocation = on_console(c.locale);
  invocation.program = tool().helper;
  invocation.args = {"keys", drive_path(tool().path), c.typed};
  Outcome run = run_tool(dir.path(), invocation, 60);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.finished) << "the run did not end; the console showed:\n" << escaped(run.out);
  EXPECT_EQ(run.exit_code, 0) << escaped(run.out);
  EXPECT_EQ(escaped(read_list(dir.path())), escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(RawConsole, KeyByKey, testing::ValuesIn(kKeyByKeyCases), locale_and_title);

// ---- a name piped in ---------------------------------------------------------------

// From a pipe the name's bytes are taken as they come, as ANSI bytes: they
// open the file whose name they spell in the ANSI code page and are written
// as they are.
const std::vector<ConsoleCase> kPipedCases = {
    {"cp1251_bytes",
     kRussian,
     {{u8"Привет.url", shortcut("http://ru/")}},
     "\xCF\xF0\xE8\xE2\xE5\xF2.url\r\n",
     "\xCF\xF0\xE8\xE2\xE5\xF2.url,http://ru/\r\n"},
    {"cp932_bytes_with_a_trail_byte_5c",
     kJapanese,
     {{u8"ソフト.url", shortcut("http://soft/")}},
     "\x83\x5C\x83\x74\x83\x67.url\r\n",
     "\x83\x5C\x83\x74\x83\x67.url,http://soft/\r\n"},
    {"utf8_bytes_under_utf8",
     kHindi,
     {{u8"Привет.url", shortcut("http://ru/")}},
     u8"Привет.url\r\n",
     u8"Привет.url,http://ru/\r\n"},
    // As PowerShell 7 pipes a name: in UTF-8, which names the file where the
    // ANSI code page is UTF-8 too, never its plain twin.
    {"utf8_accent_under_utf8",
     kHindi,
     {{u8"Café.url", shortcut("http://acute/")}, {"Cafe.url", kTwin}},
     u8"Café.url\r\n",
     u8"Café.url,http://acute/\r\n"},
    // C3 A9 in cp1252 spell "Ã©", not "é": no such file.
    {"utf8_bytes_are_not_decoded_as_utf8",
     kEnglish,
     {{u8"Café.url", shortcut("http://acute/")}},
     u8"Café.url\r\n",
     ""},
    // A reserved device name with an extension is the file, never the device
    // (COM1 a serial port whose read never ends) nor the twin named as the
    // device alone or without the trailing dot the plain form drops.
    {"reserved_name_com1_with_an_extension",
     kEnglish,
     {{"com1.url", shortcut("http://com1/")}, {"com1", kTwin}},
     "com1.url\r\n",
     "com1.url,http://com1/\r\n"},
    {"reserved_name_con_with_an_extension",
     kEnglish,
     {{"con.url", shortcut("http://con/")}, {"con", kTwin}},
     "con.url\r\n",
     "con.url,http://con/\r\n"},
    {"reserved_name_with_a_trailing_dot",
     kEnglish,
     {{"nul.url", shortcut("http://nul/")}, {"nul.url.", kTwin}, {"nul", kTwin}},
     "nul.url.\r\n",
     "nul.url.,http://nul/\r\n"},
    // Bytes that are no character of the code page name no file, though
    // a conversion that put a default character in their place would open
    // the look-alike that character spells: 0x85 0x40 is no character of
    // cp932, whose default is "・"; 0xFF is no UTF-8, whose stand-in is U+FFFD.
    {"bytes_that_are_no_cp932_character_beside_their_look_alike",
     kJapanese,
     {{u8"・.url", kTwin}},
     "\x85\x40.url\r\n",
     ""},
    {"bytes_that_are_no_utf8_beside_their_look_alike",
     kHindi,
     {{u8"\uFFFD.url", kTwin}},
     "\xFF.url\r\n",
     ""},
};

class PipedNames : public testing::TestWithParam<ConsoleCase> {};

TEST_P(PipedNames, AreTakenAsAnsiBytes) {
  const ConsoleCase& c = GetParam();
  if (auto reason = reason_to_skip(c.locale)) GTEST_SKIP() << *reason;
  ScratchDir dir;
  write_files(dir.path(), c.files);
  Invocation invocation;
  invocation.environment = locale_environment(c.locale);
  invocation.typed = c.typed;
  expect_silent_success(run_tool(dir.path(), invocation));
  if (HasFatalFailure()) return;
  EXPECT_EQ(escaped(read_list(dir.path())), escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipedNames, testing::ValuesIn(kPipedCases), locale_and_title);

}  // namespace
