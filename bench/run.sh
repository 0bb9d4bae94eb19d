#!/usr/bin/env bash
# Builds the release tree, prepares every input under one temporary directory, measures each
# row against its floor or peer in the same run and prints one table (see bench/README.md).
#
#   bench/run.sh                    the full run (about 5 minutes on 2 cores)
#   bench/run.sh --smoke            every program once, tiny sizes: proves they still work
#   bench/run.sh --build-dir DIR    use an already configured Release tree instead of the preset
#   bench/run.sh --rows LIST        only these rows of the full run, comma-separated: suite,
#                                   startup, large_input, whole_map (the machine is shared:
#                                   measure what you touched)
#
# Exit status: 0 when every row was measured (whatever its verdict), 1 when a row or a smoke
# step failed, 2 for a bad command line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=full
build_dir=""
all_rows=suite,startup,large_input,whole_map
rows_wanted=$all_rows
while (($#)); do
  case $1 in
    --smoke) mode=smoke ;;
    --build-dir)
      [[ $# -ge 2 ]] || { echo "run.sh: --build-dir needs a directory" >&2; exit 2; }
      build_dir=$2
      shift
      ;;
    --rows)
      [[ $# -ge 2 ]] || { echo "run.sh: --rows needs a list" >&2; exit 2; }
      rows_wanted=$2
      for wanted in ${rows_wanted//,/ }; do
        [[ ,$all_rows, == *,$wanted,* ]] || { echo "run.sh: unknown row '$wanted' (rows: $all_rows)" >&2; exit 2; }
      done
      shift
      ;;
    -h | --help)
      sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) echo "run.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/terrakiln-bench.XXXXXX")
cleanup() { rm -rf -- "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$work/tmp" "$work/logs"

say() { printf '%s\n' "$*" >&2; }
# The bake tool the tree's suite was built against (TERRAKILN_EXECUTABLE, empty for the tree's
# own); the rows use it too.
tool_of_tree() {
  local set
  set=$(sed -n 's/^TERRAKILN_EXECUTABLE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  printf '%s\n' "${set:-$build_dir/terrakiln}"
}

# --- build ---------------------------------------------------------------------------------------
say "building the release tree"
if [[ -z $build_dir ]]; then
  build() { cd "$root" && cmake --preset release && cmake --build --preset release; }
  build_dir=$root/target/release
else
  build_dir=$(cd "$build_dir" && pwd)
  # Only what the rows run; the tree's own bake tool too unless it was pointed elsewhere.
  build() {
    local targets=(terrakiln_preflight terrakiln_make_bench_dats bench_programs)
    [[ $(tool_of_tree) == "$build_dir/terrakiln" ]] && targets+=(terrakiln)
    cmake --build "$build_dir" --target "${targets[@]}"
  }
fi
if ! (build) >"$work/logs/build.log" 2>&1; then
  tail -n 40 "$work/logs/build.log" >&2
  say "run.sh: the build failed"
  exit 1
fi

tool=$(tool_of_tree)
preflight=$build_dir/terrakiln_preflight
bench=$build_dir/bench
make_map=$(find "$build_dir" -name terrakiln_make_bench_dats -type f -perm -u+x -print -quit)
for program in "$tool" "$preflight" "$make_map"; do
  [[ -x $program ]] || { say "run.sh: missing program '${program:-terrakiln_make_bench_dats}'"; exit 1; }
done

# Workspaces of the suite and of the floors go under the temporary directory too.
export TMPDIR=$work/tmp

# --- smoke ---------------------------------------------------------------------------------------
if [[ $mode == smoke ]]; then
  failures=0
  step() {
    local name=$1
    shift
    if "$@" >"$work/logs/$name.log" 2>&1; then
      say "ok      $name"
    else
      say "FAILED  $name"
      tail -n 20 "$work/logs/$name.log" >&2
      failures=$((failures + 1))
    fi
  }
  map_checks() {
    "$make_map" "$work/map" 4 &&
      "$tool" --dat-dir "$work/map" --landblocks all --out "$work/map-ref" &&
      "$bench/bench_whole_map_floor" pack "$work/map-ref" "$work/map.pack" &&
      "$bench/bench_whole_map_floor" write "$work/map.pack" "$work/map-floor" &&
      diff -r "$work/map-ref" "$work/map-floor"
  }
  large_checks() {
    "$bench/bench_make_large_input" "$work/large" 64K &&
      "$tool" --dat-dir "$work/large" --landblocks 0xA9B4 --out "$work/large-out" &&
      test -s "$work/large-out/bake-source.sha256" &&
      "$bench/bench_make_large_input" "$work/large-alt" 64K alternating &&
      ! cmp -s "$work/large/client_portal.dat" "$work/large-alt/client_portal.dat" &&
      "$tool" --dat-dir "$work/large-alt" --landblocks 0xA9B4 --out "$work/large-alt-out" &&
      cmp "$work/large-out/0xA9B4.scenery.jsonl" "$work/large-alt-out/0xA9B4.scenery.jsonl"
  }

  step hello_line "$bench/bench_hello_line"
  step preflight_list "$preflight" --list
  step preflight_suite "$preflight"
  step suite_floor "$bench/bench_suite_floor" "$tool"
  step large_input large_checks
  step whole_map map_checks
  if ((failures)); then
    say "smoke: $failures step(s) failed"
    exit 1
  fi
  say "smoke: every benchmark program and floor ran"
  exit 0
fi

# --- full run: helpers ---------------------------------------------------------------------------
if ! command -v hyperfine >/dev/null; then
  say "installing hyperfine"
  { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q hyperfine; } \
    >"$work/logs/apt.log" 2>&1 || { tail -n 20 "$work/logs/apt.log" >&2; exit 1; }
fi
for program in jq awk openssl /usr/bin/time; do
  command -v "$program" >/dev/null || { say "run.sh: '$program' is needed"; exit 1; }
done

reps=5
rows=$work/rows.tsv
: >"$rows"
row_failures=0

# hf NAME HYPERFINE-ARGS...: results in $work/NAME.json
hf() {
  local name=$1
  shift
  hyperfine --style none --export-json "$work/$name.json" "$@" >"$work/logs/$name.log" 2>&1
}
hf_median() { jq -r ".results[$2].median" "$work/$1.json"; }
calc() { awk "BEGIN { printf \"%.6g\", $* }"; }
fmt_time() { awk -v s="$1" 'BEGIN { if (s < 1) printf "%.1f ms", s * 1000; else printf "%.2f s", s }'; }
fmt_rate() { awk -v r="$1" 'BEGIN { printf "%.2f GB/s", r / 1e9 }'; }
fmt_mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
# row NAME OURS FLOOR RATIO OP LIMIT [TARGET [SHOWN_RATIO]]: OP is <= or >=, the unrounded
# ratio is checked against LIMIT; TARGET is the text shown (default "OP LIMITx").
row() {
  local verdict
  verdict=$(awk -v r="$4" -v op="$5" -v t="$6" \
    'BEGIN { ok = (op == "<=") ? (r <= t) : (r >= t); print ok ? "met" : "MISSED" }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" \
    "${8:-$(awk -v r="$4" 'BEGIN { printf "%.2f", r }')}" "${7:-$5 ${6}x}" "$verdict" >>"$rows"
}
# figure NAME OURS FLOOR RATIO: a row shown against its floor with no target to meet.
figure() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$(awk -v r="$4" 'BEGIN { printf "%.2f", r }')" \
    "none" "figure" >>"$rows"
}
failed_row() {
  printf '%s\t-\t-\t-\t-\tnot measured (%s)\n' "$1" "$2" >>"$rows"
  row_failures=$((row_failures + 1))
  tail -n 15 "$work/logs/$2.log" >&2 || true
}
measure() {
  local name=$1 start=$SECONDS
  shift
  say "measuring: $name"
  "$@" || failed_row "$name" "$LAST_STEP"
  say "           ($((SECONDS - start)) s)"
}

# --- full run: rows ------------------------------------------------------------------------------
row_suite() {
  LAST_STEP=suite
  hf suite -N --warmup 1 --runs 10 \
    "$preflight" "$bench/bench_suite_floor $tool" "$preflight --test-threads 1" || return 1
  local ours floor single
  ours=$(hf_median suite 0) floor=$(hf_median suite 1) single=$(hf_median suite 2)
  row "whole suite" "$(fmt_time "$ours")" "$(fmt_time "$floor")" "$(calc "$ours / $floor")" "<=" 1.2
  # The two-thread floor is the bound; the suite's one-thread time is shown beside it.
  row "parallelism" "$(fmt_time "$ours")" \
    "$(fmt_time "$floor") (2-thread floor; 1 thread: $(fmt_time "$single"), $(calc "$ours / $single" | awk '{ printf "%.2f", $1 }'))" \
    "$(calc "$ours / $floor")" "<=" 1.25
}

row_startup() {
  LAST_STEP=startup
  hf startup -N --warmup 10 --runs 100 "$preflight --list" "$bench/bench_hello_line" || return 1
  local ours peer
  ours=$(hf_median startup 0) peer=$(hf_median startup 1)
  figure "start-up" "$(fmt_time "$ours")" "$(fmt_time "$peer")" "$(calc "$ours / $peer")"
}

# peak_rss_kib NAME COMMAND...: the median of 5 peak resident set sizes (KiB, GNU time's %M)
peak_rss_kib() {
  local name=$1
  shift
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%M' -o "$work/$name.rss" "$@" >/dev/null 2>>"$work/logs/$name.log" || return 1
    tail -n 1 "$work/$name.rss"
  done | sort -n | sed -n 3p
}

row_large_input() {
  local dir=$work/large alt=$work/large-alt out=$work/large-out
  LAST_STEP=large_input_make
  { "$bench/bench_make_large_input" "$dir" 1G && "$bench/bench_make_large_input" "$alt" 1G alternating; } \
    >"$work/logs/large_input_make.log" 2>&1 || return 1
  local inputs="$dir/client_portal.dat $dir/client_cell_1.dat $dir/client_local_English.dat"
  local bake="$tool --landblocks 0xA9B4 --out $out --dat-dir" pin="taskset -c 0,1"
  LAST_STEP=large_input
  # Each side also pinned to the same two cores: the bake loads its three archives side by side.
  hf large_input -N --warmup 1 --runs $reps \
    "$bake $dir" "openssl dgst -sha256 $inputs" "$bake $alt" \
    "$pin $bake $dir" "$pin openssl dgst -sha256 $inputs" "$pin $bake $alt" || return 1
  local ours peer alt_t ours2 peer2 alt2
  ours=$(hf_median large_input 0) peer=$(hf_median large_input 1) alt_t=$(hf_median large_input 2)
  ours2=$(hf_median large_input 3) peer2=$(hf_median large_input 4) alt2=$(hf_median large_input 5)
  row "bake, large input" "$(fmt_time "$ours")" "$(fmt_time "$peer") (openssl)" \
    "$(calc "$ours / $peer")" "<=" 1.1
  row "bake, large input, 2 cores" "$(fmt_time "$ours2")" "$(fmt_time "$peer2") (openssl)" \
    "$(calc "$ours2 / $peer2")" "<=" 1.1
  row "bake, out-of-order blocks" "$(fmt_time "$alt_t")" "$(fmt_time "$ours") (in order)" \
    "$(calc "$alt_t / $ours")" "<=" 1.5
  row "bake, out-of-order blocks, 2 cores" "$(fmt_time "$alt2")" "$(fmt_time "$ours2") (in order)" \
    "$(calc "$alt2 / $ours2")" "<=" 1.5
  LAST_STEP=large_input_rss
  local ours_kib peer_kib alt_kib
  # shellcheck disable=SC2086
  ours_kib=$(peak_rss_kib large_input_rss $bake "$dir") &&
    alt_kib=$(peak_rss_kib large_input_rss $bake "$alt") &&
    peer_kib=$(peak_rss_kib large_input_rss openssl dgst -sha256 $inputs) || return 1
  rm -rf -- "$dir" "$alt" "$out"
  # Checked against 64 MiB; the ratio shown is against openssl's peak.
  local label kib
  for label in "" ", out of order"; do
    kib=$ours_kib
    [[ -n $label ]] && kib=$alt_kib
    row "bake, large input, peak memory$label" "$(fmt_mib "$kib")" \
      "$(fmt_mib "$peer_kib") (openssl)" "$(calc "$kib / 65536")" "<=" 1 "<= 64 MiB" \
      "$(awk -v r="$(calc "$kib / $peer_kib")" 'BEGIN { printf "%.2f", r }')"
  done
}

row_whole_map() {
  local dats=$work/map out=$work/map-out runs=3
  LAST_STEP=whole_map_make
  "$make_map" "$dats" 255 >"$work/logs/whole_map_make.log" 2>&1 || return 1
  # Each run starts from a missing output directory with nothing left to flush. Removing the
  # 65,026 files of a run takes half a minute here, hence 3 runs a side; the floor's bytes are
  # packed from what the tool's last run left.
  LAST_STEP=whole_map
  hf whole_map --warmup 0 --runs $runs --prepare "rm -rf $out && sync" \
    "$tool --dat-dir $dats --landblocks all --out $out" || return 1
  LAST_STEP=whole_map_floor
  "$bench/bench_whole_map_floor" pack "$out" "$work/map.pack" >"$work/logs/whole_map_floor.log" 2>&1 &&
    hf whole_map_floor --warmup 0 --runs $runs --prepare "rm -rf $out && sync" \
      "$bench/bench_whole_map_floor write $work/map.pack $out" || return 1
  local ours floor
  ours=$(hf_median whole_map 0) floor=$(hf_median whole_map_floor 0)
  rm -rf -- "$dats" "$out" "$work/map.pack"
  row "bake, whole map" "$(fmt_time "$ours")" "$(fmt_time "$floor")" "$(calc "$ours / $floor")" \
    "<=" 1.2
}

started=$SECONDS
wants() { [[ ,$rows_wanted, == *,$1,* ]]; }
if wants suite; then measure "whole suite, parallelism" row_suite; fi
if wants startup; then measure "start-up" row_startup; fi
if wants large_input; then measure "bake, large input" row_large_input; fi
if wants whole_map; then measure "bake, whole map" row_whole_map; fi

# --- table ---------------------------------------------------------------------------------------
say "measured in $((SECONDS - started)) s; medians of $reps runs (start-up: 100, suite: 10, whole map: 3)"
{
  printf 'row\tours\tfloor or peer\tratio\ttarget\tverdict\n'
  cat "$rows"
} | awk -F'\t' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; n = length($i); if (n > w[i]) w[i] = n } rows = NR }
  END {
    for (r = 1; r <= rows; r++) {
      line = "|"
      for (i = 1; i <= 6; i++) line = line sprintf(" %-" w[i] "s |", cell[r, i])
      print line
      if (r == 1) {
        line = "|"
        for (i = 1; i <= 6; i++) { dash = sprintf("%" (w[i] + 2) "s", ""); gsub(/ /, "-", dash); line = line dash "|" }
        print line
      }
    }
  }'
((row_failures == 0))
