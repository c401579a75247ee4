#!/usr/bin/env bash
# Builds the native fuzzers (tests/fuzz/native) with clang and runs each for
# LUMAVOX_FUZZ_SECONDS seconds (default 4) on its corpus under
# tests/fuzz/corpus/<fuzzer>. New inputs the fuzzer finds go to the build
# folder, not into the tree; a crash leaves its input there too and fails.
#   run_native_fuzzers.sh [build-folder] [fuzzer...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/fuzz-native}
shift || true
seconds=${LUMAVOX_FUZZ_SECONDS:-4}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/tests/fuzz/native" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 >/dev/null

fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(fuzz_json_record fuzz_staged_records fuzz_child_output)
status=0
for f in "${fuzzers[@]}"; do
  found="$build/found/$f"
  artefacts="$build/crashes/$f"
  mkdir -p "$found" "$artefacts"
  if "$build/$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artefacts/" \
       "$found" "$root/tests/fuzz/corpus/$f" > "$build/$f.log" 2>&1; then
    printf '%-22s ok   %s\n' "$f" "$(grep -E '^stat::number_of_executed_units' "$build/$f.log" | awk '{print $2 " runs"}')"
  else
    printf '%-22s FAILED (log: %s, input in %s)\n' "$f" "$build/$f.log" "$artefacts"
    tail -n 40 "$build/$f.log"
    status=1
  fi
done
exit $status
