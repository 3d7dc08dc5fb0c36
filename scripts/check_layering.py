#!/usr/bin/env python3
"""Checks that the worker's libraries, the Vederivi layers and the dedup clients are layered.

1. Includes: a file of a ktpd library includes only headers of its own library and of
   the libraries below it.
2. Link lines: each ktpd library links only libraries below it (read from the build's
   target graph).
3. Symbols: no object file of a ktpd library uses a symbol defined in a library above
   it, no ktpd library names a writable object (data or bss) another one defines, and
   the object files' symbol references form no cycle.
4. Vederivi: a file of one layer includes nothing of a layer above it; an object file of
   one layer uses no symbol of a layer above it, except the back-calls listed in
   VEDERIVI_BACK_CALLS; no cycle of object files spans two layers.
5. The dedup clients, the helpers they share (dedup_util) and Vederivi include, link
   and use nothing of kx_common or ktpd, except the trace line of the Thrift client's
   maintenance calls.

Usage: check_layering.py <source dir> <build dir>
"""
import fnmatch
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


def target_graph(build):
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
    return nodes, edges


def check_link_lines(build):
    nodes, edges = target_graph(build)
    check_client_link_lines(nodes, edges)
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
    WRITABLE.clear()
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
                if kind in "DBGS":
                    WRITABLE.add(sym)
    return members


# Writable objects (data, bss) the ktpd archives define, filled by archive_symbols.
WRITABLE = set()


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
            elif other[1] != folder and sym in WRITABLE:
                fail(f"symbol: {name} names the writable {demangle(sym)} of {other[0]}: a value of one library "
                     "is reached through its calls or handed in, not shared")
    for comp in strongly_connected(graph):
        if len(comp) > 1:
            edges = [f"{a} -> {b} ({demangle(why[(a, b)])})"
                     for a in sorted(comp) for b in sorted(graph[a]) if b in comp]
            fail("cycle between object files: " + ", ".join(sorted(comp)) + "\n    " + "\n    ".join(edges))


# Vederivi layer folder -> the layers it may call. The direction is api -> datapath ->
# teaming -> transport -> protocol/vaze, and every layer uses runtime and include/.
VEDERIVI_LAYERS = {
    "runtime": [],
    "protocol": ["runtime"],
    "vaze": ["runtime"],
    "transport": ["protocol", "vaze", "runtime"],
    "teaming": ["transport", "protocol", "vaze", "runtime"],
    "datapath": ["teaming", "transport", "protocol", "vaze", "runtime"],
    "api": ["datapath", "teaming", "transport", "protocol", "vaze", "runtime"],
}
# The calls up the layers the design allows: (what, calling object files, called object
# files), as glob patterns of layer/file. They go through functions declared in include/,
# never through an include of the upper layer's own headers.
VEDERIVI_BACK_CALLS = [
    ("thread joiner -> error merge", "runtime/spawner", "teaming/error_merge"),
    ("connection -> Fibre Channel link", "runtime/connection", "vaze/*"),
    ("connection -> Fibre Channel link", "runtime/vaze_listing", "vaze/*"),
    ("buffer compression -> LZO", "runtime/buffer_compress", "datapath/hash_lzo"),
    ("teaming -> chunker", "teaming/*", "datapath/chunk_transaction"),
    ("teaming -> chunker", "teaming/*", "datapath/chunk_workers"),
    ("teaming -> chunker", "teaming/*", "datapath/section_loads"),
    ("teaming -> section size", "teaming/*", "api/section_size"),
    ("WIP -> locked data workers", "datapath/wip*", "api/byte_workers"),
    ("WIP -> locked data workers", "datapath/wip*", "api/parent_reads"),
    ("WIP -> locked data workers", "datapath/wip*", "api/session_modes"),
]
# Libraries that never use kx_common or ktpd: folder -> target.
CLIENT_LIBRARIES = {"dedup": "q4dedup", "kx_dedup": "kx_dedup", "dedup_util": "dedup_util", "vederivi": "vederivi"}
# What of kx_common a client may still use: (object file pattern, symbol). The Thrift
# client's maintenance calls write their trace line through the common log writer.
CLIENT_COMMON_USES = [("dedup/maint_*", "trace")]
CLIENT_COMMON_INCLUDES = [("dedup/maint_*", "write_log.hpp")]
FORBIDDEN_TARGETS = re.compile(r"^(kx_common|ktpd(_\w+)?)$")


def vederivi_sources(src):
    """(layer, path) of every source and header of the Vederivi layers."""
    base = os.path.join(src, "src", "vederivi")
    for layer in VEDERIVI_LAYERS:
        top = os.path.join(base, layer)
        if not os.path.isdir(top):
            continue
        for name in sorted(os.listdir(top)):
            if name.endswith((".cpp", ".hpp", ".h")):
                yield layer, os.path.join(top, name)


def resolve_include(path, inc, roots):
    for root in [os.path.dirname(path)] + roots:
        full = os.path.normpath(os.path.join(root, inc))
        if os.path.isfile(full):
            return full
    return None


def check_vederivi_includes(src):
    base = os.path.join(src, "src", "vederivi")
    roots = [os.path.join(base, "include"), base]
    for layer, path in vederivi_sources(src):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for inc in INCLUDE_RE.findall(text):
            full = resolve_include(path, inc, roots)
            if full is None:
                continue
            rel = os.path.relpath(full, base).split(os.sep)
            other = rel[0] if len(rel) > 1 else None
            if other in VEDERIVI_LAYERS and other != layer and other not in VEDERIVI_LAYERS[layer]:
                fail(f"{os.path.relpath(path, src)}: includes \"{inc}\" of the {other} layer, above or beside it")


def vederivi_objects(src, build):
    """layer/file -> object file, for every source the build compiles into a layer."""
    out = {}
    for layer, path in vederivi_sources(src):
        if not path.endswith(".cpp"):
            continue
        name = os.path.basename(path)
        obj = os.path.join(build, "src", "vederivi", "CMakeFiles", f"vederivi_{layer}.dir", layer, name + ".o")
        key = f"{layer}/{name[:-4]}"
        if not os.path.exists(obj):
            fail(f"{obj} not built")
            continue
        out[key] = obj
    return out


def object_symbols(path):
    defined, used = set(), set()
    text = subprocess.run(["nm", "--format=posix", path], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        sym, kind = parts[0], parts[1]
        if kind == "U":
            used.add(sym)
        elif kind in "TDBRGS":
            defined.add(sym)
    return defined, used


def back_call_allowed(caller, callee):
    return any(fnmatch.fnmatch(caller, a) and fnmatch.fnmatch(callee, b) for _, a, b in VEDERIVI_BACK_CALLS)


def check_vederivi_symbols(src, build):
    members = {key: object_symbols(obj) for key, obj in vederivi_objects(src, build).items()}
    owner = {}
    for key, (defined, _) in sorted(members.items()):
        for sym in defined:
            owner.setdefault(sym, key)
    graph = {key: set() for key in members}
    why = {}
    for key, (_, used) in sorted(members.items()):
        layer = key.split("/")[0]
        for sym in sorted(used):
            other = owner.get(sym)
            if other is None or other == key:
                continue
            graph[key].add(other)
            why.setdefault((key, other), sym)
            olayer = other.split("/")[0]
            if olayer != layer and olayer not in VEDERIVI_LAYERS[layer] and not back_call_allowed(key, other):
                fail(f"symbol: vederivi {key} uses {demangle(sym)} of {other}, a layer above or beside it")
    for comp in strongly_connected(graph):
        if len({k.split("/")[0] for k in comp}) > 1:
            edges = [f"{a} -> {b} ({demangle(why[(a, b)])})"
                     for a in sorted(comp) for b in sorted(graph[a]) if b in comp]
            fail("cycle between object files of Vederivi layers: " + ", ".join(sorted(comp)) + "\n    " +
                 "\n    ".join(edges))
    return members


def check_client_includes(src):
    forbidden = [os.path.join(src, "src", "common"), os.path.join(src, "src", "ktpd")]
    roots = [os.path.join(src, "src"), os.path.join(src, "src", "common")]
    for folder in CLIENT_LIBRARIES:
        top = os.path.join(src, "src", folder)
        for root, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp", ".h")):
                    continue
                path = os.path.join(root, name)
                key = os.path.relpath(path, os.path.join(src, "src"))
                key = re.sub(r"\.(cpp|hpp|h)$", "", key)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE_RE.findall(text):
                    full = resolve_include(path, inc, roots)
                    if full is None or not any(full.startswith(d + os.sep) for d in forbidden):
                        continue
                    if any(fnmatch.fnmatch(key, a) and os.path.basename(full) == b for a, b in CLIENT_COMMON_INCLUDES):
                        continue
                    fail(f"{os.path.relpath(path, src)}: includes \"{inc}\" of kx_common or ktpd")


def check_client_link_lines(nodes, edges):
    for a, b in edges:
        ta, tb = nodes.get(a), nodes.get(b)
        client = ta in CLIENT_LIBRARIES.values() or (ta or "").startswith("vederivi_")
        if client and tb is not None and FORBIDDEN_TARGETS.match(tb):
            if ta == "q4dedup" and tb == "kx_common":
                continue  # the maintenance calls' trace line, checked symbol by symbol below
            fail(f"link line: {ta} links {tb}")


def check_client_symbols(src, build, vederivi_members):
    forbidden = {}
    libs = [os.path.join(build, "src", "common", "libkx_common.a")]
    libs += [os.path.join(build, "src", "ktpd", f"lib{t}.a") for t, _ in LAYERS.values()]
    for lib in libs:
        if not os.path.exists(lib):
            fail(f"{lib} not built")
            continue
        for (_, _), (defined, _) in archive_members(lib).items():
            for sym in defined:
                forbidden.setdefault(sym, os.path.basename(lib))
    users = {}
    for folder in ("dedup", "kx_dedup", "dedup_util"):
        lib = os.path.join(build, "src", folder, f"lib{CLIENT_LIBRARIES[folder]}.a")
        if not os.path.exists(lib):
            fail(f"{lib} not built")
            continue
        for (member, _), (_, used) in archive_members(lib).items():
            users[f"{folder}/{member}"] = used
    for key, (_, used) in vederivi_members.items():
        users[f"vederivi/{key}"] = used
    for key, used in sorted(users.items()):
        for sym in sorted(used):
            lib = forbidden.get(sym)
            if lib is None:
                continue
            if any(fnmatch.fnmatch(key, a) and sym == b for a, b in CLIENT_COMMON_USES):
                continue
            fail(f"symbol: {key} uses {demangle(sym)} of {lib}")


def archive_members(lib):
    out = {}
    text = subprocess.run(["nm", "-A", "--format=posix", lib], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        m = re.match(r"^[^\[]*\[([^\]]+)\]: (\S+) (\S)", line)
        if not m:
            continue
        member, sym, kind = m.groups()
        defined, used = out.setdefault((re.sub(r"\.cpp\.o$|\.o$", "", member), lib), (set(), set()))
        if kind == "U":
            used.add(sym)
        elif kind in "TDBRGS":
            defined.add(sym)
    return out


def check_vederivi(src, build):
    """The checks of the Vederivi layers alone: includes and object files."""
    check_vederivi_includes(src)
    return check_vederivi_symbols(src, build)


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
    # Absolute, so include paths resolved below compare with the folders they must avoid.
    src, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    check_includes(src)
    check_link_lines(build)
    check_symbols(build)
    vederivi_members = check_vederivi(src, build)
    check_client_includes(src)
    check_client_symbols(src, build, vederivi_members)
    for f in failures:
        print("layering:", f)
    if failures:
        print(f"layering: {len(failures)} problem(s)")
        return 1
    print("layering: ktpd libraries and Vederivi layers are layered, no cycles between object files; "
          "the dedup clients, dedup_util and Vederivi use nothing of kx_common or ktpd")
    return 0


if __name__ == "__main__":
    sys.exit(main())
