#!/usr/bin/env python3
"""Installs the built tree into a temporary prefix and fails when an installed document links
to a file that is not installed: every relative link of every installed Markdown page must name
an installed file (and a heading of it, for a link with #anchor), and every document path a
manual page names under the documents' directory must be installed. A page must read whole where
it lands, never through the source tree it came from.

    installed_links_test.py CMAKE BUILD_DIR MANDIR DOCDIR   (MANDIR, DOCDIR relative to the prefix)
"""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```.*?^```", re.M | re.S)
CODE_SPAN = re.compile(r"(`+).+?\1", re.S)
INLINE_LINK = re.compile(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
REFERENCE_LINK = re.compile(r"^\s*\[[^\]]+\]:\s*(\S+)", re.M)


def anchors(text):
    """The anchors a renderer gives the page's headings: lower case, spaces as hyphens, other
    punctuation dropped."""
    found = set()
    for heading in re.findall(r"^#+\s+(.+?)\s*$", FENCE.sub("", text), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        found.add(slug)
    return found


def broken_links(page, prefix):
    with open(page, encoding="utf-8") as f:
        text = f.read()
    prose = CODE_SPAN.sub("", FENCE.sub("", text))
    faults = []
    for target in INLINE_LINK.findall(prose) + REFERENCE_LINK.findall(prose):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # a URL, not a file
        path, _, anchor = target.partition("#")
        linked = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
        if os.path.commonpath([linked, prefix]) != prefix or not os.path.isfile(linked):
            faults.append(f"{target}: not an installed file")
            continue
        if anchor:
            with open(linked, encoding="utf-8") as f:
                if anchor not in anchors(f.read()):
                    faults.append(f"{target}: no such heading")
    return faults


def main():
    cmake, build, mandir, docdir = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as scratch:
        prefix = os.path.realpath(scratch)
        installed = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                                   capture_output=True, text=True)
        if installed.returncode != 0:
            sys.exit(f"install failed:\n{installed.stdout}{installed.stderr}")
        faults = []
        pages = 0
        for directory, _, files in os.walk(prefix):
            for name in sorted(files):
                path = os.path.join(directory, name)
                shown = os.path.relpath(path, prefix)
                if name.endswith(".md"):
                    pages += 1
                    faults += [f"{shown}: {fault}" for fault in broken_links(path, prefix)]
                elif os.path.relpath(directory, prefix).startswith(mandir):
                    with open(path, encoding="utf-8") as f:
                        source = f.read().replace("\\-", "-")
                    for named in re.findall(re.escape(docdir) + r"/([\w.-]+)", source):
                        if not os.path.isfile(os.path.join(prefix, docdir, named)):
                            faults.append(f"{shown}: {docdir}/{named}: not installed")
        if pages == 0:
            faults.append(f"no Markdown page was installed under {prefix}")
        if faults:
            sys.exit("\n".join(faults))
    print("every link of the installed documents names an installed file")


main()
