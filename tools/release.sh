#!/usr/bin/env bash
# Makes the release of the installer from a clean checkout: a fresh Release
# build pinned to the publisher, checked, signed, its signature accepted by
# the installer's own publisher check under Wine, and the release folder
# (signed installer, SHA256SUMS, third-party notices, build record).
# Run with --help for the options. Exit code 0: released; 1: refused or
# failed (the reason on standard error); 2: bad options.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)
JOBS=${JOBS:-2}
# The size a download stub should keep to (the installer bench's target).
TARGET_SIZE=$((3 * 1024 * 1024 / 2))
HOST=x86_64-w64-mingw32

usage() {
  cat <<'EOF'
usage: tools/release.sh --publisher-name NAME --thumbprints LIST --cert FILE [--key FILE] [options]

  --publisher-name NAME  the common name (CN) of the publisher's code-signing certificate; the
                         installer requires it of every program it starts
  --thumbprints LIST     SHA-256 thumbprints of the certificates that may sign those programs
                         (the signing certificate and its renewal), separated by commas; the
                         signing certificate must be one of them
  --cert FILE            the code-signing certificate: PEM (the certificate first, then the
                         intermediate certificates up to the root) or a PKCS#12 file (.p12, .pfx)
                         holding certificate, chain and key
  --key FILE             the private key (PEM), with a PEM certificate
  --password-file FILE   the password of the PKCS#12 file or of an encrypted key
  --timestamp-url URL    an RFC 3161 time-stamp server; without one the signature is valid only
                         as long as the certificate is
  --trust-root FILE      a root certificate (PEM or DER) the publisher check's Wine prefix is to
                         trust, for a certificate authority that Debian's ca-certificates (whose
                         roots Wine trusts) does not list: a company's own, the test publisher's
  --out DIR              the release folder (default build-release/LumavoxSetup-VERSION-COMMIT);
                         must not exist or be empty
  --build-dir DIR        the fresh build folder (default: a new temporary folder, removed after
                         a release); must not exist or be empty
  --deps DIR             the dependency prefixes to build with (default: run
                         tools/install_deps.sh and take ~/.cache/lumavox-deps/current)
EOF
}

say() { printf '[release] %s\n' "$*"; }
refuse() {
  printf 'release: refused: %s\n' "$1" >&2
  shift
  [ $# -eq 0 ] || printf '%s\n' "$@" >&2
  exit 1
}
bad_option() {
  printf 'release: %s\n' "$*" >&2
  usage >&2
  exit 2
}

name='' prints='' cert='' key='' password_file='' timestamp_url='' trust_root='' out='' build='' deps=''
have_name=0
while [ $# -gt 0 ]; do
  option=$1 value=''
  case $option in
    -h | --help) usage; exit 0 ;;
    --*=*) value=${option#*=}; option=${option%%=*}; shift ;;
    --*) [ $# -ge 2 ] || bad_option "$option needs a value"; value=$2; shift 2 ;;
    *) bad_option "unexpected argument $option" ;;
  esac
  case $option in
    --publisher-name) name=$value; have_name=1 ;;
    --thumbprints) prints=$value ;;
    --cert) cert=$value ;;
    --key) key=$value ;;
    --password-file) password_file=$value ;;
    --timestamp-url) timestamp_url=$value ;;
    --trust-root) trust_root=$value ;;
    --out) out=$value ;;
    --build-dir) build=$value ;;
    --deps) deps=$value ;;
    *) bad_option "unknown option $option" ;;
  esac
done

# --- the tree: a release is a commit, nothing beside it ----------------------
git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1 ||
  refuse "$root is not a git checkout with a commit: a release is built from a commit"
dirty=$(git -C "$root" status --porcelain --untracked-files=all)
if [ -n "$dirty" ]; then
  refuse "the checkout has uncommitted changes or untracked files; a release is built from a commit alone." \
    "Commit, stash or remove them first:" "$(printf '%s\n' "$dirty" | head -n 10)"
fi
commit=$(git -C "$root" rev-parse HEAD)
commit_time=$(git -C "$root" log -1 --format=%ct HEAD)
version=$(sed -n 's/^#define LUMAVOX_VERSION_TEXT "\(.*\)"$/\1/p' "$root/src/utils/product_identity.h")

# --- the publisher -----------------------------------------------------------
[ "$have_name" = 1 ] && [ -n "$name" ] ||
  refuse "no --publisher-name: name the common name of the publisher's code-signing certificate"
[ -n "$prints" ] ||
  refuse "no --thumbprints: the installer runs elevated and must pin the SHA-256 thumbprints of the publisher's certificates (the signing certificate and its renewal); an unpinned installer would start any program it is served"
pinned=''
IFS=$',; \t' read -r -a print_list <<<"$prints"
for print in "${print_list[@]}"; do
  [ -n "$print" ] || continue
  hex=$(printf '%s' "$print" | tr -d ':' | tr 'A-F' 'a-f')
  if ! printf '%s' "$print" | grep -Eq '^[0-9A-Fa-f:]+$' || ! printf '%s' "$hex" | grep -Eq '^[0-9a-f]{64}$'; then
    refuse "--thumbprints: \"$print\" is not a SHA-256 thumbprint (64 hex digits)"
  fi
  pinned=${pinned:+$pinned,}$hex
done
[ -n "$pinned" ] || refuse "--thumbprints names no thumbprint"

for f in "$cert" ${key:+"$key"} ${password_file:+"$password_file"} ${trust_root:+"$trust_root"}; do
  [ -n "$f" ] || refuse "no --cert: name the code-signing certificate (PEM with --key, or PKCS#12)"
  [ -f "$f" ] && [ -r "$f" ] || refuse "cannot read $f"
done

# --- the folders -------------------------------------------------------------
empty_or_absent() { [ ! -e "$1" ] || { [ -d "$1" ] && [ -z "$(ls -A "$1")" ]; }; }
[ -n "$out" ] || out=$root/build-release/LumavoxSetup-$version-${commit:0:12}
empty_or_absent "$out" || refuse "the release folder $out exists and is not empty: remove it or name another --out"
keep_build=1
if [ -z "$build" ]; then
  build=$(mktemp -d "${TMPDIR:-/tmp}/lumavox-release.XXXXXX")
  keep_build=0
else
  empty_or_absent "$build" || refuse "the build folder $build exists and is not empty: a release builds in a fresh one"
  mkdir -p "$build"
fi
build=$(cd "$build" && pwd)
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
work=$build/release-work
mkdir -p "$work"

wine_started=0
finish() {
  local rc=$?
  if [ "$wine_started" = 1 ]; then "$build/tools/release/wine_env.sh" stop >/dev/null 2>&1 || true; fi
  # A failed build is kept for a look; a refusal before it leaves nothing.
  if [ "$rc" != 0 ] && [ -f "$build/CMakeCache.txt" ]; then
    printf 'release: the build folder is kept for a look: %s\n' "$build" >&2
  elif [ "$keep_build" = 0 ]; then
    rm -rf "$build"
  fi
}
trap finish EXIT

# --- dependencies --------------------------------------------------------------
if [ -z "$deps" ]; then
  "$root/tools/install_deps.sh"
  deps=${LUMAVOX_DEPS_CACHE:-$HOME/.cache/lumavox-deps}/current
fi
# The prefixes as they are now: the dependency script may point "current"
# elsewhere while this build runs.
mkdir -p "$build/deps"
for dep in curl lzma pugixml; do
  [ -f "$deps/$dep/.done" ] || refuse "$deps/$dep is no finished dependency prefix (run tools/install_deps.sh)"
  ln -s "$(readlink -f "$deps/$dep")" "$build/deps/$dep"
done

# --- the signing certificate and key ------------------------------------------
passin=()
[ -z "$password_file" ] || passin=(-passin "file:$password_file")
signer=$work/signer.pem
if openssl x509 -in "$cert" -noout 2>/dev/null; then
  kind=pem
  [ -n "$key" ] || refuse "no --key: a PEM certificate needs its private key (or give a PKCS#12 file as --cert)"
  openssl x509 -in "$cert" -out "$signer"
  key_public=$(openssl pkey -in "$key" -pubout "${passin[@]}" 2>/dev/null) ||
    refuse "cannot read the private key $key (an encrypted key needs --password-file)"
else
  kind=pkcs12
  [ -z "$key" ] || refuse "--key goes with a PEM certificate; the PKCS#12 file $cert holds its own key"
  [ ${#passin[@]} -gt 0 ] || passin=(-passin pass:)
  p12() { openssl pkcs12 -in "$cert" "${passin[@]}" "$@" 2>/dev/null || openssl pkcs12 -legacy -in "$cert" "${passin[@]}" "$@" 2>/dev/null; }
  p12 -nokeys -clcerts | openssl x509 -out "$signer" 2>/dev/null ||
    refuse "cannot read $cert as a PEM certificate or a PKCS#12 file (a PKCS#12 file with a password needs --password-file with the right password)"
  key_public=$(p12 -nocerts -nodes | openssl pkey -pubout 2>/dev/null) || refuse "cannot read the private key in $cert"
fi
thumbprint=$(openssl x509 -in "$signer" -outform DER | sha256sum | cut -c1-64)
subject_cns=$(openssl x509 -in "$signer" -noout -subject -nameopt multiline,utf8,-esc_msb |
  sed -n 's/^ *commonName *= //p')
[ "$key_public" = "$(openssl x509 -in "$signer" -noout -pubkey)" ] ||
  refuse "the key ${key:-in $cert} does not belong to the certificate \"$subject_cns\" ($thumbprint): a signature made with it would not match the certificate it names"
case ",$pinned," in
  *",$thumbprint,"*) ;;
  *) refuse "the certificate \"$subject_cns\" ($thumbprint) is not one of the pinned publisher's ($pinned): the installer's own check would refuse a program signed with it" ;;
esac
[ "$subject_cns" = "$name" ] ||
  refuse "the certificate's common name is \"$subject_cns\", not the --publisher-name \"$name\""
openssl x509 -in "$signer" -noout -checkend 0 >/dev/null ||
  refuse "the certificate expired ($(openssl x509 -in "$signer" -noout -enddate | cut -d= -f2)): signatures made with it are not valid"
if [ -n "$trust_root" ]; then
  openssl x509 -in "$trust_root" -outform DER -out "$work/root.der" 2>/dev/null ||
    openssl x509 -inform DER -in "$trust_root" -outform DER -out "$work/root.der" 2>/dev/null ||
    refuse "cannot read $trust_root as a certificate (PEM or DER)"
fi
say "commit $commit ($(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S UTC')), version $version"
say "publisher \"$name\", pinned $pinned; signing with $thumbprint ($kind)"

# --- configure and build what ships -------------------------------------------
# The commit's time, not the link's, goes into the PE header.
export SOURCE_DATE_EPOCH=$commit_time
say "configuring a Release build in $build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMAVOX_BUILD_TESTS=OFF \
  -DLUMAVOX_PUBLISHER_NAME="$name" -DLUMAVOX_PUBLISHER_THUMBPRINTS="$pinned" \
  -DLUMAVOX_ALLOW_UNPINNED_PUBLISHER=OFF -DLUMAVOX_DEPS_DIR="$build/deps" >"$work/configure.log" 2>&1; then
  tail -n 30 "$work/configure.log" >&2
  refuse "the configure failed (whole log: $work/configure.log)"
fi
grep -qF -- "Publisher: $pinned $name" "$work/configure.log" ||
  refuse "the configure did not pin the publisher (no \"Publisher: $pinned $name\" in $work/configure.log)"
say "building LumavoxSetup.exe (and the release check)"
if ! cmake --build "$build" -j"$JOBS" --target LumavoxSetup release_check >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  refuse "the build failed (whole log: $work/build.log)"
fi
unsigned=$build/src/app/LumavoxSetup.exe
check_exe=$build/tools/release/release_check.exe
run=$build/tools/release/wine_run.sh
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# --- checks of the unsigned installer -----------------------------------------
python3 "$root/tools/release/check_imports.py" "$HOST-objdump" "$unsigned" | sed 's/^/[release] /' ||
  refuse "LumavoxSetup.exe imports a library that is not a KnownDLL"
headers=$("$HOST-objdump" -fh "$unsigned")
grep -q 'file format pei-x86-64' <<<"$headers" || refuse "LumavoxSetup.exe is no 64-bit Windows program"
if grep -q 'HAS_SYMS' <<<"$headers" || grep -q ' \.debug' <<<"$headers"; then
  refuse "LumavoxSetup.exe carries a symbol table or debug sections: what users download is stripped"
fi
size=$(stat -c %s "$unsigned")
say "size $size bytes, $(awk -v s="$size" 'BEGIN { printf "%.2f", s / 1048576 }') MiB (target at most 1.5 MiB:" \
  "$([ "$size" -le "$TARGET_SIZE" ] && echo met || echo NOT met))"
# Where the bytes came from must not show in them: the same commit built
# elsewhere has to give the same file.
for path in "$root" "$build" $(readlink -f "$build"/deps/*) ${HOME:+"$HOME"}; do
  [ "${#path}" -gt 1 ] || continue
  if grep -qaF -- "$path" "$unsigned"; then
    refuse "LumavoxSetup.exe holds the build machine's path $path; the same commit built elsewhere would differ"
  fi
done
"$build/tools/release/wine_env.sh" start >/dev/null
wine_started=1
"$run" "$check_exe" resources "$(winpath "$unsigned")" | tr -d '\r' | sed 's/^/[release] /' ||
  refuse "LumavoxSetup.exe lacks what the installer needs (see above)"

# --- notices -------------------------------------------------------------------
stage=$work/stage
mkdir -p "$stage"
python3 "$root/tools/release/notices.py" --build "$build" --exe src/app/LumavoxSetup.exe --deps "$build/deps" \
  --source "$root" --out "$stage/THIRD-PARTY-NOTICES.txt" | sed 's/^/[release] /' ||
  refuse "the third-party notices could not be made (see above)"

# --- sign and verify ---------------------------------------------------------------
signed=$stage/LumavoxSetup.exe
sign=(osslsigncode sign -h sha256 -n Lumavox)
if [ "$kind" = pem ]; then sign+=(-certs "$cert" -key "$key"); else sign+=(-pkcs12 "$cert"); fi
[ -z "$password_file" ] || sign+=(-readpass "$password_file")
[ -z "$timestamp_url" ] || sign+=(-ts "$timestamp_url")
say "signing${timestamp_url:+ with a time stamp from $timestamp_url}"
"${sign[@]}" -in "$unsigned" -out "$signed" >"$work/sign.log" 2>&1 ||
  refuse "osslsigncode could not sign:" "$(tail -n 5 "$work/sign.log")"
osslsigncode remove-signature -in "$signed" -out "$work/signature-removed.exe" >/dev/null 2>&1 &&
  cmp -s "$work/signature-removed.exe" "$unsigned" ||
  refuse "signing changed more than the signature: without it the file is not the built one"
if [ -n "$trust_root" ]; then
  "$run" "$check_exe" trust-root "$(winpath "$work/root.der")" >/dev/null ||
    refuse "the check's Wine prefix would not trust $trust_root"
fi
if ! "$run" "$check_exe" publisher "$(winpath "$signed")" >"$work/publisher.log" 2>&1; then
  tr -d '\r' <"$work/publisher.log" >&2
  refuse "the installer's own publisher check does not accept the signed LumavoxSetup.exe (see above)"
fi
tr -d '\r' <"$work/publisher.log" | sed 's/^/[release] /'
signed_sha=$(sha256sum "$signed" | cut -c1-64)
grep -q "file sha256 $signed_sha" "$work/publisher.log" ||
  refuse "the publisher check read other bytes than the signed file's"

# --- the release folder -----------------------------------------------------------
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }
{
  echo "LumavoxSetup.exe $version"
  echo
  echo "commit:           $commit"
  echo "commit time:      $(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S UTC') (SOURCE_DATE_EPOCH=$commit_time)"
  echo "publisher pinned: \"$name\", thumbprints $pinned"
  echo "signed by:        \"$subject_cns\" $thumbprint, time stamp: ${timestamp_url:-none}"
  echo "sha256 signed:    $signed_sha"
  echo "sha256 unsigned:  $(sha256sum "$unsigned" | cut -c1-64) (osslsigncode remove-signature gives it back)"
  echo
  echo "compiler:         $($HOST-g++-posix --version | head -n 1) (g++-mingw-w64-x86-64-posix $(package_version g++-mingw-w64-x86-64-posix))"
  echo "binutils:         $($HOST-ld --version | head -n 1) (binutils-mingw-w64-x86-64 $(package_version binutils-mingw-w64-x86-64))"
  echo "MinGW-w64:        mingw-w64-x86-64-dev $(package_version mingw-w64-x86-64-dev)"
  for dep in curl lzma pugixml; do
    prefix=$(readlink -f "$build/deps/$dep")
    printf '%-18s%s %s (built by tools/install_deps.sh into %s)\n' "$dep:" \
      "$(sed -n 's/^Source: //p' "$prefix/debian-source")" "$(sed -n 's/^Version: //p' "$prefix/debian-source")" \
      "$(basename "$prefix")"
  done
  echo "zlib:             libz-mingw-w64-dev $(package_version libz-mingw-w64-dev)"
  echo "stb_image:        libstb-dev $(package_version libstb-dev)"
  echo "tools:            cmake $(package_version cmake), ninja-build $(package_version ninja-build), 7zip $(package_version 7zip), osslsigncode $(package_version osslsigncode), wine $(package_version wine64)"
  echo "built:            $(date -u '+%Y-%m-%d %H:%M:%S UTC') on $(. /etc/os-release && echo "$PRETTY_NAME")"
} >"$stage/BUILD-RECORD.txt"
(cd "$stage" && sha256sum LumavoxSetup.exe THIRD-PARTY-NOTICES.txt BUILD-RECORD.txt >SHA256SUMS)
chmod 644 "$stage"/*
[ ! -d "$out" ] || rmdir "$out"
mv "$stage" "$out"

say "released in $(($(date +%s) - started)) s: $out"
(cd "$out" && ls -l | tail -n +2 | sed 's/^/[release]   /')
