#!/bin/sh
# Unpacks a release archive and runs the tool inside it on an example, as a
# user would after downloading it: the list must come out byte for byte.
#   package_test.sh ARCHIVE EXAMPLE.url [WINE]
set -eu
archive=$1
example=$2
wine=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$archive"
tool=$(find "$work" -type f \( -name linklist.exe -o -name linklist \) | head -n 1)
readme=$(find "$work" -type f -name 'README*' | head -n 1)
[ -n "$tool" ] || { echo "no linklist in $archive"; exit 1; }
[ -n "$readme" ] || { echo "no README in $archive"; exit 1; }
mkdir run
cp "$example" run/Example.url
cd run
${wine:+"$wine"} "$tool" Example.url </dev/null
printf 'Example,https://www.example.com/\r\n' >expected
cmp expected out.txt
