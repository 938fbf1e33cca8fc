#!/bin/sh
# Installs the build into a temporary prefix and checks what the desktop takes from it: the desktop
# entry (desktop-file-validate), the icon it names (an SVG in the hicolor theme), the program it
# starts, and the manual pages (man --warnings: any troff or man warning fails).
# Usage: check_install.sh BUILD_FOLDER
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The install warns where it cannot give the binaries their capability; that is not a fault here.
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; fail "cmake --install"; }
rm -f "$prefix.log"

entry=$prefix/share/applications/tavorlin.desktop
[ -f "$entry" ] || fail "no desktop entry in $prefix/share/applications"
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
for key in Name Comment Icon Categories Exec; do
  grep -q "^$key=." "$entry" || fail "the desktop entry has no $key"
done

icon=$(sed -n 's/^Icon=//p' "$entry")
svg=$prefix/share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$svg" ] || fail "the icon $icon is not at $svg"
/usr/bin/python3 -c '
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" and root.get("viewBox") else 1)
' "$svg" || fail "$svg is not a scalable SVG with a viewBox"
cmp -s "$svg" "$(dirname "$0")/../../resources/icons/tavorlin.svg" || fail "the installed icon is not the window's icon"

program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$prefix/bin/$program" ] || fail "the entry starts $program, which is not in $prefix/bin"
[ -x "$prefix/bin/tavorlin-cli" ] || fail "tavorlin-cli is not in $prefix/bin"

for page in tavorlin tavorlin-cli; do
  file=$prefix/share/man/man1/$page.1
  [ -f "$file" ] || fail "no manual page $file"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null) || fail "man $page: $warnings"
  [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
  # The page is found by its name through the prefix's manual path, as man(1) would for a user.
  MANPATH=$prefix/share/man man -w "$page" | grep -qx "$file" || fail "man does not find $page under $prefix"
done
echo "installed into $prefix: desktop entry, icon, manual pages valid"
