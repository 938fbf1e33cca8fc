#!/bin/sh
# Installs the build into a temporary prefix and checks what the desktop takes from it: the desktop
# entry (desktop-file-validate), the icon it names (an SVG in the hicolor theme), the program it
# starts, the manual pages (man --warnings: any troff or man warning fails), and that the manual
# pages and the shell completions know every command and option that the help names, and every key
# of the settings.
# Usage: check_install.sh BUILD_FOLDER
set -eu
# The sanitizers' leak report is not what this checks.
export ASAN_OPTIONS=detect_leaks=0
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

# The words of a roff page as its reader sees them: "\-\-yes" is --yes, "\fB" only a font.
plain() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(em/-/g' "$1"; }
# Whether the option WORD stands in the text on standard input as a word of its own.
has_word() { grep -qE -- "(^|[^A-Za-z0-9-])$1([^A-Za-z0-9-]|\$)"; }

cli=$prefix/bin/tavorlin-cli
cli_page=$(plain "$prefix/share/man/man1/tavorlin-cli.1")
help=$("$cli" --help)
commands=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' | sort -u)
options=$(printf '%s\n' "$help" | sed -n '/^Options:/,/^$/s/^  \(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p')
shorts=$(printf '%s\n' "$help" | sed -n '/^Options:/,/^$/s/^  \(-[a-z]\), .*/\1/p')
[ -n "$commands" ] && [ -n "$options" ] || fail "no commands or options in tavorlin-cli --help"

for command in $commands; do
  printf '%s\n' "$cli_page" | grep -q "^$command\( \|$\)" || fail "tavorlin-cli(1) has no command $command"
done
for option in $options $shorts; do
  printf '%s\n' "$cli_page" | has_word "$option" || fail "tavorlin-cli(1) has no option $option"
done

bash_file=$prefix/share/bash-completion/completions/tavorlin-cli
zsh_file=$prefix/share/zsh/site-functions/_tavorlin-cli
[ -f "$bash_file" ] || fail "no bash completion at $bash_file"
[ -f "$zsh_file" ] || fail "no zsh completion at $zsh_file"
registered=$(bash -c 'source "$1" && complete -p tavorlin-cli' sh "$bash_file") || fail "bash: $registered"
printf '%s\n' "$registered" | grep -q -- "-F _tavorlin_cli tavorlin-cli$" || fail "bash registers: $registered"
zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -d "$2/zcompdump"
  [[ ${_comps[tavorlin-cli]} == _tavorlin-cli ]] && autoload -Uz +X _tavorlin-cli' \
  sh "$(dirname "$zsh_file")" "$prefix" || fail "zsh's compinit does not load _tavorlin-cli"

# What bash offers after "tavorlin-cli WORDS..." ($1 ...), one word a line.
offered() { bash -c 'source "$1"; shift; COMP_WORDS=(tavorlin-cli "$@"); COMP_CWORD=$#
  _tavorlin_cli; printf "%s\n" "${COMPREPLY[@]}"' sh "$bash_file" "$@"; }
offered_commands=$(offered "")
for command in $commands; do
  printf '%s\n' "$offered_commands" | grep -qx "$command" || fail "bash does not offer the command $command"
  own_help=$("$cli" "$command" --help)
  [ "$own_help" = "$("$cli" help "$command")" ] || fail "$command --help and help $command differ"
  own=$(printf '%s\n' "$own_help" | sed -n '/^Options:/,/^$/s/^  \(-[a-z]\), \(--[a-z-]*\).*/\1 \2/p
                                          /^Options:/,/^$/s/^  \(--[a-z-]*\).*/\1/p')
  after=$(offered "$command" -)
  zsh_case=$(sed -n "/^    $command)\$/,/;;/p" "$zsh_file")
  for option in $own; do
    printf '%s\n' "$after" | grep -qx -- "$option" || fail "bash does not offer $option after $command"
    printf '%s\n' "$zsh_case" | grep -q -- "$option[]\[},' ]" || fail "zsh does not offer $option after $command"
  done
done
printf '%s\n' "$(offered download --project "$(dirname "$0")/../data/")" | grep -q . ||
  fail "bash offers no files after --project"

# The window's page: the options of its help, and every key of the settings that are read.
window_page=$(plain "$prefix/share/man/man1/tavorlin.1")
for option in $("$prefix/bin/$program" --help | grep -o -- '--\{0,1\}-[a-z][a-z-]*' | sort -u); do
  printf '%s\n' "$window_page" | has_word "$option" || fail "tavorlin(1) has no option $option"
done
keys=$(grep -o 'get("[A-Za-z]*")' "$(dirname "$0")/../../src/workbench/StoredSettings.cpp" | sed 's/get("\(.*\)")/\1/' | sort -u)
[ -n "$keys" ] || fail "no settings keys found in StoredSettings.cpp"
for key in $keys; do
  printf '%s\n' "$window_page" | grep -q "$key" || fail "tavorlin(1) does not name the setting $key"
done
echo "installed into $prefix: desktop entry, icon, manual pages and completions valid and complete"
