#!/usr/bin/env bash
# Builds the release and windows presets twice, from two copies of the
# sources in two differently named folders, packs both with CPack, and
# fails unless linklist, linklist.exe and every package are byte-identical;
# and the windows-tests preset, whose test package must be too, and hold
# the very linklist.exe the windows build makes.
# The packages are dated by the commit (or SOURCE_DATE_EPOCH, if it is set).
#   tests/checks/reproducible.sh [SOURCE-FOLDER]
# Exits 77 (skipped) where it has no date for the packages (see below).
# Where MinGW-w64 or Python 3 (which draws the icon) is missing, the Windows
# half is skipped, said in a line "skipped in part: REASON" that
# tests/run-all lists among the skips; under CI=true that is an error.
set -euo pipefail
source=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
jobs=${LINKLIST_JOBS:-$(nproc)}
# Only the packages get the date: the builds must be identical without it
# (the MinGW-w64 linker, for one, takes its time stamp from it if it is set).
# Outside a git checkout (an unpacked source archive) there is no commit to
# take it from: the check is skipped (77) unless SOURCE_DATE_EPOCH is set.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  epoch=$SOURCE_DATE_EPOCH
elif ! command -v git >/dev/null; then
  echo "skipped: git is missing and SOURCE_DATE_EPOCH is not set: no commit time to date the packages by"
  exit 77
elif ! epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  echo "skipped: $source is not a git checkout and SOURCE_DATE_EPOCH is not set: no commit time to date the packages by"
  exit 77
fi
unset SOURCE_DATE_EPOCH

presets=(release)
windows_missing=
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  windows_missing="MinGW-w64 is missing (Debian package g++-mingw-w64-x86-64-posix)"
# The Windows build draws the program's icon with a script.
command -v python3 >/dev/null || windows_missing=${windows_missing:-"Python 3 is missing (Debian package python3)"}
if [ -z "$windows_missing" ]; then
  presets+=(windows)
  # The test package: its programs build GoogleTest from Debian's sources.
  if [ -f /usr/src/googletest/CMakeLists.txt ]; then
    presets+=(windows-tests)
  elif [ "${CI:-}" = true ]; then
    echo "GoogleTest's sources are missing (Debian package libgtest-dev): the test package cannot be checked" >&2
    exit 1
  else
    echo "skipped in part: the test package, for GoogleTest's sources are missing (Debian package libgtest-dev)"
  fi
elif [ "${CI:-}" = true ]; then
  echo "$windows_missing: linklist.exe cannot be checked" >&2
  exit 1
else
  echo "skipped in part: linklist.exe and the zip, for $windows_missing"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two folders whose names differ in length too, one with a space and an
# apostrophe in it, so that a path in a binary would show.
copies=("$work/a/linklist" "$work/second build's copy/src")
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # The files as they are in the working tree, tracked or new, not ignored.
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
       xargs -0 -r cp --parents -t "$copy") || { echo "copying the sources failed"; exit 1; }
  else
    (cd "$source" && tar --exclude=./build -cf - .) | tar -C "$copy" -xf -
  fi
done
# The second build also runs under another umask and time zone, which must
# not reach the packages either.
settings=("umask 022; export TZ=UTC0" "umask 027; export TZ=Asia/Tokyo")
for i in 0 1; do
  for preset in "${presets[@]}"; do
    echo "== $preset build in ${copies[$i]}"
    # The tool's packages by CPack; the test package by its own target.
    package=(cpack)
    [ "$preset" != windows-tests ] || package=(cmake --build . --target test_package)
    (eval "${settings[$i]}" && cd "${copies[$i]}" && cmake --preset "$preset" >/dev/null &&
       cmake --build --preset "$preset" -j "$jobs" >/dev/null &&
       cd "build/$preset" && SOURCE_DATE_EPOCH=$epoch "${package[@]}" >/dev/null) ||
      { echo "the $preset build in ${copies[$i]} failed"; exit 1; }
  done
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${copies[0]}/build/release/CMakeCache.txt")
artifacts=(build/release/linklist build/release/linklist-"$version"-Linux.tar.gz)
for deb in "${copies[0]}"/build/release/linklist_"$version"_*.deb; do
  [ -e "$deb" ] && artifacts+=(build/release/"${deb##*/}")
done
if [[ " ${presets[*]} " == *" windows "* ]]; then
  artifacts+=(build/windows/linklist.exe build/windows/linklist-"$version"-Windows.zip)
fi
status=0
if [[ " ${presets[*]} " == *" windows-tests "* ]]; then
  artifacts+=(build/windows-tests/linklist-"$version"-Windows-tests.zip)
  # The test package tests the linklist.exe users get, not one of its own.
  for copy in "${copies[@]}"; do
    cmp -s "$copy/build/windows/linklist.exe" "$copy/build/windows-tests/linklist.exe" ||
      { echo "DIFFERENT: linklist.exe of the windows and windows-tests builds in $copy"; status=1; }
  done
fi
for artifact in "${artifacts[@]}"; do
  sums=()
  for copy in "${copies[@]}"; do
    sums+=("$(sha256sum <"$copy/$artifact" | cut -d' ' -f1)")
  done
  if [ "${sums[0]}" = "${sums[1]}" ]; then
    echo "${sums[0]}  ${artifact##*/}"
  else
    echo "DIFFERENT: ${artifact##*/}: ${sums[0]} and ${sums[1]}"
    status=1
  fi
done
exit "$status"
