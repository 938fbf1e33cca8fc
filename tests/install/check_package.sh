#!/bin/bash
# Builds the Debian package (scripts/package, which also runs lintian and appstreamcli on it) and
# installs it into a fresh Debian 12 root made by debootstrap from the machine's Debian mirror:
# apt-get install pulls only Debian's packages; as a user who is not root, tavorlin-cli --version,
# man tavorlin-cli, the completions as bash and zsh find them, tavorlin-cli check against the simulator with the echo through the capability
# (in a network namespace of its own, where ping sockets are not allowed), and the window on Xvfb;
# then apt-get purge, after which no path of dpkg -L is left, and apt-get autoremove --purge of the
# packages it pulled, after which the root holds exactly the paths it held before the install.
# The root, its package lists and the package's dependencies are fetched beforehand by
# `check_package.sh --prepare` (scripts/bootstrap --dev runs it) and kept (build/debian-root, or
# $TAVORLIN_DEBIAN_ROOT) for 30 days; the test itself works on a copy of it in a network namespace
# without a link, so that the install takes nothing from the network. Exit 77 (skipped) where this
# machine cannot make the root, or it has not been prepared, with the reason.
# Usage: check_package.sh [--prepare] SOURCE_FOLDER WORK_FOLDER
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
step() { echo "== $*"; }

# What the package depends on (dpkg-shlibdeps finds them; the test checks that they are still these),
# downloaded into the kept root by --prepare.
dependencies="libcap2-bin libc6 libgcc-s1 libpocofoundation80 libpoconet80 libqt6core6 libqt6gui6 libqt6svg6 libqt6widgets6 libsodium23 libstdc++6"

prepare=${TAVORLIN_PACKAGE_PREPARE:-}
if [ "${1:-}" = --prepare ]; then
  prepare=1
  shift
fi
if [ "${1:-}" != --in-namespace ]; then
  source=$(cd "$1" && pwd)
  mkdir -p "$2"
  work=$(cd "$2" && pwd)
  [ "$(id -u)" -eq 0 ] || skip "making a Debian root with debootstrap and chroot needs root"
  for tool in debootstrap unshare nsenter chroot flock timeout ip Xvfb dpkg-deb; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/bootstrap --dev installs it)"
  done
  [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null ||
    skip "the simulator needs Debian's python3-pyftpdlib (scripts/bootstrap --dev installs it)"
  unshare --mount --net true 2>/dev/null || skip "this machine does not let the test make mount and network namespaces"
  # The mounts of the root (its /proc, the kept downloads) live in a mount namespace of this run
  # alone: they go when it ends, however it ends, and never lie under a folder that is removed.
  TAVORLIN_PACKAGE_PREPARE=$prepare exec unshare --mount --propagation private bash "$0" --in-namespace "$source" "$work"
fi
source=$2
work=$3
# The run's report stays beside its other logs.
exec > >(tee "$work/check_package.log") 2>&1
cache=${TAVORLIN_DEBIAN_ROOT:-$source/build/debian-root}
suite=bookworm
version=$(sed -n 's/^project(Tavorlin VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $source/CMakeLists.txt"
pids=()
# Only the processes this run started, each by its id.
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# The machine's own Debian mirror, as apt is configured here (deb822 or one-line sources).
mirror=${TAVORLIN_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(awk '/^URIs:/ { uri = $2 } /^Suites:/ && $0 ~ " '"$suite"'( |$)" && uri != "" { print uri; exit }
                /^$/ { uri = "" }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && $3 == "'"$suite"'" { print $2; exit }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || skip "apt has no Debian $suite mirror configured here"
# A proxy that apt goes through here serves debootstrap and the root's apt as well.
proxy=$(apt-config dump --format '%v%n' Acquire::http::Proxy 2>/dev/null | head -n 1)
[ -z "$proxy" ] || export http_proxy=$proxy

if [ -z "$prepare" ]; then
step "the package (scripts/package --no-screenshots)"
export TAVORLIN_PACKAGE_BUILD=$work/build
# Its bootstrap leaves the root alone: this test takes the root as bootstrap made it, offline.
TAVORLIN_KEEP_DEBIAN_ROOT=1 timeout -k 10 900 "$source/scripts/package" --no-screenshots >"$work/package.log" 2>&1 || {
  tail -n 40 "$work/package.log"
  fail "scripts/package failed (log: $work/package.log)"
}
deb=$(ls "$work/build/tavorlin_${version}_"*.deb)
cat "$work/build/appstream.log"
echo "lintian: no tags"
echo "dpkg-deb -c $(basename "$deb"):"
dpkg-deb -c "$deb" | awk '{ print "  " $1, $2, $6 }'

# The postinst where the file system keeps no capabilities: a setcap that fails as it does there.
# The install goes on, and says so for each program.
mkdir -p "$work/postinst/bin"
dpkg-deb -e "$deb" "$work/postinst/control"
printf '#!/bin/sh\necho "Failed to set capabilities on file $2: Operation not supported" >&2\nexit 1\n' \
  >"$work/postinst/bin/setcap"
chmod 755 "$work/postinst/bin/setcap"
out=$(PATH=$work/postinst/bin:$PATH sh "$work/postinst/control/postinst" configure 2>&1) ||
  fail "the postinst fails where setcap fails: $out"
echo "postinst configure, where setcap fails:"
printf '%s\n' "$out" | sed 's/^/  /'
for program in tavorlin tavorlin-cli; do
  printf '%s\n' "$out" | grep -q "^tavorlin: setcap cap_net_raw+ep /usr/bin/$program failed (.*Operation not supported): the file system may keep no capabilities" ||
    fail "the postinst does not say that /usr/bin/$program got no capability"
done
fi

step "the Debian $suite root (debootstrap from $mirror, kept in $cache)"
base=$cache/$suite
stamp=$cache/$suite.made
mkdir -p "$cache/archives/partial"
# One run at a time on the kept root and downloads (another build folder's test may share them).
exec 9>"$cache/lock"
flock -w 600 9 || fail "another run has held $cache/lock for 10 minutes"
# A Debian system as a technician's PC has it, with the manual reader and both shells' completion.
include=man-db,bash-completion,zsh
if [ ! -f "$stamp" ] || [ "$(sed -n 1p "$stamp")" != "$mirror $include" ] ||
  [ "$(sed -n 2p "$stamp")" != "$dependencies" ] || [ -n "$(find "$stamp" -mtime +30)" ]; then
  [ -n "$prepare" ] || skip "the Debian root in $cache is not prepared (scripts/bootstrap --dev prepares it)"
  rm -rf --one-file-system "$base" "$base.new" "$stamp"
  if ! timeout -k 10 600 debootstrap --variant=minbase --include="$include" --cache-dir="$cache/archives" \
    "$suite" "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -n 5 "$cache/debootstrap.log"
    rm -rf --one-file-system "$base.new"
    skip "debootstrap could not make a $suite root from $mirror (log: $cache/debootstrap.log)"
  fi
  mv "$base.new" "$base"
  root=$base
  printf 'deb %s %s main\ndeb %s %s-updates main\n' "$mirror" "$suite" "$mirror" "$suite" >"$root/etc/apt/sources.list"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  [ -z "$proxy" ] || printf 'Acquire::http::Proxy "%s";\n' "$proxy" >"$root/etc/apt/apt.conf.d/01proxy"
  mount -t proc proc "$root/proc"
  mount --bind "$cache/archives" "$root/var/cache/apt/archives"
  # The lists and the dependencies with what they pull, downloaded only: the test installs them.
  if ! timeout -k 10 300 chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    apt-get update -qq -o APT::Update::Error-Mode=any >"$cache/apt-update.log" 2>&1 ||
    ! timeout -k 10 600 chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --download-only --no-install-recommends \
      $dependencies >"$cache/apt-download.log" 2>&1; then
    umount "$root/var/cache/apt/archives" "$root/proc"
    tail -n 5 "$cache/apt-update.log" "$cache/apt-download.log" 2>/dev/null
    skip "apt in the $suite root could not fetch the package's dependencies from $mirror (logs in $cache)"
  fi
  umount "$root/var/cache/apt/archives" "$root/proc"
  rm -f "$root/etc/resolv.conf" "$root/etc/apt/apt.conf.d/01proxy"
  printf '%s\n%s\n' "$mirror $include" "$dependencies" >"$stamp"
  echo "made $base"
else
  echo "kept from $(date -r "$stamp" '+%Y-%m-%d %H:%M')"
fi
[ -z "$prepare" ] || exit 0
# The package depends on what was fetched for it, no more.
wanted=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | LC_ALL=C sort | tr '\n' ' ')
[ "$wanted" = "$(printf '%s\n' $dependencies | LC_ALL=C sort | tr '\n' ' ')" ] ||
  fail "the package depends on $wanted; $0 downloads $dependencies for it: change its list"

root=$work/root
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
mount -t proc proc "$root/proc"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
mkdir -p "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
cp "$deb" "$root/tmp/"
chmod 644 "$root/tmp/$(basename "$deb")"

# A command in the root, bounded in time, with a clean environment, in a network namespace of
# its own without a link: nothing in the root reaches the network.
in_root() {
  local seconds=$1
  shift
  timeout -k 10 "$seconds" unshare --net chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    HOME=/root DEBIAN_FRONTEND=noninteractive "$@"
}
# What the file system holds, less what apt, dpkg and the users keep for themselves.
snapshot() {
  in_root 120 find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log -o -path /home \
    -o -path /root \) -prune -o -print | LC_ALL=C sort >"$1"
}
packages() { in_root 60 dpkg-query -W -f '${Package} ${Version}\n' | LC_ALL=C sort; }

step "apt-get install ./$(basename "$deb")"
# The user of the programs, made first: the comparison after the purge is then with the root as
# the package found it.
in_root 60 useradd --create-home tech
packages >"$work/packages.before"
snapshot "$work/fs.before"
in_root 600 apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" >"$work/apt-install.log" 2>&1 || {
  tail -n 30 "$work/apt-install.log"
  fail "apt-get install of the package failed (log: $work/apt-install.log)"
}
packages >"$work/packages.after"
added=$(LC_ALL=C comm -13 "$work/packages.before" "$work/packages.after")
echo "$(printf '%s\n' "$added" | wc -l) packages installed, the package and:"
others=$(printf '%s\n' "$added" | awk '$1 != "tavorlin" { print $1 }')
printf '%s\n' "$added" | awk '$1 != "tavorlin"' | tr '\n' ' ' | fold -s -w 98 | sed 's/^/  /'
echo
# Each of them in the very version that the Debian mirror offers.
policy=$(in_root 60 apt-cache madison $others)
printf '%s\n' "$added" | awk '$1 != "tavorlin"' | while read -r name installed; do
  printf '%s\n' "$policy" | awk -F '|' -v n="$name" -v v="$installed" -v m="$mirror" \
    '{ for (i = 1; i <= 3; i++) gsub(/^ +| +$/, "", $i) }
     $1 == n && $2 == v && index($3, m) == 1 { found = 1 } END { exit !found }' ||
    fail "$name $installed does not come from $mirror"
done || exit 1
echo "every one of them from $mirror"
grep -q "^tavorlin $version\$" "$work/packages.after" || fail "tavorlin $version is not installed"
caps=$(in_root 30 getcap /usr/bin/tavorlin /usr/bin/tavorlin-cli)
echo "$caps"
for program in tavorlin tavorlin-cli; do
  printf '%s\n' "$caps" | grep -qx "/usr/bin/$program cap_net_raw=ep" || fail "the postinst gave /usr/bin/$program no cap_net_raw"
done

step "use as the user tech"
# A copy of the program without the capability: it must fall back to the FTP port, which shows
# that the echo of the installed one came through its capability.
in_root 30 cp /usr/bin/tavorlin-cli /tmp/tavorlin-cli-without-capability
mkdir -p "$work/terminal/fr0/APP"
rm -f "$work/sim.ready" "$work/xvfb.display"
# A network namespace with its loopback alone, where no group may open ping sockets: an echo
# needs the raw socket that only the capability gives.
exec 3>"$work/xvfb.display"
# Both end with this shell, and after 5 minutes whatever happens.
unshare --net bash -c '
  set -e
  ip link set lo up
  sysctl -qw net.ipv4.ping_group_range="1 0"
  timeout 300 /usr/bin/python3 "$1/sim/zr_sim.py" --root "$2/terminal" --ready-file "$2/sim.ready" \
    --stdin-ignore </dev/null >"$2/sim.log" 2>&1 &
  sim=$!
  timeout 300 Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 </dev/null >"$2/xvfb.log" 2>&1 &
  xvfb=$!
  trap "kill $sim $xvfb 2>/dev/null; exit 0" TERM INT
  wait' sh "$source" "$work" &
pids+=($!)
exec 3>&-
for _ in $(seq 300); do
  [ -s "$work/sim.ready" ] && [ -s "$work/xvfb.display" ] && break
  sleep 0.1
done
[ -s "$work/sim.ready" ] || fail "the simulator was not ready within 30 s: $(cat "$work/sim.log")"
[ -s "$work/xvfb.display" ] || fail "Xvfb was not ready within 30 s: $(cat "$work/xvfb.log")"
ftp=$(sed -n 's/^ftp=\([0-9]*\) .*/\1/p' "$work/sim.ready")
display=:$(head -n 1 "$work/xvfb.display")
namespace=/proc/${pids[0]}/ns/net
tech=$(in_root 30 id -u tech):$(in_root 30 id -g tech)
# A command of the user tech in the root, inside the network namespace of the simulator.
as_tech() {
  local seconds=$1
  shift
  timeout -k 10 "$seconds" nsenter --net="$namespace" chroot --userspec="$tech" --groups="${tech#*:}" "$root" /usr/bin/env -i \
    PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=/home/tech USER=tech TAVORLIN_PASSWORD=secret "$@"
}

out=$(as_tech 30 tavorlin-cli --version)
echo "\$ tavorlin-cli --version"
echo "$out"
[ "$out" = "tavorlin-cli $version" ] || fail "tavorlin-cli --version prints \"$out\", not tavorlin-cli $version"
out=$(as_tech 30 tavorlin --version)
echo "\$ tavorlin --version"
echo "$out"
[ "$out" = "tavorlin $version" ] || fail "tavorlin --version prints \"$out\", not tavorlin $version"
page=$(as_tech 60 env MANWIDTH=80 man -P cat tavorlin-cli 2>&1) || fail "man tavorlin-cli: $page"
echo "\$ man tavorlin-cli | head -n 4"
printf '%s\n' "$page" | head -n 4
printf '%s\n' "$page" | grep -qE "^ +tavorlin-cli +- " ||
  fail "man tavorlin-cli shows no NAME line: $(printf '%s\n' "$page" | head -n 10)"

# Both shells find the completions where they look for those of packages, by themselves.
out=$(as_tech 30 bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion tavorlin-cli &&
  complete -p tavorlin-cli && COMP_WORDS=(tavorlin-cli d) COMP_CWORD=1 && _tavorlin_cli && echo "${COMPREPLY[*]}"' 2>&1) ||
  fail "bash does not load the completion of tavorlin-cli: $out"
echo "bash: $out" | tr '\n' ' '
echo
printf '%s\n' "$out" | grep -q -- "^complete .*-F _tavorlin_cli tavorlin-cli$" &&
  printf '%s\n' "$out" | tail -n 1 | tr ' ' '\n' | grep -qx download ||
  fail "bash does not complete tavorlin-cli d to download: $out"
out=$(as_tech 30 zsh -f -c 'autoload -Uz compinit && compinit -u -d /tmp/zcompdump && print -r -- ${_comps[tavorlin-cli]}' 2>&1) ||
  fail "zsh's compinit: $out"
echo "zsh: tavorlin-cli is completed by $out"
[ "$out" = _tavorlin-cli ] || fail "zsh does not find _tavorlin-cli in its own path"

echo "\$ tavorlin-cli check 127.0.0.1:$ftp --login default"
out=$(as_tech 60 tavorlin-cli check "127.0.0.1:$ftp" --login default 2>&1) || fail "tavorlin-cli check: $out"
echo "$out"
printf '%s\n' "$out" | grep -qx "Result: connected" || fail "tavorlin-cli check did not connect"
if printf '%s\n' "$out" | grep -q "Ping is not permitted\|answers on its FTP port"; then
  fail "tavorlin-cli checked the FTP port instead of pinging: the capability did not work"
fi
echo "\$ /tmp/tavorlin-cli-without-capability check 127.0.0.1:$ftp --login default"
out=$(as_tech 60 /tmp/tavorlin-cli-without-capability check "127.0.0.1:$ftp" --login default 2>&1) ||
  fail "the copy without the capability: $out"
printf '%s\n' "$out" | head -n 2 | cut -c 1-120
printf '%s\n' "$out" | grep -q "^Ping is not permitted here" ||
  fail "the copy without the capability pinged as well: the check above proves nothing here"

echo "\$ DISPLAY=$display tavorlin   (TAVORLIN_EXIT_WHEN_SHOWN=1: closes once shown)"
out=$(as_tech 60 env DISPLAY="$display" XDG_RUNTIME_DIR=/tmp TAVORLIN_EXIT_WHEN_SHOWN=1 tavorlin 2>&1) ||
  fail "the window: $out"
printf '%s\n' "$out" | grep "shown after" || fail "the window was not shown on Xvfb: $out"
cleanup
pids=()

step "apt-get purge tavorlin"
in_root 30 dpkg -L tavorlin >"$work/dpkg-L"
in_root 300 apt-get purge -y tavorlin >"$work/apt-purge.log" 2>&1 || {
  cat "$work/apt-purge.log"
  fail "apt-get purge tavorlin failed"
}
snapshot "$work/fs.purged"
in_root 30 dpkg-query -W tavorlin >/dev/null 2>&1 && fail "tavorlin is still known to dpkg after the purge"
left=0
kept=
while read -r path; do
  [ "$path" = /. ] && continue
  grep -qxF "$path" "$work/fs.purged" || continue
  # A folder stays where it was there before or another package has files in it.
  if [ -d "$root$path" ] && ! [ -L "$root$path" ] &&
    { grep -qxF "$path" "$work/fs.before" || in_root 30 dpkg -S "$path" >/dev/null 2>&1; }; then
    kept="$kept $path"
    continue
  fi
  echo "left behind: $path"
  left=$((left + 1))
done <"$work/dpkg-L"
echo "dpkg -L tavorlin named $(grep -vcx /. "$work/dpkg-L") paths; after the purge $left of them are left behind," \
  "and these folders stay, which were there before or hold other packages' files:$kept"
[ "$left" -eq 0 ] || fail "the purge left the paths above"

# Without the packages that the install pulled, the root is as the package found it: no file that
# a maintainer script made, nothing of the package anywhere.
# (Those that the root's packages only recommend go too: zsh recommends libpcre3, which the install
# pulled.)
in_root 300 apt-get autoremove --purge -y -o APT::AutoRemove::RecommendsImportant=false \
  -o APT::AutoRemove::SuggestsImportant=false >"$work/apt-autoremove.log" 2>&1 || {
  cat "$work/apt-autoremove.log"
  fail "apt-get autoremove --purge failed"
}
packages >"$work/packages.clean"
snapshot "$work/fs.clean"
if ! diff "$work/fs.before" "$work/fs.clean" >"$work/fs.diff"; then
  grep '^[<>]' "$work/fs.diff" | sed 's/^</gone:/; s/^>/new: /'
  fail "after the purge the root is not as before the install"
fi
cmp -s "$work/packages.before" "$work/packages.clean" || fail "apt-get autoremove left other packages than before"
echo "after apt-get autoremove --purge of the $(printf '%s\n' "$others" | grep -c .) packages it pulled: the same" \
  "$(wc -l <"$work/fs.clean") paths as before the install, not one more or less (diff of the two lists empty)"
echo "package installed, used and purged in a fresh Debian $suite root"
# The copy goes (the logs stay); its mounts first, so that nothing below them is removed.
if umount "$root/dev/shm" "$root/var/cache/apt/archives" "$root/proc"; then
  rm -rf --one-file-system "$root"
fi
