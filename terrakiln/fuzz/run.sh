#!/usr/bin/env bash
# Builds the archive reader's libFuzzer target with clang, ASan and UBSan in target/fuzz and runs
# it for SECONDS (default 60; 0 for no time bound) on a copy of the seed corpus and the
# regression inputs; the checked-in files are never changed. Any further arguments go to libFuzzer
# (for example -runs=10000000). Exits non-zero on any crash, leak, timeout (over 1 s) or
# out-of-memory (over 2 GiB); the offending input is kept in target/fuzz/artifacts/.
#
#   terrakiln/fuzz/run.sh [SECONDS] [LIBFUZZER-FLAGS...]
set -euo pipefail

seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/target/fuzz"

compiler=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $compiler ]]; then
    echo "run.sh: clang++ is needed for libFuzzer" >&2
    exit 2
fi

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$compiler" -DTERRAKILN_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitizers" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 2; }
ninja -C "$build" -j2 terrakiln_dat_fuzzer >"$build.build.log" 2>&1 ||
    { cat "$build.build.log" >&2; exit 2; }

# The working corpus: a fresh copy removed afterwards, or TERRAKILN_FUZZ_CORPUS, a directory
# that is kept so that a long run can be resumed.
if [[ -n ${TERRAKILN_FUZZ_CORPUS:-} ]]; then
    corpus=$TERRAKILN_FUZZ_CORPUS
else
    work=$(mktemp -d "$build/run.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    corpus=$work/corpus
fi
mkdir -p "$corpus" "$build/artifacts"
cp "$here"/corpus/* "$corpus/"
find "$here/regressions" -type f ! -name '.*' -exec cp {} "$corpus/" \;

time_bound=()
if [[ $seconds != 0 ]]; then
    time_bound=(-max_total_time="$seconds")
fi
# A leak must fail the run. Short allocation stacks and a small quarantine make each run about
# half again as fast and keep the process near 70 MB instead of 450; rerun a kept input with
# ASAN_OPTIONS=detect_leaks=1 for the full report.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:malloc_context_size=2:quarantine_size_mb=16} \
    "$build/terrakiln.d/fuzz/terrakiln_dat_fuzzer" "$corpus" \
    -dict="$here/dat.dict" -max_len=16384 -timeout=1 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/" -print_final_stats=1 "${time_bound[@]}" "$@"
