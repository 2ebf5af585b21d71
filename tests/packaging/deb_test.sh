#!/usr/bin/env bash
# The Debian package as the package manager installs it, in a root of its own (dpkg --root), so
# the test leaves the machine's own packages alone: lintian has nothing to say, the package
# brings what the launcher loads at run time (also as apt resolves it on a bare system), its
# pre-release versions sort as dpkg orders them, the launcher's files belong to root and only
# root may write its folder, it is marked as the package manager's, the man page and the
# AppStream metadata pass their linters, the installed launcher starts, and removing the
# package leaves nothing behind.
#   deb_test.sh DEB VERSION
set -uo pipefail
deb=${1:?} version=${2:?}
passed=0 failed=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok - $what"; passed=$((passed + 1)); else echo "not ok - $what"; failed=$((failed + 1)); fi
}
work=$(mktemp -d "${TMPDIR:-/tmp}/vendrel-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# lintian keeps its caches in the temporary folder and leaves them there.
mkdir -p "$work/tmp"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-not-root --force-depends "$@"; }

lintian_clean() {
  local report
  report=$(TMPDIR=$work/tmp lintian --fail-on error,warning "$deb" 2>&1)
  local rc=$?
  report=$(grep -v "running with root privileges is not recommended" <<<"$report")
  [ -n "$report" ] && echo "$report" | sed 's/^/  lintian: /'
  return $rc
}
check "lintian finds no error and no warning" lintian_clean
check "the package declares its libraries" bash -c "dpkg-deb -f '$deb' Depends | grep -q 'libc6'"
# What the launcher opens at run time, which dpkg-shlibdeps cannot see: GL through SDL's dlopen,
# and the CA bundle libcurl reads.
depends=$(dpkg-deb -f "$deb" Depends)
check "the package depends on the CA bundle and on GL" \
  bash -c "grep -q 'ca-certificates' <<<'$depends' && grep -q 'libgl1 | libegl1' <<<'$depends'"
check "the package recommends the Mesa drivers" bash -c "dpkg-deb -f '$deb' Recommends | grep -q 'libgl1-mesa-dri'"
# Resolved by apt on a system with nothing installed (an empty status file) and without
# recommends, the package brings what the launcher loads at run time.
: >"$work/empty-status"
closure() {
  apt-get install --simulate --no-install-recommends -o Dir::State::status="$work/empty-status" \
    -o Debug::NoLocking=1 "$(realpath "$deb")" >"$work/closure" 2>&1 ||
    { sed 's/^/  apt: /' "$work/closure" | tail -5; return 1; }
  grep -q '^Inst ca-certificates ' "$work/closure" &&
    grep -Eq '^Inst (libgl1|libegl1) ' "$work/closure" &&
    grep -q '^Inst libsdl2-2.0-0 ' "$work/closure"
}
check "apt installs the CA bundle, GL and SDL with it on a bare system" closure
# Pre-release versions in the order dpkg gives them.
debian_version() { bash "$(dirname "${BASH_SOURCE[0]}")/../../packaging/linux/debian-version" "$1"; }
ordered() {
  local a b
  a=$(debian_version "$1") b=$(debian_version "$2")
  dpkg --compare-versions "$a" lt "$b" || { echo "  $1 ($a) is not before $2 ($b)"; return 1; }
}
check "the package's version is the launcher's" test "$(dpkg-deb -f "$deb" Version)" = "$(debian_version "$version")"
check "1.9.0-rc.1 is 1.9.0~rc.1" test "$(debian_version 1.9.0-rc.1)" = "1.9.0~rc.1"
for pair in "1.9.0-rc.1 1.9.0" "1.9.0-alpha 1.9.0-beta" "1.9.0 1.9.1-rc.1" "1.9.0-rc.1 1.9.0-rc.2"; do
  check "dpkg orders ${pair/ / before }" ordered $pair
done

check "dpkg installs it" dpkg_root -i "$deb" >/dev/null
folder=$root/usr/lib/games/vendrel-launcher
check "the launcher's folder belongs to root and only root writes it" \
  bash -c "[ \"\$(stat -c '%U %a' '$folder')\" = 'root 755' ] && [ \"\$(stat -c '%U %a' '$folder/VendrelLauncher')\" = 'root 755' ]"
check "the desktop entry and the icons are installed" \
  test -f "$root/usr/share/applications/vendrel-launcher.desktop" -a \
  -f "$root/usr/share/icons/hicolor/256x256/apps/vendrel-launcher.png" -a \
  -f "$root/usr/share/icons/hicolor/16x16/apps/vendrel-launcher.png"
check "the man page is installed" test -f "$root/usr/share/man/man6/vendrel-launcher.6.gz"
man_lint() {
  local report
  report=$(zcat "$root/usr/share/man/man6/vendrel-launcher.6.gz" | mandoc -Tlint -W warning 2>&1)
  local rc=$?
  [ -n "$report" ] && echo "$report" | sed 's/^/  mandoc: /'
  [ "$rc" -eq 0 ] && [ -z "$report" ]
}
check "the man page is dated and mandoc -Tlint finds nothing" man_lint
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null | head -n1)
metainfo_valid() {
  [ -n "$metainfo" ] || { echo "  no metainfo file"; return 1; }
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { sed 's/^/  appstreamcli: /' "$work/appstream.log"; return 1; }
}
check "the AppStream metadata is valid" metainfo_valid
check "the desktop entry names the window's class" \
  grep -qx "StartupWMClass=VendrelLauncher" "$root/usr/share/applications/vendrel-launcher.desktop"
# Root may write the launcher's folder, so only the marker keeps a root-run launcher from
# replacing files dpkg owns.
check "the launcher is marked as the package manager's, and dpkg owns the marker" \
  bash -c "[ \"\$(cat '$folder/package-manager')\" = dpkg ] &&
    dpkg --root='$root' -S /usr/lib/games/vendrel-launcher/package-manager >/dev/null"
version_line=$("$root/usr/games/vendrel-launcher" --version 2>&1)
check "the installed launcher starts: $version_line" test "$version_line" = "Vendrel Launcher $version"
check "the launcher carries no debug information" \
  bash -c "! readelf -S '$folder/VendrelLauncher' | grep -q '\.debug_info'"

check "dpkg removes it" dpkg_root -r vendrel-launcher >/dev/null
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o -mindepth 1 -print |
  grep -v -x -e ./var -e ./var/lib || true)
check "nothing is left behind${left:+: $left}" test -z "$left"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
