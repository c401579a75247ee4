#!/usr/bin/env bash
# Times the whole check of a signed 200 MiB package before it starts (its
# signature, chain and publisher, and the digest its URL names, MD5 or
# SHA-256) beside Utils::FileMd5 of the same file, in the same process under
# Wine, and prints the ratios (target: at most 1.5).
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
field() { awk -v k="$1" -v n="$2" '$1 == k { print $n }' "$work/out.txt"; }
[ "$(field md5 3)" = "$want_md5" ] || { echo "MD5 differs" >&2; exit 1; }
[ "$(field check-md5 3)" = "$want_md5" ] || { echo "MD5 of the check differs" >&2; exit 1; }
[ "$(field check-sha256 3)" = "$want_sha" ] || { echo "SHA-256 of the check differs" >&2; exit 1; }
verdict=$(awk '$1 == "check-sha256" { $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' "$work/out.txt")
md5_time=$(field md5 2)

printf 'file: %d MiB signed package, verdict: %s\n' $(($(stat -c %s "$file") / 1048576)) "$verdict"
printf 'Utils::FileMd5:                                 %.3f s\n' "$md5_time"
for kind in md5 sha256; do
  t=$(field check-$kind 2)
  printf 'whole check (signature, chain, %-6s digest): %.3f s  ratio %.2f (target <= 1.5)\n' "$kind" "$t" \
    "$(awk -v a="$t" -v b="$md5_time" 'BEGIN { print a / b }')"
done
printf '  alone: signature and chain %.3f s, SHA-256 of the file %.3f s\n' "$(field parts 2)" "$(field parts 3)"
