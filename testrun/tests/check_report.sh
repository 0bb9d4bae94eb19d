#!/bin/sh
# Runs a suite with a machine-read report format and checks the report the way its consumers
# read it.
#   check_report.sh junit XMLLINT XSD SUITE [ARGS...]   valid against the JUnit schema
#   check_report.sh json PYTHON SUITE [ARGS...]         every line a JSON object with an event
set -u
mode=$1
shift
report=$(mktemp) || exit 1
# The checks run as children, not through exec, so that this trap still removes the report.
trap 'rm -f "$report"' EXIT

run_suite() {
    "$@" >"$report"
    status=$?
    # 0 or 101 are the suite's own verdicts; anything else means it did not run to the end.
    if [ "$status" -ne 0 ] && [ "$status" -ne 101 ]; then
        echo "the suite ended with status $status" >&2
        exit 1
    fi
    if [ ! -s "$report" ]; then
        echo "the suite wrote no report" >&2
        exit 1
    fi
}

case $mode in
junit)
    xmllint=$1 xsd=$2
    shift 2
    if [ ! -x "$xmllint" ]; then
        echo "xmllint not found (Debian package libxml2-utils)" >&2
        exit 1
    fi
    run_suite "$@" --experimental --format junit
    "$xmllint" --noout --schema "$xsd" "$report" || exit 1
    ;;
json)
    python=$1
    shift
    run_suite "$@" --experimental --format json
    "$python" -c '
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert all(isinstance(e, dict) and "event" in e for e in events), "an object without event"
assert events[0]["event"] == "suite_started", events[0]
assert events[-1]["event"] == "suite_finished", events[-1]
print(len(events), "events read")
' "$report" || exit 1
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
