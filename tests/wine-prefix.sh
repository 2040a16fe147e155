#!/bin/sh
# Makes a fresh Wine prefix and keeps its server running for the whole test
# run, so each case starts in milliseconds (the first start of a prefix takes
# seconds); "stop" ends the servers again. As root it also makes
# PREFIX-unprivileged/prefix, owned by user 65534, for the cases that need an
# unprivileged user: Wine runs only in a prefix its own user owns.
#   wine-prefix.sh start|stop PREFIX
set -eu
export WINEDEBUG=-all
prefix="$2"
unprivileged="$prefix-unprivileged"

# Run as user 65534, in the unprivileged prefix.
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$unprivileged" WINEPREFIX="$unprivileged/prefix" "$@"
}

# Wine's processes outlive this script: none may hold on to the test runner's
# output, so every call has its own.
quiet() { "$@" </dev/null >/dev/null 2>&1; }

case "$1" in
  start)
    sh "$0" stop "$prefix"
    rm -rf "$prefix" "$unprivileged"
    mkdir -p "$prefix"
    WINEPREFIX="$prefix" quiet wineserver -p
    WINEPREFIX="$prefix" quiet wineboot -i
    if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
      mkdir -p "$unprivileged/prefix"
      chown -R 65534:65534 "$unprivileged"
      quiet as_nobody wineserver -p
      quiet as_nobody wineboot -i
    fi
    ;;
  stop)
    WINEPREFIX="$prefix" quiet wineserver -k || true
    if [ -d "$unprivileged/prefix" ]; then quiet as_nobody wineserver -k || true; fi
    ;;
esac
