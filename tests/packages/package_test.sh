#!/bin/sh
# Unpacks a release archive and runs the tool inside it on an example, as a
# user would after downloading it: the archive must hold exactly the files
# named, a Linux binary must be the static one, a source-commit file must
# name the commit SOURCE is at (tests/packages/source-commit.sh), and the
# list must come out byte for byte. The texts of a zip are for Notepad on any Windows:
# CR LF line ends, lines of at most 78 bytes, and ASCII or UTF-8 with a
# byte-order mark (Notepad before Windows 10 1903 may read UTF-8 without one
# as the ANSI code page). LINKLIST_WINE, if set, is the loader that runs a
# .exe; then the Command Prompt loop that README.txt gives for shortcuts in
# any number runs under Wine's cmd too, as a batch file, starting the
# program by a path with a space in it, where the zip has a README.txt.
#   package_test.sh ARCHIVE EXAMPLE.url SOURCE MEMBER...
set -eu
archive=$1
example=$2
source=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$archive")
(cd "$work/unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/members"
printf '%s\n' "$@" | LC_ALL=C sort >"$work/expected-members"
if ! cmp -s "$work/expected-members" "$work/members"; then
  echo "$archive holds:"; cat "$work/members"
  echo "expected:"; cat "$work/expected-members"
  exit 1
fi

fail=
case $archive in
  *.zip)
    while IFS= read -r text; do
      file=$work/unpacked/$text
      LC_ALL=C awk '!/\r$/ { bare = 1 } END { exit bare }' "$file" ||
        { echo "$text in $archive has a line that does not end in CR LF"; fail=yes; }
      LC_ALL=C awk '{ sub(/\r$/, "") } length($0) > 78 { print FNR; exit 1 }' "$file" >"$work/long" ||
        { echo "$text in $archive: line $(cat "$work/long") is longer than 78 bytes"; fail=yes; }
      if LC_ALL=C grep -q '[^[:print:][:space:]]' "$file"; then
        # Not ASCII: then UTF-8, and marked as such.
        [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' \n')" = efbbbf ] ||
          { echo "$text in $archive is not ASCII and has no UTF-8 byte-order mark"; fail=yes; }
        iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 ||
          { echo "$text in $archive is not ASCII and not UTF-8"; fail=yes; }
      fi
    done <<EOF
$(grep '\.txt$' "$work/members")
EOF
    ;;
esac
commit=$(sh "$(dirname "$0")/source-commit.sh" "$source")
while IFS= read -r member; do
  [ -n "$member" ] || continue
  printf '%s\n' "$commit" | cmp -s - "$work/unpacked/$member" ||
    { echo "$member in $archive names $(cat "$work/unpacked/$member"), not $commit"; fail=yes; }
done <<EOF
$(grep '/source-commit$' "$work/members" || true)
EOF
[ -z "$fail" ] || exit 1

tool=$(find "$work/unpacked" -type f \( -name linklist.exe -o -name linklist \) | head -n 1)
case $tool in
  *.exe) ;;
  *)
    # A dynamically linked binary names its loader in a PT_INTERP header.
    command -v readelf >/dev/null || { echo "readelf is missing: cannot tell a static binary"; exit 1; }
    if readelf -l "$tool" | grep -q INTERP; then
      echo "$tool in $archive is not statically linked"
      exit 1
    fi
    ;;
esac

. "$(dirname "$0")/../fixtures/wine-run.sh"

mkdir "$work/run"
cp "$example" "$work/run/Example.url"
cd "$work/run"
if [ -z "${LINKLIST_WINE:-}" ]; then
  "$tool" Example.url </dev/null
else
  wine_run "$tool" Example.url </dev/null
fi
printf 'Example,https://www.example.com/\r\n' >expected
cmp expected out.txt

# A zip with a README.txt (the tool's, not the test package) gives a loop.
[ -n "${LINKLIST_WINE:-}" ] && [ -f "$work/unpacked/README.txt" ] || exit 0
# README.txt's loop, one run per shortcut, made a batch file as README.txt
# says (%%f for %f), in a folder of shortcuts whose names a Command Prompt
# would split or take apart unquoted: a space, a comma, an apostrophe, an
# ampersand and parentheses. The program's path the loop gives, in quotes,
# becomes that of a copy of linklist.exe in a folder whose name has a space,
# as a user's Downloads path has, and parentheses and an ampersand too.
loop=$(sed -n 's/\r$//; s/^ *\(for %f in .*\)$/\1/p' "$work/unpacked/README.txt")
[ "$(printf '%s\n' "$loop" | wc -l)" -eq 1 ] && [ -n "$loop" ] ||
  { echo "README.txt gives no Command Prompt loop, or more than one: $loop"; exit 1; }
# for %f in (*.url) do @"PROGRAM" "%f"
after=${loop#*@\"}
program=${after%%\"*}
case $program in
  [A-Z]:\\*\\linklist.exe) ;;
  *) echo "README.txt's loop does not start linklist.exe by its full path in quotes: $loop"; exit 1 ;;
esac
mkdir -p "$work/loop/Your Name (x64) & co"
cd "$work/loop"
cp "$tool" "Your Name (x64) & co/linklist.exe"
copy=$(printf 'Z:%s\\Your Name (x64) & co\\linklist.exe' "$work/loop" | tr / '\\')
loop="${loop%%@\"*}@\"$copy\"${after#*\"}"
: >expected
n=0
for name in Plain 'Two words' 'Comma, too' "It's" 'a&b (1)'; do
  n=$((n + 1))
  printf '[InternetShortcut]\r\nURL=https://example.com/%d\r\n' "$n" >"$name.url"
  printf '%s,https://example.com/%d\r\n' "$name" "$n" >>expected
done
printf '@%s\r\n' "$loop" | sed 's/%f/%%f/g' >links.bat
wine_run cmd /c links.bat </dev/null
# cmd takes the files in the order the folder lists them.
LC_ALL=C sort expected >expected.sorted
LC_ALL=C sort out.txt >out.sorted
cmp expected.sorted out.sorted || { echo "out.txt after README.txt's loop ($loop):"; cat out.txt; exit 1; }
