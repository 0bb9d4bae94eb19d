#!/usr/bin/env bash
# Builds the release tree, prepares every input under one temporary directory, measures each
# row against its floor or peer in the same run and prints one table (see bench/README.md).
#
#   bench/run.sh                    the full run (about 10 minutes, half of it the layouts)
#   bench/run.sh --smoke            every program once, tiny sizes: proves they still work
#   bench/run.sh --build-dir DIR    use an already configured Release tree instead of the preset
#   bench/run.sh --rows LIST        only these rows of the full run, comma-separated: suite,
#                                   startup, large_input, layouts, whole_map (the machine is
#                                   shared: measure what you touched)
#   bench/run.sh --layouts LIST     only these archive layouts of the layouts rows (names in
#                                   bench/README.md); --layout-size SIZE: their 1 GiB as SIZE
#
# Exit status: 0 when every row was measured (whatever its verdict), 1 when a row or a smoke
# step failed, 2 for a bad command line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=full
build_dir=""
all_rows=suite,startup,large_input,layouts,whole_map
rows_wanted=$all_rows
# The archive layouts of the layouts rows: name, shape, size in quarters of --layout-size (4: all
# of it, 1: a quarter), block size, "all" for every archive shaped, what the bake must do (bake;
# refuse, with status 3; either, as a documented block-size rule may refuse tiny blocks), its
# target against openssl, and what the rows call it.
layout_table='in-order      in-order    4 1024 one bake   1.1 many records in order
one-block     one-block   4 1024 one bake   1.1 one-block records in order
in-order-256  in-order    4 256  one bake   1.1 many records in order
interleaved   interleaved 4 1024 one bake   3   two chains interleaved
random-all    random      4 1024 all bake   3   random order x3
deep-tree-all deep-tree   1 1024 all bake   3   deep tree written children first x3
problems      problems    4 256  one refuse 3   many problems
interleaved-8 interleaved 1 8    one either 3   two chains interleaved
deep-tree-5   deep-tree   1 5    one either 3   deep tree written children first'
all_layouts=$(awk '{ printf "%s%s", sep, $1; sep = "," }' <<<"$layout_table")
layouts_wanted=$all_layouts
layout_mib=1024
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
    --layouts)
      [[ $# -ge 2 ]] || { echo "run.sh: --layouts needs a list" >&2; exit 2; }
      layouts_wanted=$2
      for wanted in ${layouts_wanted//,/ }; do
        [[ ,$all_layouts, == *,$wanted,* ]] || { echo "run.sh: unknown layout '$wanted' (layouts: $all_layouts)" >&2; exit 2; }
      done
      shift
      ;;
    --layout-size)
      [[ $# -ge 2 && $2 =~ ^[0-9]+[MG]$ ]] || { echo "run.sh: --layout-size needs a size in M or G (e.g. 256M)" >&2; exit 2; }
      layout_mib=${2%[MG]}
      [[ $2 == *G ]] && layout_mib=$((layout_mib * 1024))
      ((layout_mib >= 4 && layout_mib <= 3072)) || { echo "run.sh: --layout-size must be 4M..3G" >&2; exit 2; }
      shift
      ;;
    -h | --help)
      sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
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
    local targets=(terrakiln_preflight terrakiln_make_bench_dats terrakiln_make_shaped_dats
      bench_programs)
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
make_shaped=$(find "$build_dir" -name terrakiln_make_shaped_dats -type f -perm -u+x -print -quit)
[[ -x $make_map ]] || { say "run.sh: missing program 'terrakiln_make_bench_dats'"; exit 1; }
[[ -x $make_shaped ]] || { say "run.sh: missing program 'terrakiln_make_shaped_dats'"; exit 1; }
for program in "$tool" "$preflight"; do
  [[ -x $program ]] || { say "run.sh: missing program '$program'"; exit 1; }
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

  # A small set of each layout bakes the in-order set's scenery and verifies; the set of many
  # problems is refused.
  layout_checks() {
    local shape args
    for shape in in-order one-block interleaved random deep-tree "--all random" "--all deep-tree"; do
      read -r -a args <<<"$shape"
      "$make_shaped" --block-size 256 "${args[@]:0:${#args[@]}-1}" "$work/shaped" "${args[-1]}" 256K &&
        "$tool" --dat-dir "$work/shaped" --landblocks 0xA9B4 --out "$work/shaped-out" &&
        "$tool" verify --dat-dir "$work/shaped" --out "$work/shaped-out" || return 1
      if [[ $shape == in-order ]]; then
        cp "$work/shaped-out/0xA9B4.scenery.jsonl" "$work/shaped-in-order.jsonl"
      else
        cmp "$work/shaped-in-order.jsonl" "$work/shaped-out/0xA9B4.scenery.jsonl" || return 1
      fi
      rm -rf -- "$work/shaped" "$work/shaped-out"
    done
    "$make_shaped" --block-size 256 "$work/shaped" problems 256K || return 1
    local status=0
    "$tool" --dat-dir "$work/shaped" --landblocks 0xA9B4 --out "$work/shaped-out" || status=$?
    ((status == 3)) && [[ ! -e $work/shaped-out ]]
  }
  # A signal at once is answered with the tool's line about it.
  sigint_checks() {
    "$make_map" "$work/sig" 2 &&
      "$bench/bench_sigint_delay" 0 "$tool" --dat-dir "$work/sig" --landblocks all \
        --out "$work/sig-out" | tee "$work/sig.tsv" &&
      grep -Eq $'^[0-9.]+\t[0-9.]+\t(signal 2|exit 130)\t' "$work/sig.tsv"
  }

  step hello_line "$bench/bench_hello_line"
  step preflight_list "$preflight" --list
  step preflight_suite "$preflight"
  step suite_floor "$bench/bench_suite_floor" "$tool"
  step large_input large_checks
  step layouts layout_checks
  step whole_map map_checks
  step sigint_delay sigint_checks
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

# join_by SEPARATOR WORDS...
join_by() {
  local separator=$1 joined=""
  shift
  while (($#)); do
    joined+=${joined:+$separator}$1
    shift
  done
  printf '%s' "$joined"
}
# Peak memory in MiB, as fmt_mib shows it, without the unit.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The rows of one archive layout: the bake of landblock 0xA9B4 and `verify` of it, each timed
# against `openssl dgst -sha256` over the same three files on all cores and pinned to two, and
# their peak memory against 64 MiB. A set the bake refuses (the problems layout must be, a
# layout of tiny blocks may be) has no verify rows. A first bake, bounded in time, decides: one that fails, or takes over
# 20 s (far past any target), is shown as that one run.
layout_rows() {
  local name=$1 shape=$2 quarters=$3 block=$4 which=$5 must=$6 target=$7 text=$8
  local size=$((layout_mib * quarters / 4))M dir=$work/layout out=$work/layout-out
  local label shown_size=$size
  ((layout_mib * quarters / 4 >= 1024)) && shown_size="$(calc "$layout_mib * $quarters / 4096") GiB"
  [[ $shown_size == *M ]] && shown_size="${shown_size%M} MiB"
  label="$text ($shown_size$([[ $which == all ]] && printf ' each'), $block-byte blocks)"
  local all=()
  [[ $which == all ]] && all=(--all)
  LAST_STEP=layouts_make
  rm -rf -- "$dir" "$out"
  "$make_shaped" --block-size "$block" "${all[@]}" "$dir" "$shape" "$size" \
    >>"$work/logs/layouts_make.log" 2>&1 || return 1
  local inputs="$dir/client_portal.dat $dir/client_cell_1.dat $dir/client_local_English.dat"
  local bake="$tool --landblocks 0xA9B4 --out $out --dat-dir $dir" pin="taskset -c 0,1"
  local check="$tool verify --out $out --dat-dir $dir"
  local expected=0 status=0 first
  [[ $must == refuse ]] && expected=3
  LAST_STEP=layouts
  # shellcheck disable=SC2086
  /usr/bin/time -f '%e %M' -o "$work/layout.first" timeout 300 $bake \
    >/dev/null 2>"$work/layout.err" || status=$?
  first=$(tail -n 1 "$work/layout.first")
  [[ $must == either && $status == 3 ]] && expected=3
  if ((status != expected)); then
    printf '%s\t%s\t-\t-\t-\tMISSED (exit %s: %s)\n' "bake, $label" \
      "$(fmt_time "${first%% *}"), $(fmt_mib "${first##* }")" "$status" \
      "$(grep -v '^$' "$work/layout.err" | head -n 1 | cut -c1-160)" >>"$rows"
    rm -rf -- "$dir" "$out"
    return 0
  fi
  if awk -v t="${first%% *}" 'BEGIN { exit !(t > 20) }'; then
    printf '%s\t%s\t-\t-\t-\tMISSED (one run: over 20 s)\n' "bake, $label" \
      "$(fmt_time "${first%% *}"), $(fmt_mib "${first##* }")" >>"$rows"
    rm -rf -- "$dir" "$out"
    return 0
  fi
  local commands=("$bake" "openssl dgst -sha256 $inputs" "$pin $bake" "$pin openssl dgst -sha256 $inputs")
  ((expected == 0)) && commands+=("$check" "$pin $check")
  local ignore=()
  ((expected != 0)) && ignore=(-i)
  hf layout -N "${ignore[@]}" --warmup 1 --runs $reps "${commands[@]}" || return 1
  local ours peer ours2 peer2
  ours=$(hf_median layout 0) peer=$(hf_median layout 1)
  ours2=$(hf_median layout 2) peer2=$(hf_median layout 3)
  local verb=bake
  ((expected != 0)) && verb=refusal
  # A refusal of a layout that could have been baked says why, without the path.
  if [[ $must == either && $expected == 3 ]]; then
    local why
    why=$(grep -v '^$' "$work/layout.err" | head -n 1)
    why=${why#*"': "}
    label+=", refused: ${why:0:48}..."
  fi
  row "$verb, $label" "$(fmt_time "$ours")" "$(fmt_time "$peer") (openssl)" \
    "$(calc "$ours / $peer")" "<=" "$target"
  row "$verb, $label, 2 cores" "$(fmt_time "$ours2")" "$(fmt_time "$peer2") (openssl)" \
    "$(calc "$ours2 / $peer2")" "<=" "$target"
  if ((expected == 0)); then
    local v v2
    v=$(hf_median layout 4) v2=$(hf_median layout 5)
    row "verify, $label" "$(fmt_time "$v")" "$(fmt_time "$peer") (openssl)" \
      "$(calc "$v / $peer")" "<=" 1.5
    row "verify, $label, 2 cores" "$(fmt_time "$v2")" "$(fmt_time "$peer2") (openssl)" \
      "$(calc "$v2 / $peer2")" "<=" 1.5
  fi
  LAST_STEP=layouts_rss
  local ours_kib peer_kib verify_kib=0 shown
  if ((expected == 0)); then
    # shellcheck disable=SC2086
    ours_kib=$(peak_rss_kib layouts_rss $bake) &&
      verify_kib=$(peak_rss_kib layouts_rss $check) || return 1
    shown="$(mib "$ours_kib") / $(mib "$verify_kib") MiB"
  else
    # The refusal's status is the one expected; its peak is what is measured.
    # shellcheck disable=SC2086
    ours_kib=$(for _ in 1 2 3 4 5; do
      /usr/bin/time -f '%M' -o "$work/layout.rss" $bake >/dev/null 2>&1
      tail -n 1 "$work/layout.rss"
    done | sort -n | sed -n 3p)
    shown="$(mib "$ours_kib") MiB"
  fi
  # shellcheck disable=SC2086
  peer_kib=$(peak_rss_kib layouts_rss openssl dgst -sha256 $inputs) || return 1
  local most=$ours_kib
  ((verify_kib > most)) && most=$verify_kib
  row "peak memory, $label$( ((expected == 0)) && printf ' (bake / verify)')" "$shown" \
    "$(fmt_mib "$peer_kib") (openssl)" "$(calc "$most / 65536")" "<=" 1 "<= 64 MiB" \
    "$(awk -v r="$(calc "$most / $peer_kib")" 'BEGIN { printf "%.2f", r }')"
  rm -rf -- "$dir" "$out"
}

row_layouts() {
  local name shape quarters block which must target text
  # The table on its own descriptor, so no command of a row can read it from standard input.
  while read -r -u 3 name shape quarters block which must target text; do
    [[ ,$layouts_wanted, == *,$name,* ]] || continue
    say "           layout $name"
    layout_rows "$name" "$shape" "$quarters" "$block" "$which" "$must" "$target" "$text" || return 1
  done 3<<<"$layout_table"
}

row_whole_map() {
  local dats=$work/map out=$work/map-out runs=3
  local bake="$tool --dat-dir $dats --landblocks all --out"
  LAST_STEP=whole_map_make
  "$make_map" "$dats" 255 >"$work/logs/whole_map_make.log" 2>&1 || return 1
  # Each run starts from a missing output directory with nothing left to flush. Removing the
  # 65,026 files of a run takes half a minute here, hence 3 runs a side; the floor's bytes are
  # packed from what the tool's last run left.
  LAST_STEP=whole_map
  hf whole_map --warmup 0 --runs $runs --prepare "rm -rf $out && sync" "$bake $out" || return 1
  local ours
  ours=$(hf_median whole_map 0)
  # The output now holds a bake of these very inputs: baked again, unchanged, then verified
  # against every byte it vouches for (the archives, and the scenery files once it lists them).
  LAST_STEP=whole_map_again
  hf whole_map_again --warmup 0 --runs $runs --prepare sync "$bake $out" || return 1
  LAST_STEP=whole_map_verify
  hf whole_map_verify --warmup 1 --runs $reps "$tool verify --dat-dir $dats --out $out" \
    "find $dats $out -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null" || return 1
  local again verify hashed
  again=$(hf_median whole_map_again 0)
  verify=$(hf_median whole_map_verify 0) hashed=$(hf_median whole_map_verify 1)
  # A SIGINT at half, three quarters and nine tenths of a fresh bake into a new output: the
  # delay to the tool's first line after it (or to its end, if it writes none).
  LAST_STEP=whole_map_sigint
  local fraction at status delays=() ends=() worst=0 line="" shown
  for fraction in 0.5 0.75 0.9; do
    at=$(calc "$ours * $fraction")
    rm -rf -- "$work/map-sig" && sync
    status=0
    # shellcheck disable=SC2086
    "$bench/bench_sigint_delay" "$at" $bake "$work/map-sig" >"$work/sig.tsv" \
      2>>"$work/logs/whole_map_sigint.log" || status=$?
    if ((status == 3)); then
      delays+=("done first")
      continue
    fi
    ((status == 0)) || return 1
    delays+=("$(cut -f1 "$work/sig.tsv" | awk '{ printf "%.2f s", $1 }')")
    ends+=("$(cut -f2 "$work/sig.tsv" | awk '{ printf "%.2f s", $1 }')")
    if awk -v d="$(cut -f1 "$work/sig.tsv")" -v w="$worst" 'BEGIN { exit !(d >= w) }'; then
      worst=$(cut -f1 "$work/sig.tsv") line=$(cut -f4 "$work/sig.tsv")
    fi
  done
  rm -rf -- "$work/map-sig"
  printf '%s\n' "worst: $line" >>"$work/logs/whole_map_sigint.log"
  LAST_STEP=whole_map_floor
  "$bench/bench_whole_map_floor" pack "$out" "$work/map.pack" >"$work/logs/whole_map_floor.log" 2>&1 &&
    hf whole_map_floor --warmup 0 --runs $runs --prepare "rm -rf $out && sync" \
      "$bench/bench_whole_map_floor write $work/map.pack $out" || return 1
  local floor
  floor=$(hf_median whole_map_floor 0)
  rm -rf -- "$dats" "$out" "$work/map.pack"
  row "bake, whole map" "$(fmt_time "$ours")" "$(fmt_time "$floor")" "$(calc "$ours / $floor")" \
    "<=" 1.2
  row "re-bake, whole map, unchanged" "$(fmt_time "$again")" "$(fmt_time "$ours") (fresh bake)" \
    "$(calc "$again / $ours")" "<=" 0.5
  row "verify, whole map" "$(fmt_time "$verify")" \
    "$(fmt_time "$hashed") (openssl over the archives and the output)" \
    "$(calc "$verify / $hashed")" "<=" 1.5
  shown="SIGINT at 50/75/90% of a fresh bake: $(join_by " / " "${delays[@]}"); ended after $(join_by " / " "${ends[@]}")"
  if ((${#ends[@]} == 0)); then
    printf '%s\t-\t%s\t-\t<= 1 s\tnot measured (every bake ended first)\n' \
      "SIGINT answered, whole map" "$shown" >>"$rows"
  else
    row "SIGINT answered, whole map" "$(fmt_time "$worst")" "$shown" "$worst" "<=" 1 "<= 1 s"
  fi
}

started=$SECONDS
wants() { [[ ,$rows_wanted, == *,$1,* ]]; }
if wants suite; then measure "whole suite, parallelism" row_suite; fi
if wants startup; then measure "start-up" row_startup; fi
if wants large_input; then measure "bake, large input" row_large_input; fi
if wants layouts; then measure "archive layouts" row_layouts; fi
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
