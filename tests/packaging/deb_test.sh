#!/usr/bin/env bash
# The Debian package as the package manager installs it, in a root of its own (dpkg --root), so
# the test leaves the machine's own packages alone: lintian has nothing to say, the launcher's
# files belong to root and only root may write its folder, the installed launcher starts, and
# removing the package leaves nothing behind.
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

check "dpkg installs it" dpkg_root -i "$deb" >/dev/null
folder=$root/usr/lib/games/vendrel-launcher
check "the launcher's folder belongs to root and only root writes it" \
  bash -c "[ \"\$(stat -c '%U %a' '$folder')\" = 'root 755' ] && [ \"\$(stat -c '%U %a' '$folder/VendrelLauncher')\" = 'root 755' ]"
check "the desktop entry and the icons are installed" \
  test -f "$root/usr/share/applications/vendrel-launcher.desktop" -a \
  -f "$root/usr/share/icons/hicolor/256x256/apps/vendrel-launcher.png" -a \
  -f "$root/usr/share/icons/hicolor/16x16/apps/vendrel-launcher.png"
check "the man page is installed" test -f "$root/usr/share/man/man6/vendrel-launcher.6.gz"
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
