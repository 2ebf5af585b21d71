#!/usr/bin/env bash
# The Windows installer under Wine, signed with a throwaway code-signing certificate made here
# and time-stamped by a local RFC 3161 service made here too: osslsigncode verifies the
# launcher and the installer, also after the certificate expired (an unstamped one fails then),
# and signing fails when the service cannot be reached; the launcher's manifest declares
# long-path awareness; the installer, run silently, installs for this player only (a Start-menu
# entry, a desktop shortcut, an entry in the installed-apps list); the installed launcher
# starts; while it runs (in a window on a display of the test's own), the silent setup and
# uninstall end with exit code 2 and change nothing; the silent uninstall leaves nothing behind.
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
# the menu builder would write a .desktop file there for every shortcut the installer makes; the
# installed launcher runs, and writes its data folder, here too.
export WINEPREFIX=$work/prefix HOME=$work/home XDG_CACHE_HOME=$work/home/.cache WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
mkdir -p "$HOME"
wineserver=$(dirname "$(realpath "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
trap '"$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; kill ${xvfb:-} ${tsa_service:-} 2>/dev/null; rm -rf "$work"' EXIT
# The installed launcher runs in a window on a display of the test's own, which the prefix
# knows from its first program on.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 300); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w 2>/dev/null
check "a Wine prefix of the test's own is made" test -f "$WINEPREFIX/system.reg"

# A certificate that lives as long as this test; its key never leaves the work folder.
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/sign.key" -out "$work/sign.pem" \
  -days 2 -subj "/CN=Vendrel test code signing" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
# A time-stamping service (RFC 3161) on loopback with a time-stamping certificate of its own,
# answered by openssl ts.
mkdir -p "$work/tsa"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa/tsa.key" -out "$work/tsa/tsa.pem" \
  -days 30 -subj "/CN=Vendrel test time stamping" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null
echo 01 >"$work/tsa/serial"
cat >"$work/tsa/ts.cnf" <<TSA
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa/serial
crypto_device = builtin
signer_cert = $work/tsa/tsa.pem
certs = $work/tsa/tsa.pem
signer_key = $work/tsa/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
TSA
python3 "$(dirname "${BASH_SOURCE[0]}")/timestamp_service.py" "$work/tsa" "$work/tsa/port" &
tsa_service=$!
for _ in $(seq 1 300); do [ -s "$work/tsa/port" ] && break; sleep 0.1; done
timestamp_url=http://127.0.0.1:$(cat "$work/tsa/port")

mkdir -p "$work/package"
cp "$package/VendrelLauncher.exe" "$package/NOTICE.txt" "$work/package/"
check "the launcher is signed and time-stamped" bash "$source/packaging/windows/sign" \
  "$work/sign.pem" "$work/sign.key" "$work/package/VendrelLauncher.exe" "$timestamp_url"
setup=$work/VendrelLauncherSetup.exe
check "the installer is built, signed and time-stamped" \
  bash "$source/packaging/windows/make-installer" "$work/package" "$icon" "$version" \
  "$publisher" "$setup" "$work/sign.pem" "$work/sign.key" "$timestamp_url"
verified() {
  osslsigncode verify -CAfile "$work/sign.pem" -TSA-CAfile "$work/tsa/tsa.pem" "$@" \
    >"$work/verify.log" 2>&1 || { sed 's/^/  /' "$work/verify.log"; return 1; }
}
check "osslsigncode verifies the launcher" verified -in "$work/package/VendrelLauncher.exe"
# The manifest resource is kept as the text it was written in.
check "the launcher's manifest declares long-path awareness" grep -aqF \
  '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  "$work/package/VendrelLauncher.exe"
check "osslsigncode verifies the installer" verified -in "$setup"
# Past the certificate's end, only a time-stamped signature still holds.
later=$(($(date +%s) + 5 * 86400))
check "the time-stamped launcher verifies after the certificate expired" \
  verified -time "$later" -in "$work/package/VendrelLauncher.exe"
check "the time-stamped installer verifies after the certificate expired" \
  verified -time "$later" -in "$setup"
cp "$package/VendrelLauncher.exe" "$work/unstamped.exe"
bash "$source/packaging/windows/sign" "$work/sign.pem" "$work/sign.key" "$work/unstamped.exe"
check "a signature without a time stamp does not verify then" \
  bash -c "! osslsigncode verify -CAfile '$work/sign.pem' -time '$later' -in '$work/unstamped.exe' >/dev/null 2>&1"
kill "$tsa_service" 2>/dev/null
wait "$tsa_service" 2>/dev/null
cp "$package/VendrelLauncher.exe" "$work/unreachable.exe"
check "signing fails when the time-stamping service cannot be reached" \
  bash -c "! bash '$source/packaging/windows/sign' '$work/sign.pem' '$work/sign.key' '$work/unreachable.exe' '$timestamp_url' 2>/dev/null"

windows_path_of() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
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
check "the uninstaller is signed and time-stamped too" verified -time "$later" -in "$folder/Uninstall.exe"
check "the Start menu has an entry" test -f "$menu"
check "the desktop has a shortcut" test -f "$desktop"
for value in "DisplayName:Vendrel Launcher" "Publisher:$publisher" "DisplayVersion:$version" \
  "DisplayIcon:VendrelLauncher.exe,0" "EstimatedSize:0x" "QuietUninstallString:/S"; do
  check "the installed-apps entry has ${value%%:*}" registered "${value%%:*}" "${value#*:}"
done
# A launcher that updated itself to 2.0.0 keeps that version in the entry; this older setup,
# run silently, keeps it.
"$wine" reg add "$key" /v DisplayVersion /d 2.0.0 /f >/dev/null 2>&1
echo "changed by the test" >"$folder/NOTICE.txt"
check "an older silent setup over a newer launcher succeeds" "$wine" "$setup" /S
check "and keeps the newer launcher" test "$(cat "$folder/NOTICE.txt")" = "changed by the test"
check "and its version in the entry" registered DisplayVersion 2.0.0
"$wine" reg add "$key" /v DisplayVersion /d "$version" /f >/dev/null 2>&1
cp "$package/NOTICE.txt" "$folder/NOTICE.txt"
version_line=$("$wine" "$folder/VendrelLauncher.exe" --version 2>/dev/null | tr -d '\r')
check "the installed launcher starts: $version_line" test "$version_line" = "Vendrel Launcher $version"

# A launcher that runs keeps its file: neither the setup nor the uninstaller may then skip it and
# report success.
"$wine" "$folder/VendrelLauncher.exe" >"$work/launcher.log" 2>&1 &
running=$!
window_open() { xdotool search --name "Vendrel Launcher" >/dev/null 2>&1; }
for _ in $(seq 1 1200); do window_open && break; kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
check "the installed launcher runs in its window" window_open || sed "s/^/  launcher: /" "$work/launcher.log"
echo "changed by the test" >"$folder/NOTICE.txt"
exit_code() { "$@" >/dev/null 2>&1; echo $?; }
code=$(exit_code "$wine" "$setup" /S)
check "a silent install while the launcher runs fails with exit code 2 (was $code)" test "$code" = 2
check "and changes nothing" test "$(cat "$folder/NOTICE.txt")" = "changed by the test"
# "_?=" keeps the uninstaller in place, so its exit code is its own; NSIS reads it unquoted to
# the end of the command line, which a batch file passes on as it stands.
installed="$(windows_variable LOCALAPPDATA)\\Programs\\Vendrel Launcher"
printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$installed" "$installed" >"$work/uninstall.bat"
code=$(exit_code "$wine" cmd /c "$(windows_path_of "$work/uninstall.bat")")
check "a silent uninstall while the launcher runs fails with exit code 2 (was $code)" test "$code" = 2
check "and removes nothing" test -f "$folder/VendrelLauncher.exe" -a -f "$folder/Uninstall.exe" -a -f "$menu" -a -f "$desktop"
check "the installed-apps entry stays" registered DisplayName "Vendrel Launcher"
kill -9 "$running" 2>/dev/null
wait "$running" 2>/dev/null
check "with the launcher closed the silent install succeeds again" "$wine" "$setup" /S
check "and puts the package's files back" cmp -s "$folder/NOTICE.txt" "$package/NOTICE.txt"

# In its first session after a self-update a new launcher runs from its incoming name until its
# window has drawn a frame: it is running too.
incoming="$folder/.vendrel-new-AAAAAAAAAAAA"
cp "$folder/VendrelLauncher.exe" "$incoming"
for _ in $(seq 1 100); do window_open || break; sleep 0.1; done
"$wine" "$incoming" >"$work/incoming.log" 2>&1 &
running=$!
for _ in $(seq 1 1200); do window_open && break; kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
check "a launcher runs from its incoming name" window_open || sed "s/^/  launcher: /" "$work/incoming.log"
echo "changed by the test" >"$folder/NOTICE.txt"
code=$(exit_code "$wine" "$setup" /S)
check "a silent install while it runs fails with exit code 2 (was $code)" test "$code" = 2
check "and changes nothing" test "$(cat "$folder/NOTICE.txt")" = "changed by the test"
code=$(exit_code "$wine" cmd /c "$(windows_path_of "$work/uninstall.bat")")
check "a silent uninstall while it runs fails with exit code 2 (was $code)" test "$code" = 2
check "and removes nothing" test -f "$folder/VendrelLauncher.exe" -a -f "$folder/Uninstall.exe"
kill -9 "$running" 2>/dev/null
wait "$running" 2>/dev/null
# Once it has ended, a file left under that name is no running launcher.
check "with it closed the silent install succeeds again" "$wine" "$setup" /S
check "and puts the package's files back" cmp -s "$folder/NOTICE.txt" "$package/NOTICE.txt"
rm -f "$incoming"

# A reinstall without the desktop shortcut takes the old one away.
code=$(exit_code "$wine" "$setup" /S /NODESKTOP)
check "a silent install with /NODESKTOP succeeds (exit code $code)" test "$code" = 0
check "and leaves no desktop shortcut" test ! -e "$desktop" -a -f "$menu"

# The uninstaller copies itself away and removes the folder from there: wait for it. With the
# game goes the launcher's data folder, which the launcher that ran above made.
data=$(unix_path "$(windows_variable LOCALAPPDATA)\\VendrelLauncher")
check "the launcher made its data folder" test -d "$data"
check "the silent uninstall starts" "$wine" "$folder/Uninstall.exe" /S /REMOVEGAME
gone() { [ ! -e "$folder" ] && ! "$wine" reg query "$key" >/dev/null 2>&1; }
for _ in $(seq 1 600); do gone && break; sleep 0.2; done
check "the launcher's folder is gone" test ! -e "$folder"
check "the Start-menu entry and the shortcut are gone" test ! -e "$menu" -a ! -e "$desktop"
check "the installed-apps entry is gone" bash -c "! '$wine' reg query '$key' >/dev/null 2>&1"
for _ in $(seq 1 300); do [ ! -e "$data" ] && break; sleep 0.2; done
check "the launcher's data folder is gone with the game" test ! -e "$data"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
