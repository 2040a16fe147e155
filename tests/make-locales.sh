#!/bin/sh
# Builds the locales the Windows names tests run Wine under into a folder of
# the build tree, for LOCPATH: no root, no /etc/locale.gen, no locale-gen.
# localedef needs only the sources of the locales package; a locale whose
# source is missing is left out, with the reason, and its tests skip. A
# locale built before is kept.
#   make-locales.sh FOLDER NAME.UTF-8...
set -eu
folder=$1
shift
sources=/usr/share/i18n/locales
mkdir -p "$folder"
pids=
for name in "$@"; do
  base=${name%.UTF-8}
  if [ -f "$folder/$name/LC_CTYPE" ]; then
    continue
  fi
  if [ ! -f "$sources/$base" ] || [ ! -f /usr/share/i18n/charmaps/UTF-8.gz ]; then
    echo "not built: $name, the locales package is missing (no $sources/$base or its UTF-8 charmap)"
    continue
  fi
  # The five take some 6.5 seconds one after the other, 2 side by side.
  # Each is made in a folder of its own and moved into place whole, so a
  # run stopped half-way leaves no broken locale behind.
  rm -rf "$folder/$name.partial"
  (localedef -i "$base" -f UTF-8 "$folder/$name.partial" >"$folder/$name.log" 2>&1 &&
     mv "$folder/$name.partial" "$folder/$name" && rm -f "$folder/$name.log") &
  pids="$pids $!"
done
status=0
for pid in $pids; do
  wait "$pid" || status=1
done
for name in "$@"; do
  if [ -f "$folder/$name.log" ] && [ ! -f "$folder/$name/LC_CTYPE" ]; then
    echo "localedef failed for $name:"
    cat "$folder/$name.log"
  fi
done
exit "$status"
