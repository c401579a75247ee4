#!/usr/bin/env bash
# Two releases of one commit, made by tools/release.sh with the test
# publisher standing in for the real one, in two clones at two paths, in two
# build folders, minutes apart, under different umasks and time zones:
#   A  PEM certificate and key, a time stamp from a local time-stamping
#      authority, its prefix trusting the test root: released;
#   B  the same certificate as PKCS#12 with a password, its prefix trusting
#      nothing of the test publisher's: the installer's own check refuses
#      the signature (untrusted chain), so no release folder is written.
# Their unsigned installers must be byte-identical (on a difference the
# bytes and their sections are printed); signing must add the signature
# and nothing else; osslsigncode must verify both signatures and A's time
# stamp; and the release check must refuse A's installer signed by another
# publisher or changed by one byte.
#   reproducible_test.sh SOURCE WORK PKI DEPS
set -euo pipefail
src=$1 work=$2 pki=$3 deps=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
build=$work/build-a
tsa_pid=''
finish() {
  local rc=$?
  [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true
  [ ! -x "$build/tools/release/wine_env.sh" ] || "$build/tools/release/wine_env.sh" stop >/dev/null 2>&1 || true
  # Two builds with their Wine prefixes take about 1.4 GB: kept only for a look at a failure.
  [ "$rc" != 0 ] || rm -rf "$work"
}
trap finish EXIT

# The commit under test: HEAD, or HEAD with the changes made to tracked
# files since, for a run before they are committed.
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "FAILED: $src is not a git checkout" >&2; exit 1; }
# (A machine without a git identity still makes the commit object.)
commit=$(git -C "$src" -c user.name=release-test -c user.email=release-test@localhost stash create)
[ -n "$commit" ] || commit=$(git -C "$src" rev-parse HEAD)
checkout() {
  git clone -q --shared --no-checkout "$src" "$1"
  git -C "$1" checkout -q --detach "$commit"
}
a_src=$work/a
b_src=$work/second-checkout-of-the-same-commit
checkout "$a_src"
checkout "$b_src"
# One set of dependency prefixes for both, whatever the dependency script
# points at meanwhile.
mkdir -p "$work/deps"
for dep in curl lzma pugixml; do ln -s "$(readlink -f "$deps/$dep")" "$work/deps/$dep"; done

printf 'release password\n' >"$work/p12.pass"
openssl pkcs12 -export -in "$pki/publisher.pem" -inkey "$pki/publisher.key" -passout "file:$work/p12.pass" \
  -out "$work/publisher.p12"
publisher=(--publisher-name "Lumavox Test Publisher"
  --thumbprints "$(cat "$pki/publisher.sha256"),$(cat "$pki/renewed.sha256")" --deps "$work/deps")

# osslsigncode reaches it directly even where the environment names a proxy.
export no_proxy=127.0.0.1${no_proxy:+,$no_proxy} NO_PROXY=127.0.0.1${NO_PROXY:+,$NO_PROXY}
python3 "$src/tests/fixtures/signing/timestamp_server.py" --pki "$pki" --dir "$work/tsa" --port-file "$work/tsa.port" &
tsa_pid=$!
for _ in $(seq 100); do [ -s "$work/tsa.port" ] || sleep 0.1; done
[ -s "$work/tsa.port" ] || fail "the time-stamp server did not start"

start=$(date +%s)
echo "== release A: $a_src"
"$a_src/tools/release.sh" "${publisher[@]}" --cert "$pki/publisher.pem" --key "$pki/publisher.key" \
  --timestamp-url "http://127.0.0.1:$(cat "$work/tsa.port")/" --trust-root "$pki/root.der" \
  --build-dir "$build" --out "$work/release-a" ||
  fail "release A was refused"
echo "release A took $(($(date +%s) - start)) s"

start=$(date +%s)
echo "== release B: $b_src (umask 077, TZ=Asia/Shanghai, no trusted root)"
set +e
(umask 077 && TZ=Asia/Shanghai "$b_src/tools/release.sh" "${publisher[@]}" --cert "$work/publisher.p12" \
  --password-file "$work/p12.pass" --build-dir "$work/b" --out "$work/release-b") 2>&1 | tee "$work/b.log"
b_rc=${PIPESTATUS[0]}
set -e
echo "release B took $(($(date +%s) - start)) s"
[ "$b_rc" = 1 ] || fail "release B ended with $b_rc, not refused (1)"
grep -q "refused: the installer's own publisher check does not accept" "$work/b.log" ||
  fail "release B was not refused by the installer's own publisher check"
grep -q "publisher: refused: " "$work/b.log" || fail "the release check gave no reason"
[ ! -e "$work/release-b" ] || fail "the refused release B wrote its release folder"

unsigned_a=$build/src/app/LumavoxSetup.exe
unsigned_b=$work/b/src/app/LumavoxSetup.exe
if ! cmp -s "$unsigned_a" "$unsigned_b"; then
  python3 "$here/pe_difference.py" "$unsigned_a" "$unsigned_b" >&2
  fail "the two builds of commit $commit differ"
fi
echo "the unsigned installers are identical: $(sha256sum "$unsigned_a" | cut -c1-64), $(stat -c %s "$unsigned_a") bytes"

signed_a=$work/release-a/LumavoxSetup.exe
signed_b=$work/b/release-work/stage/LumavoxSetup.exe
for signed in "$signed_a" "$signed_b"; do
  osslsigncode remove-signature -in "$signed" -out "$work/removed.exe" >/dev/null
  cmp -s "$work/removed.exe" "$unsigned_a" || fail "without its signature $signed is not the unsigned installer"
  rm -f "$work/removed.exe"
  osslsigncode verify -CAfile "$pki/root.pem" -TSA-CAfile "$pki/root.pem" -in "$signed" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "osslsigncode does not verify $signed"; }
  grep -q "Signature verification: ok" "$work/verify.log" || fail "osslsigncode verify did not say ok for $signed"
done
osslsigncode verify -CAfile "$pki/root.pem" -TSA-CAfile "$pki/root.pem" -in "$signed_a" |
  grep -q "Timestamp Server Signature verification: ok" || fail "release A's signature carries no valid time stamp"
echo "osslsigncode verifies both signatures and A's time stamp; removing them gives the unsigned installer back"

(cd "$work/release-a" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the release folder"
for library in libcurl zlib "LZMA SDK" pugixml stb_image MinGW-w64 "GCC runtime"; do
  grep -q "^[0-9]*\. $library.*" "$work/release-a/THIRD-PARTY-NOTICES.txt" ||
    fail "the notices do not name $library"
done
[ "$(grep -c '^Version: ' "$work/release-a/THIRD-PARTY-NOTICES.txt")" -ge 7 ] || fail "a library of the notices has no version"
grep -q "^commit: *$commit$" "$work/release-a/BUILD-RECORD.txt" || fail "the build record does not name the commit"
grep -q "thumbprints $(cat "$pki/publisher.sha256")," "$work/release-a/BUILD-RECORD.txt" ||
  fail "the build record does not name the pinned thumbprints"

# The installer's own check, as the release ran it, on what it must refuse.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
sh "$src/tests/fixtures/signing/sign.sh" "$pki" foreign "$unsigned_a" "$work/foreign.exe"
python3 "$src/tests/fixtures/signing/alter_byte.py" "$signed_a" "$work/altered.exe"
"$build/tools/release/wine_env.sh" start >/dev/null
"$build/tools/release/wine_run.sh" "$build/tools/release/release_check.exe" publisher "$(winpath "$signed_a")" |
  grep -q "publisher: accepted" || fail "the release check does not accept the released installer"
for file in foreign altered; do
  set +e
  "$build/tools/release/wine_run.sh" "$build/tools/release/release_check.exe" publisher \
    "$(winpath "$work/$file.exe")" >"$work/$file.log" 2>&1
  rc=$?
  set -e
  [ "$rc" = 1 ] && grep -q "publisher: refused" "$work/$file.log" ||
    { cat "$work/$file.log" >&2; fail "the release check did not refuse the $file installer (exit $rc)"; }
  echo "$file: $(grep 'publisher: refused' "$work/$file.log" | tr -d '\r')"
done
echo "PASSED"
