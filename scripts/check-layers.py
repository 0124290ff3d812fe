#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks every #include "..." of the project's .h and .cpp files against the
layer table of docs/architecture.md, which is the one place the layers are
written down.

A file belongs to the row with the longest folder that holds it. It may
include its own row's headers, those of the rows its row names (a folder
named stands for its subfolders' rows below it too, "everything below" for every row
under it) and, through them, what those rows may include. An include of a
row above its own, or of a row below that its row does not allow, is named
with its file, line and both folders. Rows that may include "everything"
(the tests) are not read; nor is build/. An include that names no file of the
tree (a generated header, a library's) is left alone.

Usage: check-layers.py [--root DIR] [--table FILE] | --self-test
Exit status: 0 the includes keep to the table, 1 some do not, 2 the table
could not be read.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
FOLDER = re.compile(r"`([^`]+)`")
SOURCES = (".h", ".cpp")


class TableError(Exception):
    pass


class Row:
    def __init__(self, rank, folders, cell):
        self.rank = rank
        self.folders = folders
        self.everything = "everything" in cell and "everything below" not in cell
        self.below = "everything below" in cell
        self.names = [f.strip("/") for f in FOLDER.findall(cell)]
        self.allowed = None  # ranks, once worked out


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def read_table(path):
    """The rows of the first table with the columns "folder" and "may
    include", bottom first."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise TableError(f"{path}: {e.strerror}")
    for i, line in enumerate(lines):
        if not line.lstrip().startswith("|"):
            continue
        head = [c.lower() for c in cells(line)]
        if "folder" in head and "may include" in head:
            break
    else:
        raise TableError(f"{path}: no table with the columns 'folder' and 'may include'")
    at_folder, at_include = head.index("folder"), head.index("may include")
    rows = []
    for line in lines[i + 2:]:
        if not line.lstrip().startswith("|"):
            break
        c = cells(line)
        if len(c) != len(head):
            raise TableError(f"{path}: a row with {len(c)} columns, not {len(head)}: {line}")
        folders = [f.strip("/") for f in FOLDER.findall(c[at_folder])]
        if not folders:
            raise TableError(f"{path}: a row that names no folder: {line}")
        rows.append(Row(len(rows), folders, c[at_include]))
    return rows


def index_rows(rows, path):
    """Each folder with its row; and each row's allowed ranks, checked to lie
    below it."""
    by_folder = {}
    for row in rows:
        for folder in row.folders:
            if folder in by_folder:
                raise TableError(f"{path}: {folder}/ has two rows")
            by_folder[folder] = row

    def covered(name):
        return [r for f, r in by_folder.items() if f == name or f.startswith(name + "/")]

    def allowed(row):
        if row.allowed is None:
            ranks = set(range(row.rank)) if row.below else set()
            for name in row.names:
                under = covered(name)
                if not under:
                    raise TableError(f"{path}: the row of {row.folders[0]}/ names {name}/, which has no row")
                named = by_folder.get(name)
                if named is not None and named.rank >= row.rank:
                    raise TableError(
                        f"{path}: the row of {row.folders[0]}/ names {name}/, which is not below it")
                # Subfolders with rows above this one stay out of reach.
                for r in under:
                    if r.rank < row.rank:
                        ranks |= {r.rank} | allowed(r)
            row.allowed = ranks
        return row.allowed

    for row in rows:
        allowed(row)
    return by_folder


def row_of(path, by_folder):
    """The row of the longest folder that holds path, and that folder."""
    best = None
    for folder in by_folder:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return (by_folder[best], best) if best else (None, None)


def sources(root, by_folder):
    for top, dirs, files in os.walk(root):
        rel_top = os.path.relpath(top, root)
        keep = []
        for d in sorted(dirs):
            rel = os.path.normpath(os.path.join(rel_top, d))
            if d.startswith(".") or (rel_top == "." and (d == "build" or d.startswith("build-"))):
                continue
            row = by_folder.get(rel)
            if row is not None and row.everything:
                continue
            keep.append(d)
        dirs[:] = keep
        for f in sorted(files):
            if f.endswith(SOURCES):
                yield os.path.normpath(os.path.join(rel_top, f))


def resolve(root, rel_file, included):
    """The included file as a path in the tree, or None: from the root (the
    include path every target has), else beside the including file."""
    for base in ("", os.path.dirname(rel_file)):
        rel = os.path.normpath(os.path.join(base, included))
        if not rel.startswith("..") and os.path.isfile(os.path.join(root, rel)):
            return rel
    return None


def check(root, table):
    rows = read_table(table)
    by_folder = index_rows(rows, table)
    faults = []
    for rel in sources(root, by_folder):
        row, folder = row_of(rel, by_folder)
        if row is None:
            faults.append(f"{rel}: in no row of the layer table ({table})")
            continue
        if row.everything:
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, rel, m.group(1))
                if target is None:
                    continue
                other, other_folder = row_of(target, by_folder)
                if other is None or other is row:
                    continue
                if other.rank > row.rank:
                    faults.append(f"{rel}:{number}: {folder}/ includes {other_folder}/ "
                                  f"(\"{m.group(1)}\"), a layer above its own")
                elif other.rank not in row.allowed:
                    faults.append(f"{rel}:{number}: {folder}/ includes {other_folder}/ "
                                  f"(\"{m.group(1)}\"), which its row does not allow")
    return faults


def self_test():
    """The script itself on small trees, each with what it must say."""
    table = """| folder | holds | may include |
|---|---|---|
| `low/` | the bottom | nothing |
| `low/sub/` | a subfolder with a row of its own | `low` |
| `mid/` | names low, and so low/sub too | `low` |
| `side/` | beside mid | nothing |
| `top/` | everything below | everything below |
| `tests/` | not read | everything |
"""
    good = {
        "low/a.h": "",
        "low/sub/b.h": '#include "low/a.h"\n',
        "mid/c.cpp": '#include "low/sub/b.h"\n#include "c.h"\n#include "ui_c.h"\n',
        "mid/c.h": "",
        "side/d.h": "",
        "top/e.cpp": '#include "mid/c.h"\n#include "side/d.h"\n',
        "tests/t.cpp": '#include "top/e.cpp"\n',
        "build/gen.cpp": '#include "top/e.cpp"\n',
    }
    cases = [
        ("keeps to the table", {}, 0, []),
        ("reaches up", {"low/a.h": '\n#include "mid/c.h"\n'}, 1,
         ['low/a.h:2: low/ includes mid/ ("mid/c.h"), a layer above its own']),
        ("reaches up from a subfolder's row", {"low/sub/b.h": '#include "../../top/e.cpp"\n'}, 1,
         ['low/sub/b.h:1: low/sub/ includes top/ ("../../top/e.cpp"), a layer above its own']),
        ("reaches down to a row not named", {"side/d.h": '#include "low/a.h"\n'}, 1,
         ['side/d.h:1: side/ includes low/ ("low/a.h"), which its row does not allow']),
        ("a folder without a row", {"loose/f.cpp": ""}, 1, ["loose/f.cpp: in no row"]),
    ]
    failed = 0
    for name, change, status, says in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**good, **change, "docs/architecture.md": table}.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            run = subprocess.run([sys.executable, os.path.abspath(__file__), "--root", root],
                                 capture_output=True, text=True)
            out = run.stdout + run.stderr
            missing = [s for s in says if s not in out]
            if run.returncode != status or missing or (status == 0 and out):
                failed += 1
                print(f"check-layers self-test: {name}: status {run.returncode}, not {status}; "
                      f"missing {missing}; said:\n{out}", file=sys.stderr)
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "t.md"), "w", encoding="utf-8") as f:
            f.write(table.replace("| `mid/` | names low, and so low/sub too | `low` |",
                                  "| `mid/` | names a row above it | `top` |"))
        run = subprocess.run([sys.executable, os.path.abspath(__file__), "--root", root,
                              "--table", os.path.join(root, "t.md")], capture_output=True, text=True)
        if run.returncode != 2 or "names top/, which is not below it" not in run.stderr:
            failed += 1
            print(f"check-layers self-test: a row that names a row above it: status "
                  f"{run.returncode}; said:\n{run.stderr}", file=sys.stderr)
    return 1 if failed else 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks the includes against the layer table.")
    parser.add_argument("--root", default=os.path.dirname(here), help="the tree (default: this checkout)")
    parser.add_argument("--table", help="the table (default: ROOT/docs/architecture.md)")
    parser.add_argument("--self-test", action="store_true", help="check the script on small trees")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    table = args.table or os.path.join(args.root, "docs", "architecture.md")
    try:
        faults = check(args.root, table)
    except TableError as e:
        print(f"check-layers: {e}", file=sys.stderr)
        return 2
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
