#!/bin/sh
# Runs a fuzz target on a fresh copy of its starting corpus, so the corpus in
# the source tree never changes.
#   run-fuzz.sh CORPUS WORK TARGET [LIBFUZZER OPTIONS...]
set -eu
corpus=$1
work=$2
target=$3
shift 3
rm -rf -- "$work"
mkdir -p -- "$work"
cp -- "$corpus"/* "$work"/
exec "$target" "$@" "$work"
