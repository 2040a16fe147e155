#!/bin/sh
# The test package's one command, run-tests.cmd, as a Windows machine runs it,
# here under Wine's cmd (LINKLIST_WINE, the loader; WINEPREFIX, its prefix):
#   - the package needs nothing beside it: its linklist.exe is the tool zip's,
#     byte for byte, and every program in it imports only DLLs of Windows';
#   - unpacked in a folder whose name holds a space, parentheses, an
#     ampersand and an apostrophe (a second download of it is "... (1)"),
#     run-tests.cmd with CR LF line ends runs every test program in it, each
#     a few tests (GTEST_FILTER), against the package's linklist.exe and
#     helper.exe, and writes the report: each program's JUnit file, its
#     output, its exit status and this Windows' code pages and long-path
#     setting; status 0;
#   - run from another folder and given another linklist.exe (the helper,
#     which is none), the report goes in that folder and the end-to-end
#     program fails: the programs test the linklist.exe they are given.
#   test_package_test.sh TEST-PACKAGE TOOL-ZIP MEMBER...
set -eu
package=$1
tool_zip=$2
shift 2
[ -n "${LINKLIST_WINE:-}" ] || { echo "skipped: LINKLIST_WINE names no Wine loader"; exit 77; }
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "skipped: $objdump is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=

. "$(dirname "$0")/../fixtures/wine-run.sh"
# A folder of ours as Wine names it, on drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# The runs here check the command; the suite's own skips are ctest's.
unset LINKLIST_SKIP_LOG
folder="$work/Downloads/linklist tests (1) & it's"
mkdir -p "$folder" "$work/tool"
(cd "$folder" && cmake -E tar xf "$package")
(cd "$work/tool" && cmake -E tar xf "$tool_zip")
cmp -s "$work/tool/linklist.exe" "$folder/linklist.exe" ||
  { echo "the test package's linklist.exe is not the one in $tool_zip"; fail=yes; }

programs=
for member in "$@"; do
  case $member in
    *.exe)
      "$objdump" -p "$folder/$member" | sed -n 's/.*DLL Name: *//p' | while IFS= read -r dll; do
        case $dll in
          KERNEL32.dll | msvcrt.dll | ADVAPI32.dll | USER32.dll | ntdll.dll | SHELL32.dll | ole32.dll | \
            WS2_32.dll | bcrypt.dll | api-ms-win-*.dll) ;;
          *) echo "$member needs $dll, which is no DLL of Windows'"; exit 1 ;;
        esac
      done || fail=yes
      case $member in *_tests.exe) programs="$programs ${member%.exe}" ;; esac
      ;;
  esac
done
[ -n "$programs" ] || { echo "the test package holds no test program"; exit 1; }
LC_ALL=C awk '!/\r$/ { bare = 1 } END { exit bare }' "$folder/run-tests.cmd" ||
  { echo "run-tests.cmd has a line that does not end in CR LF"; fail=yes; }

# A few tests of each program, among them runs of linklist.exe on shortcuts,
# on a name from standard input, on a name in the ANSI code page and on
# reserved device names, and the seam's steps the helper takes.
export GTEST_FILTER='Rows/EntryName.*:ArgumentMode/Runs.*:StandardInputMode/Runs.name_is_kept_exactly_as_typed:Seam/Step.*:NativeLock.*:AllCodePages/Names.*/en_US_UTF_8_accented_name_beside_its_plain_twin:AsArguments/ReservedNames.*'
report="$folder/linklist-test-report"
status=0
(cd "$folder" && wine_run cmd /c run-tests.cmd </dev/null >"$work/console" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-tests.cmd ended with status $status:"; cat "$work/console"; fail=yes
fi
: >"$work/expected-summary"
for program in $programs; do
  printf 'exit status 0: %s.exe\r\n' "$program" >>"$work/expected-summary"
  for file in "$program.xml" "$program.txt"; do
    [ -s "$report/$file" ] || { echo "the report lacks $file"; fail=yes; }
  done
  grep -q '<testsuites ' "$report/$program.xml" 2>/dev/null ||
    { echo "$program.xml is no JUnit report"; fail=yes; }
  grep -q '<testcase ' "$report/$program.xml" 2>/dev/null ||
    { echo "$program.xml holds no test: GTEST_FILTER above picks none of $program"; fail=yes; }
done
LC_ALL=C sort "$work/expected-summary" >"$work/expected-summary.sorted"
LC_ALL=C sort "$report/summary.txt" 2>/dev/null >"$work/summary.sorted" || true
cmp -s "$work/expected-summary.sorted" "$work/summary.sorted" ||
  { echo "summary.txt:"; cat "$report/summary.txt" || true; echo "expected:"; cat "$work/expected-summary"; fail=yes; }
if grep -q '<skipped' "$report/windows_seam_tests.xml" 2>/dev/null; then
  echo "windows_seam_tests.exe skipped a step the helper takes: was it given helper.exe?"; fail=yes
fi
grep -q 'IsTheFinalComponentCutAtItsLastDot/empty' "$report/unit_tests.xml" 2>/dev/null ||
  { echo "unit_tests.xml does not hold the row the filter names"; fail=yes; }
for line in 'ACP +REG_SZ +[0-9]+' 'OEMCP +REG_SZ +[0-9]+' 'LongPathsEnabled' \
  "linklist.exe tested: \"$(windows_path "$folder/linklist.exe" | sed 's/[\\.()&]/\\&/g')\""; do
  grep -Eq -- "$line" "$report/machine.txt" 2>/dev/null ||
    { echo "machine.txt does not say $line:"; cat "$report/machine.txt" || true; fail=yes; }
done

# From another folder, given a program that is no linklist.exe. A batch
# file calls the command by its full path, as one types it in a console
# (cmd /c would take the ampersand in the path for its own).
if [ -e "$folder/e2e_tests.exe" ]; then
  mkdir "$work/elsewhere"
  cp "$folder/helper.exe" "$work/elsewhere/not linklist.exe"
  printf '@call "%s" "%s"\r\n' "$(windows_path "$folder/run-tests.cmd")" \
    "$(windows_path "$work/elsewhere/not linklist.exe")" >"$work/elsewhere/run.bat"
  (cd "$work/elsewhere" && wine_run cmd /c run.bat </dev/null >"$work/console" 2>&1) || true
  grep -q '<failure' "$work/elsewhere/linklist-test-report/e2e_tests.xml" 2>/dev/null ||
    { echo "e2e_tests.exe, given a program that is no linklist.exe, did not fail:"; cat "$work/console"; fail=yes; }
  grep -q 'exit status 0: e2e_tests.exe' "$work/elsewhere/linklist-test-report/summary.txt" 2>/dev/null &&
    { echo "summary.txt says e2e_tests.exe passed against a program that is no linklist.exe"; fail=yes; }
fi
[ -z "$fail" ]
