#!/usr/bin/env python3
"""Prints one line of line and branch coverage per source folder from a gcovr JSON summary.

Each top folder gets a line, followed by one indented line per subfolder when it has several,
so that terrakiln/src and terrakiln/tests are told apart.
"""
import json
import sys
from collections import defaultdict


def percent(covered, total):
    return f"{100.0 * covered / total:5.1f}%" if total else "    -"


def main(path):
    with open(path, encoding="utf-8") as summary:
        files = json.load(summary)["files"]
    totals = defaultdict(lambda: [0, 0, 0, 0])
    for entry in files:
        parts = entry["filename"].split("/")[:-1]
        keys = {"/".join(parts[:1]) or "."}
        if len(parts) > 1:
            keys.add("/".join(parts[:2]))
        for key in keys:
            counts = totals[key]
            counts[0] += entry["line_covered"]
            counts[1] += entry["line_total"]
            counts[2] += entry["branch_covered"]
            counts[3] += entry["branch_total"]
    subfolders = defaultdict(int)
    for key in totals:
        if "/" in key:
            subfolders[key.split("/")[0]] += 1
    width = max(len(key) for key in totals) + 2
    print(f"{'folder':<{width}}{'lines':>22}{'branches':>22}")
    for key in sorted(totals):
        top = key.split("/")[0]
        if "/" in key and subfolders[top] < 2:
            continue
        name = ("  " + key) if "/" in key else key
        lines_cov, lines, branches_cov, branches = totals[key]
        print(f"{name:<{width}}{percent(lines_cov, lines):>8} {lines_cov:>6}/{lines:<6}"
              f"{percent(branches_cov, branches):>8} {branches_cov:>6}/{branches:<6}")


def warn_of_lost_counters(log):
    try:
        with open(log, encoding="utf-8", errors="replace") as errors:
            lines = errors.read().splitlines()
    except FileNotFoundError:
        return
    if lines:
        print(f"warning: {len(lines)} counter files could not be written or merged, the figures"
              f" are short of them (see {log}); first: {lines[0]}")


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: coverage_summary.py SUMMARY.json [GCOV-ERRORS.log]")
    main(sys.argv[1])
    if len(sys.argv) == 3:
        warn_of_lost_counters(sys.argv[2])
