#!/usr/bin/env python3
"""Checks that the worker's libraries are layered.

1. Includes: a file of a ktpd library includes only headers of its own library and of
   the libraries below it.
2. Link lines: each ktpd library links only libraries below it (read from the build's
   target graph).
3. Symbols: no object file of a ktpd library uses a symbol defined in a library above
   it, and the object files' symbol references form no cycle.

Usage: check_layering.py <source dir> <build dir>
"""
import os
import re
import subprocess
import sys
import tempfile

# folder -> (target, libraries it may use)
LAYERS = {
    "records": ("ktpd_records", []),
    "mediaserver": ("ktpd_mediaserver", ["records"]),
    "listing": ("ktpd_listing", ["records"]),
    "datastore": ("ktpd_datastore", ["records"]),
    "io": ("ktpd_io", ["records", "mediaserver", "listing", "datastore"]),
    "worker": ("ktpd", ["records", "mediaserver", "listing", "datastore", "io"]),
}
TARGET_FOLDER = {t: f for f, (t, _) in LAYERS.items()}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

failures = []


def fail(msg):
    failures.append(msg)


def check_includes(src):
    base = os.path.join(src, "src", "ktpd")
    for folder, (_, allowed) in LAYERS.items():
        top = os.path.join(base, folder)
        for root, _, files in os.walk(top):
            for name in sorted(files):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE_RE.findall(text):
                    parts = inc.split("/")
                    head = parts[1] if parts[0] == "ktpd" and len(parts) > 2 else None
                    if len(parts) < 2:
                        fail(f"{os.path.relpath(path, src)}: include \"{inc}\" does not name its library")
                    elif head is not None and head != folder and head not in allowed:
                        fail(f"{os.path.relpath(path, src)}: includes \"{inc}\" of a library above or beside it")


def check_link_lines(build):
    with tempfile.TemporaryDirectory() as tmp:
        dot = os.path.join(tmp, "g.dot")
        subprocess.run(["cmake", f"--graphviz={dot}", "."], cwd=build, check=True,
                       stdout=subprocess.DEVNULL)
        nodes, edges = {}, []
        with open(dot) as f:
            for line in f:
                m = re.match(r'\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', line)
                if m:
                    nodes[m.group(1)] = m.group(2)
                m = re.match(r'\s*"(node\d+)"\s*->\s*"(node\d+)"', line)
                if m:
                    edges.append((m.group(1), m.group(2)))
    for a, b in edges:
        ta, tb = nodes.get(a), nodes.get(b)
        if ta in TARGET_FOLDER and tb in TARGET_FOLDER:
            fa, fb = TARGET_FOLDER[ta], TARGET_FOLDER[tb]
            if fb not in LAYERS[fa][1]:
                fail(f"link line: {ta} links {tb}, which is not below it")
    missing = [t for t in TARGET_FOLDER if t not in nodes.values()]
    for t in missing:
        fail(f"link line: target {t} not in the build")


def archive_symbols(build):
    """(folder/member, folder) -> (defined, used) for every member of the ktpd archives:
    what the build really links, not whatever objects lie about in the build tree."""
    members = {}
    for folder, (target, _) in LAYERS.items():
        lib = os.path.join(build, "src", "ktpd", f"lib{target}.a")
        if not os.path.exists(lib):
            fail(f"{lib} not built")
            continue
        out = subprocess.run(["nm", "-A", "--format=posix", lib], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            m = re.match(r"^[^\[]*\[([^\]]+)\]: (\S+) (\S)", line)
            if not m:
                continue
            member, sym, kind = m.groups()
            key = (folder + "/" + re.sub(r"\.cpp\.o$|\.o$", "", member), folder)
            defined, used = members.setdefault(key, (set(), set()))
            if kind == "U":
                used.add(sym)
            elif kind in "TDBRGS":
                # Weak and unique (inline, template, comdat) definitions are made
                # wherever they are used: they make no edge.
                defined.add(sym)
    return members


def check_symbols(build):
    members = archive_symbols(build)
    owner = {}
    for key, (defined, _) in sorted(members.items()):
        for sym in defined:
            owner.setdefault(sym, key)
    graph = {key[0]: set() for key in members}
    why = {}
    for (name, folder), (_, used) in members.items():
        for sym in used:
            other = owner.get(sym)
            if other is None or other[0] == name:
                continue
            graph[name].add(other[0])
            why.setdefault((name, other[0]), sym)
            if other[1] != folder and other[1] not in LAYERS[folder][1]:
                fail(f"symbol: {name} uses {demangle(sym)} of {other[0]}, a library above or beside it")
    for comp in strongly_connected(graph):
        if len(comp) > 1:
            edges = [f"{a} -> {b} ({demangle(why[(a, b)])})"
                     for a in sorted(comp) for b in sorted(graph[a]) if b in comp]
            fail("cycle between object files: " + ", ".join(sorted(comp)) + "\n    " + "\n    ".join(edges))


def demangle(sym):
    try:
        return subprocess.run(["c++filt", sym], capture_output=True, text=True).stdout.strip()
    except OSError:
        return sym


def strongly_connected(graph):
    index, low, on, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        # Iterative Tarjan: the graphs are small but recursion depth is not ours to pick.
        work = [(v, iter(sorted(graph[v])))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        while work:
            node, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(graph[w]))))
                    advanced = True
                    break
                if w in on:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                out.append(comp)

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    src, build = sys.argv[1], sys.argv[2]
    check_includes(src)
    check_link_lines(build)
    check_symbols(build)
    for f in failures:
        print("layering:", f)
    if failures:
        print(f"layering: {len(failures)} problem(s)")
        return 1
    print("layering: ktpd libraries are layered, no cycles between object files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
