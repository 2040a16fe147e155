#!/bin/sh
# The manual page's date is the date of its last change: the date in the
# .TH line of the page as committed at HEAD may be no earlier than the day
# the last commit that changed the page was written (its author date, in
# its author's calendar, which a rebase or a cherry-pick keeps). Merges are
# passed over: a merge that brings a change in is not when it was made. A
# change not yet committed is not judged.
#   manpage_date_test.sh SOURCE doc/linklist.1
# Exits 77 (skipped) where git is missing, SOURCE is not the top of a git
# checkout (an unpacked source archive), or the checkout is shallow and
# its history ends before the page's last change.
set -eu
source=$1
page=$2
command -v git >/dev/null || { echo "skipped: git is missing"; exit 77; }
top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) &&
  [ "$(cd "$top" && pwd -P)" = "$(cd "$source" && pwd -P)" ] ||
  { echo "skipped: $source is not the top of a git checkout"; exit 77; }
last=$(git -C "$source" log -1 --no-merges --format=%H -- "$page")
[ -n "$last" ] || { echo "$page was never committed"; exit 1; }
if [ "$(git -C "$source" rev-parse --is-shallow-repository)" = true ] &&
   [ -z "$(git -C "$source" log -1 --format=%P "$last")" ]; then
  echo "skipped: a shallow clone, whose history ends before the last change to $page"
  exit 77
fi
written=$(git -C "$source" log -1 --format=%as "$last")
dated=$(git -C "$source" show "HEAD:$page" | sed -n 's/^\.TH [^ ]* [^ ]* \([0-9-]*\) .*/\1/p')
case $dated in
  [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]) ;;
  *) echo "the .TH line of $page gives no date YYYY-MM-DD: \"$dated\""; exit 1 ;;
esac
# ISO dates compare as text.
if [ "$(printf '%s\n%s\n' "$dated" "$written" | LC_ALL=C sort | head -n 1)" != "$written" ]; then
  echo "$page is dated $dated, but changed on $written by"
  git -C "$source" log -1 --format='  %h %s' "$last"
  echo "set the date in its .TH line to the day of the change"
  exit 1
fi
