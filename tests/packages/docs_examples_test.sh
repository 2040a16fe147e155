#!/bin/sh
# The Linux examples of README.md and of the manual page, taken from their
# own text and run as a reader would type them: every ```console block of
# README.md, and every example of the manual page's EXAMPLES section as
# `man` renders it. A line that begins "$ " is a command, and the lines
# after it are what the page shows it giving, lines of out.txt each (so
# each must end in CR LF, and nothing else may be printed). The blocks of
# one page run in order in one sh, in a new home whose ~/Bookmarks holds
# the shortcuts of examples/, starting in that home, as a reader who went
# through the page from the top would; a block's output must be what the
# page shows, byte for byte, and it may write nothing on standard error.
# A manual page example with no command shows a shortcut's text, a blank
# line and the line it gives: that text, saved with CR LF line ends under
# the .url name the sentence before it gives, must give that line.
#   docs_examples_test.sh LINKLIST README.md linklist.1 EXAMPLES
# Exits 77 (skipped) where neither mandoc nor groff is there to render the
# manual page; README.md's examples are run all the same.
set -eu
tool=$(cd "$(dirname "$1")" && pwd)/${1##*/}
readme=$2
page=$3
examples=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$tool" "$work/bin/linklist"
fail=

# Splits the blocks read on standard input, each after a line "@@ NAME",
# into DIR/N.commands, DIR/N.shown and DIR/N.name (the NAME, if any).
split_blocks() {
  mkdir "$1"
  awk -v dir="$1" '
    /^@@/ { n++; commands = dir "/" n ".commands"; shown = dir "/" n ".shown"
            printf "" >commands; printf "" >shown; print substr($0, 4) >(dir "/" n ".name"); next }
    /^\$ / { print substr($0, 3) >commands; next }
    { print >shown }'
}

# Runs the blocks in DIR in order, in one sh in a new home, and compares
# each block's output with what its page shows.
run_blocks() {
  dir=$1
  what=$2
  home=$dir.home
  mkdir -p "$home/Bookmarks"
  cp "$examples"/*.url "$home/Bookmarks/"
  script=
  n=0
  runnable=0
  for commands in "$dir"/*.commands; do
    [ -e "$commands" ] || break
    n=$((n + 1))
    [ -s "$dir/$n.commands" ] || continue
    runnable=$((runnable + 1))
    script="$script{
$(cat "$dir/$n.commands")
} >\"\$DOCS_OUT/$n.got\" 2>\"\$DOCS_OUT/$n.err\"
"
  done
  [ "$runnable" -gt 0 ] || { echo "$what: no examples found"; fail=yes; return; }
  echo "$what: $runnable examples with commands"
  (cd "$home" && env -i HOME="$home" PATH="$work/bin:/usr/bin:/bin" DOCS_OUT="$dir" sh -c "$script") ||
    true
  i=0
  while [ "$i" -lt "$n" ]; do
    i=$((i + 1))
    [ -s "$dir/$i.commands" ] || continue
    awk '{ printf "%s\r\n", $0 }' "$dir/$i.shown" >"$dir/$i.expected"
    if ! cmp -s "$dir/$i.expected" "$dir/$i.got" 2>/dev/null; then
      echo "$what, example $i:"; sed 's/^/  $ /' "$dir/$i.commands"
      echo "gives:"; cat -A "$dir/$i.got" 2>/dev/null || true
      echo "where the page shows:"; cat -A "$dir/$i.expected"
      fail=yes
    fi
    if [ -s "$dir/$i.err" ]; then
      echo "$what, example $i, writes on standard error:"; cat "$dir/$i.err"
      fail=yes
    fi
  done
}

# README.md: its ```console blocks.
awk '
  /^```/ { if (inside) { inside = 0; next } if ($0 == "```console") { inside = 1; print "@@" }; next }
  inside { print }' "$readme" | split_blocks "$work/readme"
run_blocks "$work/readme" README.md

# The manual page, as rendered: under EXAMPLES, the prose is indented by
# the section's indent and the examples further.
if command -v mandoc >/dev/null; then
  mandoc -T ascii "$page" >"$work/page.txt"
elif command -v groff >/dev/null; then
  groff -man -T ascii -P -c "$page" >"$work/page.txt" 2>/dev/null
else
  echo "skipped: neither mandoc nor groff is installed to render the manual page"
  [ -z "$fail" ] || exit 1
  exit 77
fi
# Bold and underline are overstruck: a character, a backspace, and another.
bs=$(printf '\b')
LC_ALL=C sed "s/.$bs//g" "$work/page.txt" | awk '
  /^[^ ]/ { section = $0; next }
  section != "EXAMPLES" { next }
  /^ *$/ { if (inside) blank++; next }
  {
    match($0, /^ */); indent = RLENGTH
    if (prose == 0) prose = indent
    if (indent == prose) { if (inside) close_block(); last = $0; inside = 0; next }
    if (!inside) { inside = 1; blank = 0; lines = 0; name = "" ; n = split(last, words, " ")
                   for (i = 1; i <= n; i++) if (words[i] ~ /\.url:?$/) { name = words[i]; sub(/:$/, "", name) } }
    while (blank > 0) { block[++lines] = ""; blank-- }
    block[++lines] = substr($0, indent + 1)
  }
  function close_block(   i) {
    print "@@ " name
    for (i = 1; i <= lines; i++) print block[i]
    lines = 0
  }
  END { if (inside) close_block() }' >"$work/page-blocks"
split_blocks "$work/page" <"$work/page-blocks"
grep -q . "$work/page"/*.commands || { echo "linklist.1: no examples found"; exit 1; }
run_blocks "$work/page" linklist.1
# A block without a command is a shortcut's text, a blank line, and the
# line it gives.
shortcuts=0
for commands in "$work/page"/*.commands; do
  [ ! -s "$commands" ] || continue
  block=${commands%.commands}
  name=$(cat "$block.name")
  [ -n "$name" ] || { echo "linklist.1: a shortcut example with no .url name before it"; fail=yes; continue; }
  shortcuts=$((shortcuts + 1))
  mkdir "$work/shortcut-run"
  awk '/^$/ { exit } { printf "%s\r\n", $0 }' "$block.shown" >"$work/shortcut-run/$name"
  awk 'after { printf "%s\r\n", $0 } /^$/ { after = 1 }' "$block.shown" >"$block.expected"
  (cd "$work/shortcut-run" && "$tool" "$name") </dev/null
  if ! cmp -s "$block.expected" "$work/shortcut-run/out.txt" 2>/dev/null; then
    echo "linklist.1: the shortcut $name, as the page shows it:"; cat -A "$work/shortcut-run/$name"
    echo "gives:"; cat -A "$work/shortcut-run/out.txt" 2>/dev/null || true
    echo "where the page shows:"; cat -A "$block.expected"
    fail=yes
  fi
  rm -rf "$work/shortcut-run"
done
echo "linklist.1: $shortcuts shortcut examples"
[ "$shortcuts" -gt 0 ] || { echo "linklist.1: no shortcut example found"; fail=yes; }
[ -z "$fail" ]
