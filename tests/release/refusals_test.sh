#!/usr/bin/env bash
# What tools/release.sh refuses before it builds anything: each case runs it
# in a clone of the commit under test with the test publisher's keys and
# must end with exit code 1, the case's message and no release written.
#   refusals_test.sh SOURCE WORK PKI DEPS
set -euo pipefail
src=$1 work=$2 pki=$3 deps=$4

rm -rf "$work"
mkdir -p "$work"
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "FAILED: $src is not a git checkout" >&2; exit 1; }
# (A machine without a git identity still makes the commit object.)
commit=$(git -C "$src" -c user.name=release-test -c user.email=release-test@localhost stash create)
[ -n "$commit" ] || commit=$(git -C "$src" rev-parse HEAD)
checkout() {
  git clone -q --shared --no-checkout "$src" "$1"
  git -C "$1" checkout -q --detach "$commit"
}
checkout "$work/clean"
checkout "$work/modified"
echo "// changed after the commit" >>"$work/modified/src/app/main.cpp"
checkout "$work/untracked"
echo "not committed" >"$work/untracked/resources/skin/notes.txt"
printf 'the right password\n' >"$work/p12.pass"
printf 'a wrong password\n' >"$work/wrong.pass"
openssl pkcs12 -export -in "$pki/publisher.pem" -inkey "$pki/publisher.key" -passout "file:$work/p12.pass" \
  -out "$work/publisher.p12"

name="Lumavox Test Publisher"
prints="$(cat "$pki/publisher.sha256"),$(cat "$pki/renewed.sha256")"
pem=(--cert "$pki/publisher.pem" --key "$pki/publisher.key")

failed=0 n=0
# case NAME CHECKOUT MESSAGE ARGUMENTS...
case_() {
  local title=$1 tree=$2 message=$3 rc
  shift 3
  n=$((n + 1))
  set +e
  "$work/$tree/tools/release.sh" --deps "$deps" --build-dir "$work/build-$n" --out "$work/out-$n" "$@" \
    >"$work/case-$n.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" = 1 ] && grep -qF -- "$message" "$work/case-$n.log" && [ ! -e "$work/out-$n/LumavoxSetup.exe" ]; then
    printf 'ok    %-38s %s\n' "$title" "$(grep -m1 'refused' "$work/case-$n.log")"
  else
    printf 'FAIL  %-38s exit %s, expected 1 with "%s":\n' "$title" "$rc" "$message"
    sed 's/^/      /' "$work/case-$n.log"
    failed=1
  fi
}

case_ "changed tracked file" modified "uncommitted changes or untracked files" \
  --publisher-name "$name" --thumbprints "$prints" "${pem[@]}"
case_ "untracked file" untracked "resources/skin/notes.txt" \
  --publisher-name "$name" --thumbprints "$prints" "${pem[@]}"
case_ "no thumbprints" clean "no --thumbprints" \
  --publisher-name "$name" "${pem[@]}"
case_ "mistyped thumbprint" clean "\"$(cat "$pki/publisher.sha256")0\" is not a SHA-256 thumbprint" \
  --publisher-name "$name" --thumbprints "$(cat "$pki/publisher.sha256")0" "${pem[@]}"
case_ "no publisher name" clean "no --publisher-name" \
  --thumbprints "$prints" "${pem[@]}"
case_ "another publisher's certificate" clean "is not one of the pinned publisher's" \
  --publisher-name "$name" --thumbprints "$prints" --cert "$pki/foreign.pem" --key "$pki/foreign.key"
case_ "a key not the certificate's" clean "does not belong to the certificate" \
  --publisher-name "$name" --thumbprints "$prints" --cert "$pki/publisher.pem" --key "$pki/renewed.key"
case_ "name not the certificate's" clean "not the --publisher-name \"Other Test Publisher\"" \
  --publisher-name "Other Test Publisher" --thumbprints "$prints" "${pem[@]}"
case_ "expired certificate" clean "the certificate expired" \
  --publisher-name "$name" --thumbprints "$(cat "$pki/expired.sha256")" --cert "$pki/expired.pem" \
  --key "$pki/expired.key"
case_ "PKCS#12 with a wrong password" clean "cannot read $work/publisher.p12" \
  --publisher-name "$name" --thumbprints "$prints" --cert "$work/publisher.p12" --password-file "$work/wrong.pass"
case_ "PEM certificate without its key" clean "no --key" \
  --publisher-name "$name" --thumbprints "$prints" --cert "$pki/publisher.pem"
mkdir -p "$work/out-$((n + 1))" && touch "$work/out-$((n + 1))/old-release.txt"
case_ "release folder not empty" clean "exists and is not empty" \
  --publisher-name "$name" --thumbprints "$prints" "${pem[@]}"
exit $failed
