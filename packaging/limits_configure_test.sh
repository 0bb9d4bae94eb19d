#!/bin/sh
# Configures a scratch tree of the project with run and output limits out of range, each of which
# must stop the configure step with the message naming the setting, its value and the range; the
# highest allowed values must configure. add_preflight_suite's own RUN_LIMIT_SECONDS and
# OUTPUT_LIMIT_BYTES are checked by a call of it deferred to the end of the top directory.
# Last, a BUILD_SHARED_LIBS=ON tree with the tests must configure: the project makes no shared
# library (the top CMakeLists.txt refuses one).
#   limits_configure_test.sh CMAKE SOURCE_DIR CXX_COMPILER
set -u
cmake=$1 source=$2 cxx=$3
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0

# configure EXPECTED_MESSAGE ARGS...: EXPECTED_MESSAGE empty means the configure must succeed.
# Each configures the tree named by $tree, so that what one leaves in its cache (a project
# include) reaches no other.
tree=build
configure() {
    expected=$1
    shift
    "$cmake" -S "$source" -B "$scratch/$tree" -G Ninja "-DCMAKE_CXX_COMPILER=$cxx" \
        -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF \
        -DTERRAKILN_RUN_LIMIT_SECONDS=600 -DTERRAKILN_OUTPUT_LIMIT_BYTES=67108864 \
        "$@" >"$scratch/log" 2>&1
    status=$?
    # CMake wraps and indents long messages: compare with all white space runs as one space.
    tr -s ' \n' '  ' <"$scratch/log" >"$scratch/flat"
    if [ -z "$expected" ]; then
        if [ "$status" -ne 0 ]; then
            cat "$scratch/log" >&2
            echo "FAILED: configure with $* should have succeeded" >&2
            failures=$((failures + 1))
        fi
    elif [ "$status" -eq 0 ] || ! grep -qF "$expected" "$scratch/flat"; then
        cat "$scratch/log" >&2
        echo "FAILED: configure with $* ended with $status, expected the error: $expected" >&2
        failures=$((failures + 1))
    fi
}

run_range="a decimal integer from 0 to 31536000 (seconds; 0: no limit)"
output_range="a decimal integer from 0 to 1099511627776 (bytes; 0: no limit)"
for value in 31536001 99999999999 99999999999999999999999 -1 010 1e3 ' 5' 5s ''; do
    configure "TERRAKILN_RUN_LIMIT_SECONDS must be $run_range, got '$value'" \
        "-DTERRAKILN_RUN_LIMIT_SECONDS=$value"
done
for value in 1099511627777 9999999999999 18446744073709551616 -1 064 ''; do
    configure "TERRAKILN_OUTPUT_LIMIT_BYTES must be $output_range, got '$value'" \
        "-DTERRAKILN_OUTPUT_LIMIT_BYTES=$value"
done
configure "" -DTERRAKILN_RUN_LIMIT_SECONDS=31536000 -DTERRAKILN_OUTPUT_LIMIT_BYTES=1099511627776
configure "" -DTERRAKILN_RUN_LIMIT_SECONDS=0 -DTERRAKILN_OUTPUT_LIMIT_BYTES=0

# probe NAME ARGUMENTS: a project include that defers one add_preflight_suite call; each in a
# tree of its own.
probe() {
    printf 'cmake_language(DEFER CALL add_preflight_suite %s)\n' "$2" >"$scratch/$1.cmake"
    echo "-DCMAKE_PROJECT_INCLUDE=$scratch/$1.cmake"
}
tree=run-probe
configure "add_preflight_suite(limit_probe) RUN_LIMIT_SECONDS must be $run_range, got '31536001'" \
    "$(probe run 'limit_probe TOOL /bin/true RUN_LIMIT_SECONDS 31536001')"
tree=output-probe
configure "add_preflight_suite(limit_probe) OUTPUT_LIMIT_BYTES must be $output_range, got '2e6'" \
    "$(probe output 'limit_probe TOOL /bin/true OUTPUT_LIMIT_BYTES 2e6')"

tree=build
configure "" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=ON

[ "$failures" -eq 0 ] || exit 1
echo "out-of-range limits stop the configure step; the highest allowed ones configure"
