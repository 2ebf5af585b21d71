#!/usr/bin/env bash
# The Windows installer under Wine, signed with a throwaway code-signing certificate made here:
# osslsigncode verifies the launcher and the installer; the installer, run silently, installs
# for this player only (a Start-menu entry, a desktop shortcut, an entry in the installed-apps
# list); the installed launcher starts; the silent uninstall leaves nothing behind.
#   installer_test.sh WINE PACKAGE_DIR ICON VERSION PUBLISHER SOURCE_DIR
set -uo pipefail
wine=${1:?} package=${2:?} icon=${3:?} version=${4:?} publisher=${5:?} source=${6:?}
passed=0 failed=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok - $what"; passed=$((passed + 1)); else echo "not ok - $what"; failed=$((failed + 1)); fi
}
work=$(mktemp -d "${TMPDIR:-/tmp}/vendrel-installer-test.XXXXXX")
# Wine in a prefix and a home of the test's own: a new prefix links its Desktop to the home, and
# the menu builder would write a .desktop file there for every shortcut the installer makes.
export WINEPREFIX=$work/prefix HOME=$work/home XDG_CACHE_HOME=$work/home/.cache WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
mkdir -p "$HOME"
wineserver=$(dirname "$(realpath "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
trap '"$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; rm -rf "$work"' EXIT

# A certificate that lives as long as this test; its key never leaves the work folder.
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/sign.key" -out "$work/sign.pem" \
  -days 2 -subj "/CN=Vendrel test code signing" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
mkdir -p "$work/package"
cp "$package/VendrelLauncher.exe" "$package/NOTICE.txt" "$work/package/"
bash "$source/packaging/windows/sign" "$work/sign.pem" "$work/sign.key" "$work/package/VendrelLauncher.exe"
setup=$work/VendrelLauncherSetup.exe
check "the installer is built and signed" bash "$source/packaging/windows/make-installer" \
  "$work/package" "$icon" "$version" "$publisher" "$setup" "$work/sign.pem" "$work/sign.key"
verified() { osslsigncode verify -CAfile "$work/sign.pem" -in "$1" >"$work/verify.log" 2>&1 || { sed 's/^/  /' "$work/verify.log"; return 1; }; }
check "osslsigncode verifies the launcher" verified "$work/package/VendrelLauncher.exe"
check "osslsigncode verifies the installer" verified "$setup"

"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w 2>/dev/null
check "a Wine prefix of the test's own is made" test -f "$WINEPREFIX/system.reg"

unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_variable() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
folder=$(unix_path "$(windows_variable LOCALAPPDATA)\\Programs\\Vendrel Launcher")
menu=$(unix_path "$(windows_variable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Vendrel Launcher.lnk")
desktop=$(unix_path "$(windows_variable USERPROFILE)\\Desktop\\Vendrel Launcher.lnk")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VendrelLauncher'
registered() { "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | grep -q "$2"; }

rm -rf "$folder"
check "the silent install succeeds" "$wine" "$setup" /S
check "the launcher is in the player's programs folder" test -f "$folder/VendrelLauncher.exe" -a -f "$folder/NOTICE.txt" -a -f "$folder/Uninstall.exe"
check "the uninstaller is signed too" verified "$folder/Uninstall.exe"
check "the Start menu has an entry" test -f "$menu"
check "the desktop has a shortcut" test -f "$desktop"
for value in "DisplayName:Vendrel Launcher" "Publisher:$publisher" "DisplayVersion:$version" \
  "DisplayIcon:VendrelLauncher.exe,0" "EstimatedSize:0x" "QuietUninstallString:/S"; do
  check "the installed-apps entry has ${value%%:*}" registered "${value%%:*}" "${value#*:}"
done
version_line=$("$wine" "$folder/VendrelLauncher.exe" --version 2>/dev/null | tr -d '\r')
check "the installed launcher starts: $version_line" test "$version_line" = "Vendrel Launcher $version"

# The uninstaller copies itself away and removes the folder from there: wait for it.
check "the silent uninstall starts" "$wine" "$folder/Uninstall.exe" /S
gone() { [ ! -e "$folder" ] && ! "$wine" reg query "$key" >/dev/null 2>&1; }
for _ in $(seq 1 600); do gone && break; sleep 0.2; done
check "the launcher's folder is gone" test ! -e "$folder"
check "the Start-menu entry and the shortcut are gone" test ! -e "$menu" -a ! -e "$desktop"
check "the installed-apps entry is gone" bash -c "! '$wine' reg query '$key' >/dev/null 2>&1"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
