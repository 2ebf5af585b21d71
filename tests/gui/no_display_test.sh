#!/usr/bin/env bash
# The launcher started with no display at all (no DISPLAY, no WAYLAND_DISPLAY): it ends with
# exit code 1 and says why on standard error, and the next start is not "already running".
#   no_display_test.sh LAUNCHER
set -uo pipefail
launcher=${1:?}
work=$(mktemp -d "${TMPDIR:-/tmp}/vendrel-no-display.XXXXXX")
trap 'rm -rf "$work"' EXIT
run() {
  # The bound only keeps a launcher that runs on unseen from holding the test up.
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER HOME="$work" XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work" \
    timeout 60 "$launcher" >"$work/out" 2>"$work/err"
}
run
code=$?
if [ "$code" -ne 1 ] || ! grep -q "no display was found" "$work/err"; then
  echo "not ok - with no display the launcher ended with $code:"
  sed 's/^/  /' "$work/err"
  exit 1
fi
echo "ok - with no display the launcher says so and ends with exit code 1"
run
if grep -q "already running" "$work/err"; then
  echo "not ok - the next start found the instance lock held"
  exit 1
fi
echo "ok - and holds no lock after it"
