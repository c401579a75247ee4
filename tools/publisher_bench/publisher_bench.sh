#!/usr/bin/env bash
# Times the whole check of a signed 200 MiB package before it starts (its
# signature, chain and publisher, and its SHA-256) beside Utils::FileMd5 of
# the same file, in the same process under Wine, and prints the ratio
# (target: at most 1.5).
# Usage: tools/publisher_bench/publisher_bench.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target publisher_bench test_child test_pki trust_test_root >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"; "$build/wine_env.sh" stop >/dev/null 2>&1 || true' EXIT
# A real program with 200 MiB of data behind its sections, as an installer
# carries its payload, signed by the test publisher.
cp "$build/tests/fixtures/child/test_child.exe" "$work/unsigned.exe"
head -c $((200 * 1024 * 1024)) /dev/urandom >>"$work/unsigned.exe"
sh "$root/tests/fixtures/signing/sign.sh" "$build/tests/fixtures/signing/pki" publisher \
  "$work/unsigned.exe" "$work/package.exe"
rm -f "$work/unsigned.exe"
file="$work/package.exe"
cat "$file" >/dev/null  # both sides read from the page cache

"$build/wine_env.sh" start
"$build/wine_run.sh" "$build/tools/publisher_bench/publisher_bench.exe" "Z:${file//\//\\}" \
  "Lumavox Test Publisher" 3 | tr -d '\r' >"$work/out.txt"

want_md5=$(md5sum "$file" | cut -d' ' -f1)
want_sha=$(sha256sum "$file" | cut -d' ' -f1)
md5_time=$(awk '$1 == "md5" { print $2 }' "$work/out.txt")
check_time=$(awk '$1 == "check" { print $2 }' "$work/out.txt")
[ "$(awk '$1 == "md5" { print $3 }' "$work/out.txt")" = "$want_md5" ] || { echo "MD5 differs" >&2; exit 1; }
[ "$(awk '$1 == "check" { print $3 }' "$work/out.txt")" = "$want_sha" ] || { echo "SHA-256 differs" >&2; exit 1; }
verdict=$(awk '$1 == "check" { $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' "$work/out.txt")

printf 'file: %d MiB signed package, verdict: %s\n' $(($(stat -c %s "$file") / 1048576)) "$verdict"
printf 'Utils::FileMd5:                          %.3f s\n' "$md5_time"
printf 'whole check (signature, chain, SHA-256): %.3f s\n' "$check_time"
printf '  alone: signature and chain %.3f s, SHA-256 %.3f s\n' \
  $(awk '$1 == "parts" { print $2, $3 }' "$work/out.txt")
printf 'ratio check / FileMd5: %.2f (target <= 1.5)\n' "$(awk -v a="$check_time" -v b="$md5_time" 'BEGIN { print a / b }')"
