// Unit tests of the Windows path rules that make no Windows call
// (src/windows_path_rules.cpp), on Linux, where the sanitizer build runs them
// under AddressSanitizer: a table per rule, with rows at the edges a slip of
// a pointer or a length would cross (the room for the prefix, the room for the
// marker, the first and last unit, empty names, the drive of a drive-relative
// name). Each name and each LongPath is an allocation of its own, so that a
// step out of it is caught. What the rules make of a name together with GetFullPathNameW is
// the Wine table PathToOpen (windows_paths_tests.cpp).
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "windows_path_rules.h"

namespace {

using platform::LongPath;

// Units that look like the ones the rules look for, and are not: fullwidth
// forms of "\", "/", ".", ":" and "|", and a unit whose low byte is 0x5C, a
// backslash's.
const std::wstring kFullwidthBackslash = L"\uFF3C";
const std::wstring kFullwidthSlash = L"\uFF0F";
const std::wstring kFullwidthDot = L"\uFF0E";
const std::wstring kFullwidthColon = L"\uFF1A";
const std::wstring kFullwidthBar = L"\uFF5C";
const std::wstring kLowByteOfBackslash = L"\u015C";

// `text` in an allocation of its own that ends with its null, so that a read
// past the null is out of bounds.
std::unique_ptr<wchar_t[]> exactly(const std::wstring& text) {
  // The extra unit is for the null, so an empty text still gets an allocation of one unit: a rule
  // may read unit 0 there, and unit 1 is already out of bounds.
  auto units = std::make_unique<wchar_t[]>(text.size() + 1);
  // wmemcpy counts units, not bytes, so the copy is right whatever the size of wchar_t; the one
  // added to the size brings over the null that c_str() ends with.
  std::wmemcpy(units.get(), text.c_str(), text.size() + 1);
  return units;
}

// ---- the \\?\ and \??\ forms --------------------------------------------------------
struct FormCase {
  const char* title;
  std::wstring name;
  // True where the first four units are exactly one of the two prefixes; what follows them, even
  // nothing, does not matter.
  bool used_as_written;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row's type. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.title; }

class LongOrNtForm : public testing::TestWithParam<FormCase> {};

TEST_P(LongOrNtForm, IsTheNameAsWritten) {
  // The temporary allocation lives until the end of the full expression, which is long enough here
  // because the rule gives back a bool and not a pointer into the name.
  EXPECT_EQ(platform::is_long_or_nt_form(exactly(GetParam().name).get()),
            GetParam().used_as_written);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LongOrNtForm,
    testing::Values(FormCase{"long_form", LR"(\\?\C:\x.url)", true},
                    FormCase{"long_form_of_a_share", LR"(\\?\UNC\server\share\x.url)", true},
                    FormCase{"nt_form", LR"(\??\C:\x.url)", true},
                    FormCase{"long_prefix_alone", LR"(\\?\)", true},
                    FormCase{"nt_prefix_alone", LR"(\??\)", true},
                    FormCase{"three_units_of_the_prefix", LR"(\\?)", false},
                    FormCase{"empty", L"", false},
                    FormCase{"device_namespace", LR"(\\.\C:\x.url)", false},
                    FormCase{"long_form_with_forward_slashes", L"//?/C:/x.url", false},
                    FormCase{"a_question_mark_too_many", LR"(\\??\C:\x.url)", false},
                    FormCase{"one_backslash_short", LR"(\?\C:\x.url)", false},
                    FormCase{"a_share", LR"(\\server\share)", false},
                    FormCase{"fullwidth_last_backslash", LR"(\\?)" + kFullwidthBackslash, false}),
    title_of<FormCase>);

// ---- the long form, made in the room for the prefix ---------------------------------
struct LongFormCase {
  const char* title;
  std::wstring full;
  std::optional<std::wstring> expected;  // none: no long form
};
void PrintTo(const LongFormCase& c, std::ostream* os) { *os << c.title; }

// Three units of `C:\` and kLongPathUnits - 3 more make exactly kLongPathUnits, without the null.
// Its long form is 4 units longer.
const std::wstring kDrivePathOfTheLimit =
    LR"(C:\)" + std::wstring(platform::kLongPathUnits - 3, L'x');
// Four units of `\\s\` and kLongPathUnits - 4 more, again exactly kLongPathUnits. A share grows
// the most: `\\?\UNC\` (8 units) takes the place of `\\` (2), so 6 units are needed in front of
// the full path.
const std::wstring kSharePathOfTheLimit =
    LR"(\\s\)" + std::wstring(platform::kLongPathUnits - 4, L'x');

// Keep this below the two limit paths and the fullwidth constants: objects of one source file are
// initialized in the order they are defined, and the rows copy those strings. In the `\\.\` rows
// only the third unit changes, from a dot to a question mark, so those paths keep their length and
// their start.
const std::vector<LongFormCase> kLongFormCases = {
    {"long_form_as_it_is", LR"(\\?\C:\x.url)", LR"(\\?\C:\x.url)"},
    {"long_form_of_a_share_as_it_is", LR"(\\?\UNC\s\h\x.url)", LR"(\\?\UNC\s\h\x.url)"},
    {"device_namespace", LR"(\\.\C:\x.url)", LR"(\\?\C:\x.url)"},
    {"device", LR"(\\.\COM1)", LR"(\\?\COM1)"},
    {"drive_path", LR"(C:\x.url)", LR"(\\?\C:\x.url)"},
    {"drive_root", LR"(C:\)", LR"(\\?\C:\)"},
    {"share", LR"(\\server\share\x.url)", LR"(\\?\UNC\server\share\x.url)"},
    {"two_backslashes_alone", LR"(\\)", LR"(\\?\UNC\)"},
    {"drive_path_of_the_longest_full_path", kDrivePathOfTheLimit,
     LR"(\\?\)" + kDrivePathOfTheLimit},
    {"share_of_the_longest_full_path", kSharePathOfTheLimit,
     LR"(\\?\UNC\)" + kSharePathOfTheLimit.substr(2)},
    // No full path GetFullPathNameW gives, and none with a long form.
    {"drive_relative", L"C:x.url", std::nullopt},
    {"drive_alone", L"C:", std::nullopt},
    {"root_relative", LR"(\x.url)", std::nullopt},
    {"relative", L"x.url", std::nullopt},
    {"one_unit", L"C", std::nullopt},
    {"empty", L"", std::nullopt},
    {"colon_first", LR"(:\x.url)", std::nullopt},
    {"drive_path_with_a_forward_slash", L"C:/x.url", std::nullopt},
    {"share_with_forward_slashes", L"//server/share", std::nullopt},
    {"fullwidth_backslash_after_the_drive", L"C:" + kFullwidthBackslash + L"x", std::nullopt},
    {"fullwidth_colon_of_a_drive", L"C" + kFullwidthColon + LR"(\x)", std::nullopt},
    {"fullwidth_share", kFullwidthBackslash + kFullwidthBackslash + L"s", std::nullopt},
};

class LongForm : public testing::TestWithParam<LongFormCase> {};

TEST_P(LongForm, IsMadeInPlaceInFrontOfTheFullPath) {
  const LongFormCase& c = GetParam();
  auto room = std::make_unique<LongPath>();
  wchar_t* full = platform::full_path_room(*room);
  // Stops the test if the room does not begin kPrefixUnits into the field, since the copy below
  // and the bounds checked at the end both count on that.
  ASSERT_EQ(full, room->field + LongPath::kPrefixUnits);
  std::wmemcpy(full, c.full.c_str(), c.full.size() + 1);
  // The rule is handed neither a length nor the room, only this pointer. It writes in front of it,
  // so the pointer must come from full_path_room; a name from exactly() has nothing before its
  // first unit.
  const wchar_t* path = platform::long_form(full);
  // Asks whether the row has an expected path at all, not whether that path is empty.
  if (!c.expected) {
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(std::wstring(full), c.full) << "the full path is left as it was";
    return;
  }
  // An assertion that ends the test, because building a wstring from a null pointer is undefined.
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::wstring(path), *c.expected);
  // In place: it ends where the full path ended, and begins in the room.
  EXPECT_EQ(path + c.expected->size(), full + c.full.size());
  // The lower bound of the prefix's room. `C:\x.url` goes from 8 units to 12 and so begins 4 units
  // before `full`; `\\server\share\x.url` goes from 20 to 26 and begins 6 before it.
  EXPECT_GE(path, room->field);
}

INSTANTIATE_TEST_SUITE_P(Rows, LongForm, testing::ValuesIn(kLongFormCases), title_of<LongFormCase>);

// ---- devices as GetFullPathNameW gives them ---------------------------------------
struct DeviceCase {
  const char* title;
  std::wstring full;
  bool device;
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.title; }

class Device : public testing::TestWithParam<DeviceCase> {};

TEST_P(Device, IsTheDeviceNamespaceAndOneComponent) {
  EXPECT_EQ(platform::is_device(exactly(GetParam().full).get()), GetParam().device);
}

// What decides is whether a backslash comes anywhere after `\\.\`. With the namespace alone none
// does, so it counts as a device; the trailing one in `\\.\aux\` is enough to make it a path. A
// fullwidth backslash is an ordinary unit of the name.
INSTANTIATE_TEST_SUITE_P(
    Rows, Device,
    testing::Values(DeviceCase{"device", LR"(\\.\aux)", true},
                    DeviceCase{"device_with_its_colon", LR"(\\.\COM1:)", true},
                    DeviceCase{"the_namespace_alone", LR"(\\.\)", true},
                    DeviceCase{"a_path_in_the_namespace", LR"(\\.\C:\x.url)", false},
                    DeviceCase{"a_pipe", LR"(\\.\pipe\name)", false},
                    DeviceCase{"a_trailing_backslash", LR"(\\.\aux\)", false},
                    DeviceCase{"long_form", LR"(\\?\aux)", false},
                    DeviceCase{"three_units_of_the_prefix", LR"(\\.)", false},
                    DeviceCase{"empty", L"", false}, DeviceCase{"drive_path", LR"(C:\aux)", false},
                    DeviceCase{"fullwidth_backslash_after_the_name",
                               LR"(\\.\aux)" + kFullwidthBackslash + L"x", true}),
    title_of<DeviceCase>);

// ---- the last component --------------------------------------------------------------
struct LastCase {
  const char* title;
  std::wstring name;
  std::wstring last;  // what the last component holds
};
void PrintTo(const LastCase& c, std::ostream* os) { *os << c.title; }

class LastComponent : public testing::TestWithParam<LastCase> {};

TEST_P(LastComponent, BeginsPastTheLastSeparatorOrTheDrive) {
  const LastCase& c = GetParam();
  // Held in a variable, not a temporary as in the tests that get back a bool or a count: the
  // result points into this allocation and is read after the call.
  auto name = exactly(c.name);
  const wchar_t* last = platform::last_component(name.get());
  // A pointer into the name, at the start of its last `last.size()` units.
  EXPECT_EQ(last, name.get() + (c.name.size() - c.last.size()));
  EXPECT_EQ(std::wstring(last), c.last);
}

// A colon counts as a drive's only as the second unit: `C:aux.url` gives `aux.url`, but the colon
// ending `com1.url:` is the ninth unit and the name stays whole. In `a/b\c/d\e` the last separator
// of either kind is at index 7, so the component begins at index 8. A separator or a drive at the
// end gives a pointer to the null, an empty component and not a null pointer.
INSTANTIATE_TEST_SUITE_P(
    Rows, LastComponent,
    testing::Values(LastCase{"empty", L"", L""}, LastCase{"one_unit", L"x", L"x"},
                    LastCase{"no_folder", L"aux.url", L"aux.url"},
                    LastCase{"backslash", LR"(sub\aux.url)", L"aux.url"},
                    LastCase{"forward_slash", L"sub/aux.url", L"aux.url"},
                    LastCase{"the_last_of_both_kinds", LR"(a/b\c/d\e)", L"e"},
                    LastCase{"separator_first", LR"(\aux.url)", L"aux.url"},
                    LastCase{"separator_last", LR"(sub\)", L""},
                    LastCase{"separator_alone", LR"(\)", L""},
                    LastCase{"drive_relative", L"C:aux.url", L"aux.url"},
                    LastCase{"drive_alone", L"C:", L""},
                    LastCase{"drive_path", LR"(C:\aux.url)", L"aux.url"},
                    LastCase{"drive_relative_in_a_folder", LR"(C:sub\aux.url)", L"aux.url"},
                    LastCase{"a_colon_past_the_drive", LR"(sub\nul:)", L"nul:"},
                    LastCase{"a_colon_ends_a_stream", L"com1.url:", L"com1.url:"},
                    LastCase{"share", LR"(\\server\share\x.url)", L"x.url"},
                    LastCase{"device_namespace", LR"(\\.\COM1)", L"COM1"},
                    LastCase{"fullwidth_separators",
                             L"sub" + kFullwidthBackslash + L"a" + kFullwidthSlash + L"b",
                             L"sub" + kFullwidthBackslash + L"a" + kFullwidthSlash + L"b"},
                    LastCase{"fullwidth_colon_of_a_drive", L"C" + kFullwidthColon + L"aux",
                             L"C" + kFullwidthColon + L"aux"},
                    LastCase{"low_byte_of_a_backslash", L"a" + kLowByteOfBackslash + L"b",
                             L"a" + kLowByteOfBackslash + L"b"}),
    title_of<LastCase>);

// ---- what may follow a device name --------------------------------------------------
struct EndingCase {
  const char* title;
  std::wstring text;
  // Written out as text so that the row can be read; the rule itself gives only a count, which is
  // compared with this string's size.
  std::wstring device_name;  // the units before the ending
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.title; }

class DeviceNameUnits : public testing::TestWithParam<EndingCase> {};

TEST_P(DeviceNameUnits, LeaveOutTheDotsSpacesAndOneColonThatEndIt) {
  EXPECT_EQ(platform::device_name_units(exactly(GetParam().text).get()),
            GetParam().device_name.size());
  // This checks the table, not the rule: with only sizes compared, a mistyped device name of the
  // right length would otherwise pass.
  EXPECT_EQ(GetParam().text.compare(0, GetParam().device_name.size(), GetParam().device_name), 0)
      << "the row's device name begins its text";
}

// The count comes out as if the text were cut from its end: dots and spaces, then at most one
// colon, then dots and spaces again. `aux . : .` has 9 units: 7 without the last two, 6 without
// the colon, 3 without the dot and spaces before it. In `nul::` the second cut meets a colon and
// stops, leaving 4. Nothing is cut from the front, so `.:.COM1` keeps all 7.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceNameUnits,
    testing::Values(
        EndingCase{"alone", L"COM1", L"COM1"}, EndingCase{"dots_and_spaces", L"com1 . ", L"com1"},
        EndingCase{"a_colon", L"COM1:", L"COM1"},
        EndingCase{"dots_and_spaces_before_the_colon", L"com1 .:", L"com1"},
        EndingCase{"a_dot_and_a_space_after_the_colon", L"CON:. ", L"CON"},
        EndingCase{"both_sides_of_the_colon", L"aux . : .", L"aux"},
        EndingCase{"two_colons_leave_one", L"nul::", L"nul:"},
        EndingCase{"text_after_the_colon", L"nul:x", L"nul:x"},
        EndingCase{"an_extension_before_the_colon", L"com1.url:", L"com1.url"},
        EndingCase{"an_extension", L"aux.url", L"aux.url"},
        EndingCase{"a_dot_before_the_name", L".:.COM1", L".:.COM1"}, EndingCase{"empty", L"", L""},
        EndingCase{"dots_alone", L"...", L""}, EndingCase{"a_colon_alone", L":", L""},
        EndingCase{"a_colon_between_spaces", L" : ", L""},
        EndingCase{"two_colons_alone", L"::", L":"},
        EndingCase{"fullwidth_colon", L"COM1" + kFullwidthColon, L"COM1" + kFullwidthColon},
        EndingCase{"fullwidth_dot", L"COM1" + kFullwidthDot, L"COM1" + kFullwidthDot}),
    title_of<EndingCase>);

// ---- the marker, put in front of the last component ----------------------------------
struct PutCase {
  const char* title;
  std::wstring name;
  std::optional<std::wstring> marked;  // none: it does not fit
};
void PrintTo(const PutCase& c, std::ostream* os) { *os << c.title; }

// The longest name a Name holds in UTF-16, and one unit more.
const std::size_t kLongestWideName = 2 * platform::kNameCapacity;
// Four units of `sub\` and the rest x, kLongestWideName in all. With the marker and the null it
// takes two units more, which the room must still hold.
const std::wstring kLongestName = LR"(sub\)" + std::wstring(kLongestWideName - 4, L'x');

class PutMarker : public testing::TestWithParam<PutCase> {};

TEST_P(PutMarker, GoesInFrontOfTheLastComponent) {
  const PutCase& c = GetParam();
  auto room = std::make_unique<LongPath>();
  auto name = exactly(c.name);
  // Both pointers must be into the same name: the second tells where the marker goes, and for an
  // empty last component it points at the null, so the marker comes last.
  const wchar_t* marked =
      platform::put_marker(name.get(), platform::last_component(name.get()), *room);
  if (!c.marked) {
    EXPECT_EQ(marked, nullptr);
    return;
  }
  // The marked name is in the room and not in an allocation of its own, so it is good only as long
  // as the room is. Ending the test here also keeps a null pointer from the line below.
  ASSERT_EQ(marked, room->marked);
  EXPECT_EQ(std::wstring(marked), *c.marked);
}

// The last two rows are the two sides of the limit: the longest name still fits with its marker,
// and one unit more gives null, not a shortened name.
INSTANTIATE_TEST_SUITE_P(
    Rows, PutMarker,
    testing::Values(PutCase{"at_the_start", L"aux.url", L"|aux.url"},
                    PutCase{"after_a_folder", LR"(sub\aux.url)", LR"(sub\|aux.url)"},
                    PutCase{"after_a_forward_slash", L"sub/aux.url", L"sub/|aux.url"},
                    PutCase{"after_the_drive", L"C:aux.url", L"C:|aux.url"},
                    PutCase{"at_the_end", LR"(sub\)", LR"(sub\|)"},
                    PutCase{"in_an_empty_name", L"", L"|"},
                    PutCase{"in_the_longest_name", kLongestName,
                            LR"(sub\|)" + kLongestName.substr(4)},
                    PutCase{"in_a_name_one_unit_too_long", kLongestName + L"x", std::nullopt}),
    title_of<PutCase>);

// ---- the marker, taken out of the full path -------------------------------------------
struct TakeCase {
  const char* title;
  std::wstring full;
  // Where there is none, the rule gives 0. That cannot be mistaken for a length, since a path the
  // marker is taken from keeps at least the backslash before it: `\|` gives 1.
  std::optional<std::wstring> path;  // none: the marker is not there
};
void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.title; }

// `C:\|` and kLongPathUnits - 4 more units, so the limit is reached with the marker counted in;
// the path left is one unit shorter.
const std::wstring kLongestMarkedPath =
    LR"(C:\|)" + std::wstring(platform::kLongPathUnits - 4, L'x');

class TakeOutMarker : public testing::TestWithParam<TakeCase> {};

TEST_P(TakeOutMarker, LeavesTheFilesFullPath) {
  const TakeCase& c = GetParam();
  auto room = std::make_unique<LongPath>();
  wchar_t* full = platform::full_path_room(*room);
  std::wmemcpy(full, c.full.c_str(), c.full.size() + 1);
  // The count passed in and the one given back both leave out the null. `C:\sub\|aux.url` goes in
  // as 15 units and comes out as 14, in the same place.
  std::size_t units = platform::take_out_marker(full, c.full.size());
  if (!c.path) {
    EXPECT_EQ(units, 0u);
    EXPECT_EQ(std::wstring(full), c.full) << "the full path is left as it was";
    return;
  }
  EXPECT_EQ(units, c.path->size());
  // Read up to its null, so this also fails if the units after the marker moved down by one and
  // the null did not move with them.
  EXPECT_EQ(std::wstring(full), *c.path);
}

// The marker is taken only from directly after the last backslash, and only one of it:
// `\||aux.url` keeps its second bar. In `C:\|sub\aux.url` the unit after the last backslash is an
// a, so nothing changes. Forward slashes do not count here, though last_component and put_marker's
// rows accept them: the rule reads a full path, not a name as typed.
INSTANTIATE_TEST_SUITE_P(
    Rows, TakeOutMarker,
    testing::Values(TakeCase{"in_a_folder", LR"(C:\sub\|aux.url)", LR"(C:\sub\aux.url)"},
                    TakeCase{"in_the_root", LR"(C:\|aux.url)", LR"(C:\aux.url)"},
                    TakeCase{"at_the_end", LR"(C:\sub\|)", LR"(C:\sub\)"},
                    TakeCase{"after_a_backslash_alone", LR"(\|)", LR"(\)"},
                    TakeCase{"one_of_two", LR"(C:\sub\||aux.url)", LR"(C:\sub\|aux.url)"},
                    TakeCase{"in_the_longest_full_path", kLongestMarkedPath,
                             LR"(C:\)" + kLongestMarkedPath.substr(4)},
                    TakeCase{"none", LR"(C:\sub\aux.url)", std::nullopt},
                    TakeCase{"before_the_last_backslash", LR"(C:\sub|\aux.url)", std::nullopt},
                    TakeCase{"in_an_earlier_component", LR"(C:\|sub\aux.url)", std::nullopt},
                    TakeCase{"inside_the_last_component", LR"(C:\sub\a|ux.url)", std::nullopt},
                    TakeCase{"no_backslash", L"|aux.url", std::nullopt},
                    TakeCase{"empty", L"", std::nullopt},
                    TakeCase{"after_a_forward_slash", L"C:/sub/|aux.url", std::nullopt},
                    TakeCase{"a_fullwidth_bar", LR"(C:\)" + kFullwidthBar + L"aux.url",
                             std::nullopt}),
    title_of<TakeCase>);

}  // namespace
