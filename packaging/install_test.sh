#!/bin/sh
# Installs the built tree into a temporary prefix, moves the installed files elsewhere and runs
# the installed suite there: it must judge the installed bake tool beside it, not the build
# tree's, wherever the files end up (a --prefix chosen at install time, a package's /usr).
# The manual pages and the documents must be installed with the programs.
#   install_test.sh CMAKE BUILD_DIR MANDIR DOCDIR   (MANDIR, DOCDIR relative to the prefix)
set -u
cmake=$1 build=$2 mandir=$3 docdir=$4
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

"$cmake" --install "$build" --prefix "$scratch/installed" >"$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log" >&2
    exit 1
}
mv "$scratch/installed" "$scratch/moved" || exit 1
prefix=$scratch/moved

for file in bin/terrakiln bin/terrakiln_preflight "$mandir/man1/terrakiln.1" \
    "$mandir/man1/terrakiln_preflight.1" "$docdir/terrakiln_preflight_contract.md" \
    "$docdir/dat_format.md" "$docdir/terrakiln.md"; do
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

# Started through a symbolic link from a directory that holds a tool that does nothing, the suite
# still judges the tool beside its real binary: it passes.
mkdir "$scratch/elsewhere" || exit 1
ln -s "$prefix/bin/terrakiln_preflight" "$scratch/elsewhere/terrakiln_preflight" || exit 1
printf '#!/bin/sh\nexit 0\n' >"$scratch/elsewhere/terrakiln" && chmod +x "$scratch/elsewhere/terrakiln" || exit 1
"$scratch/elsewhere/terrakiln_preflight" >"$scratch/linked.log" 2>&1 || {
    cat "$scratch/linked.log" >&2
    echo "the installed suite, started through a symbolic link, did not judge the tool beside it" >&2
    exit 1
}

# A copy of the suite (not a link) judges the tool in the copy's directory: here one that does
# nothing, which fails it, named in the failures.
mkdir "$scratch/other" || exit 1
cp "$prefix/bin/terrakiln_preflight" "$scratch/other/" || exit 1
printf '#!/bin/sh\nexit 0\n' >"$scratch/other/terrakiln" && chmod +x "$scratch/other/terrakiln" || exit 1
"$scratch/other/terrakiln_preflight" >"$scratch/copy.log" 2>&1
status=$?
if [ "$status" -ne 101 ] || ! grep -qF "$scratch/other/terrakiln" "$scratch/copy.log"; then
    cat "$scratch/copy.log" >&2
    echo "a copy of the installed suite ended with $status, not judging the tool beside it" >&2
    exit 1
fi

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
