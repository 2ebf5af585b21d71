#!/usr/bin/env bash
# A build configured with a release-signing key the launcher would refuse stops at configure
# time, with the reason; the development key passes the same check.
#   signing_key_test.sh SOURCE_DIR GOOD_KEY_FILE
set -uo pipefail
source=${1:?} good=${2:?}
passed=0 failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/vendrel-key-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
point_of_order_two=$(printf 'ec%.0s' 1; printf 'ff%.0s' $(seq 1 30); printf '7f')
cases=(
  "not-a-key|not-a-key\n|expected 64 hexadecimal digits"
  "63 digits|$(printf 'a%.0s' $(seq 1 63))\n|expected 64 hexadecimal digits"
  "no line end|$(tr -d '\n' <"$good")|must end with a line end"
  "no point of the curve|0200000000000000000000000000000000000000000000000000000000000000\n|no point of the curve"
  "a point libgcrypt cannot decode|${point_of_order_two}\n|no point of the curve"
  "top bits zero|0900000000000000000000000000000000000000000000000000000000000000\n|no point of the curve"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r what text reason <<<"$entry"
  printf "$text" >"$work/key.pub"
  rm -rf "$work/build"
  output=$(cmake -S "$source" -B "$work/build" -G Ninja -DVENDREL_SIGNING_KEY_FILE="$work/key.pub" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] && grep -q "VENDREL_SIGNING_KEY_FILE" <<<"$output" && grep -q "$reason" <<<"$output"; then
    echo "ok - refused: $what"; passed=$((passed + 1))
  else
    echo "not ok - refused: $what (exit $rc)"; sed 's/^/  /' <<<"$output" | tail -n 5; failed=$((failed + 1))
  fi
done
if python3 "$source/cmake/check_signing_key.py" "$good"; then
  echo "ok - the development key passes"; passed=$((passed + 1))
else
  echo "not ok - the development key passes"; failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
