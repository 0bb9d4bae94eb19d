#!/bin/sh
# Installs the built tree into a temporary prefix, moves the installed files elsewhere and runs
# the installed suite there: it must judge the installed bake tool beside it, not the build
# tree's, wherever the files end up (a --prefix chosen at install time, a package's /usr).
#   install_test.sh CMAKE BUILD_DIR
set -u
cmake=$1 build=$2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

"$cmake" --install "$build" --prefix "$scratch/installed" >"$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log" >&2
    exit 1
}
mv "$scratch/installed" "$scratch/moved" || exit 1
prefix=$scratch/moved

for file in bin/terrakiln bin/terrakiln_preflight share/man/man1/terrakiln.1; do
    if [ ! -s "$prefix/$file" ]; then
        echo "not installed: $file" >&2
        exit 1
    fi
done
"$prefix/bin/terrakiln" --version || exit 1

"$prefix/bin/terrakiln_preflight" || {
    echo "the installed suite failed against the installed tool" >&2
    exit 1
}

# A broken tool in its place must fail the installed suite, and the failure must name it: proof
# that the suite ran the tool beside it.
cat >"$prefix/bin/terrakiln" <<'TOOL' || exit 1
#!/bin/sh
exit 0
TOOL
"$prefix/bin/terrakiln_preflight" >"$scratch/broken.log" 2>&1
status=$?
if [ "$status" -ne 101 ]; then
    cat "$scratch/broken.log" >&2
    echo "the installed suite ended with status $status against a tool that does nothing" >&2
    exit 1
fi
if ! grep -qF "$prefix/bin/terrakiln" "$scratch/broken.log"; then
    cat "$scratch/broken.log" >&2
    echo "the installed suite's failures do not name $prefix/bin/terrakiln" >&2
    exit 1
fi
echo "installed suite passed against $prefix/bin/terrakiln and caught a broken one"
