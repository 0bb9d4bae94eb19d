#!/bin/sh
# Configures the project with -DBUILD_SHARED_LIBS=ON (the programs alone), builds it, installs it
# into a temporary prefix and runs the installed suite against the installed tool: with shared
# libraries asked for, the installed programs must still start and pass, and the tree must build
# no shared library of its own (none would be installed).
#   shared_libs_install_test.sh CMAKE SOURCE_DIR CXX_COMPILER BUILD_TYPE CXX_FLAGS EXE_LINKER_FLAGS
set -u
cmake=$1 source=$2 cxx=$3 build_type=$4 cxx_flags=$5 linker_flags=$6
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

run() {
    log=$1
    shift
    "$@" >"$scratch/$log" 2>&1 || {
        cat "$scratch/$log" >&2
        echo "failed: $*" >&2
        exit 1
    }
}

run configure.log "$cmake" -S "$source" -B "$scratch/build" -G Ninja -DBUILD_SHARED_LIBS=ON \
    -DBUILD_TESTING=OFF "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_BUILD_TYPE=$build_type" \
    "-DCMAKE_CXX_FLAGS=$cxx_flags" "-DCMAKE_EXE_LINKER_FLAGS=$linker_flags"
# A few jobs: other tests run beside this one.
run build.log "$cmake" --build "$scratch/build" --parallel 4
run install.log "$cmake" --install "$scratch/build" --prefix "$scratch/prefix"

shared=$(find "$scratch/build" "$scratch/prefix" -name '*.so' -o -name '*.so.*')
if [ -n "$shared" ]; then
    echo "the tree built shared libraries of its own:" >&2
    echo "$shared" >&2
    exit 1
fi
prefix=$scratch/prefix
run version.log "$prefix/bin/terrakiln" --version
"$prefix/bin/terrakiln_preflight" || {
    echo "the installed suite of a BUILD_SHARED_LIBS=ON tree failed against its installed tool" >&2
    exit 1
}
echo "BUILD_SHARED_LIBS=ON: installed programs start and the installed suite passes"
