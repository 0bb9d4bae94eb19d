#!/bin/sh
# Renders a configured manual page the way a strict reader would: groff with every warning on
# (-ww), output thrown away (-z). Any warning fails the test; without groff it skips, saying so.
#   man_render_test.sh PAGE
set -u
page=$1
if ! command -v groff >/dev/null 2>&1; then
    echo "skipped: groff was not found, so $page was not rendered"
    exit 77
fi
if [ ! -s "$page" ]; then
    echo "no manual page at $page" >&2
    exit 1
fi
warnings=$(groff -man -ww -z "$page" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$warnings" ]; then
    printf '%s\n' "$warnings" >&2
    echo "groff -man -ww -z $page: status $status, warnings above" >&2
    exit 1
fi
echo "$page renders without warnings"
