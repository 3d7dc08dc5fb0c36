#!/usr/bin/env python3
"""The layering check on a small Vederivi tree: it passes as the tree stands, and each
stray include, stray call or cycle across layers added to it makes it fail."""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
CXX = os.environ.get("CXX", "c++")


def load_checker():
    spec = importlib.util.spec_from_file_location("check_layering", os.path.join(ROOT, "scripts", "check_layering.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def compile_source(src, build, rel):
    """Compiles src/vederivi/<rel> to where the build puts its object file."""
    base = os.path.join(src, "src", "vederivi")
    layer, name = rel.split("/")
    out = os.path.join(build, "src", "vederivi", "CMakeFiles", f"vederivi_{layer}.dir", layer, name + ".o")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    subprocess.run([CXX, "-std=c++20", "-c", "-I", os.path.join(base, "include"), "-I", base,
                    os.path.join(base, rel), "-o", out], check=True)


def build_tree(tmp, edits, built=None):
    """Copies the fixture (or an already built copy), applies {file: text added} and
    compiles what changed."""
    src, build = os.path.join(tmp, "src_tree"), os.path.join(tmp, "build")
    shutil.copytree(built[0] if built else os.path.join(HERE, "fixture"), src)
    if built:
        shutil.copytree(built[1], build)
    base = os.path.join(src, "src", "vederivi")
    for rel, text in edits.items():
        path = os.path.join(base, rel)
        with open(path) as f:
            old = f.read()
        with open(path, "w") as f:
            f.write(text + old if text.startswith("#include") else old + text)
    for layer in os.listdir(base):
        for name in os.listdir(os.path.join(base, layer)):
            rel = f"{layer}/{name}"
            if layer != "include" and name.endswith(".cpp") and (not built or rel in edits):
                compile_source(src, build, rel)
    return src, build


class CheckLayeringTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.built = build_tree(cls.tmp.name, {})

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_check(self, edits):
        checker = load_checker()
        with tempfile.TemporaryDirectory() as tmp:
            src, build = build_tree(tmp, edits, self.built)
            checker.check_vederivi(src, build)
        return checker.failures

    def test_layered_tree_passes_with_its_allowed_back_call(self):
        self.assertEqual(self.run_check({}), [])

    def test_stray_include_call_or_cycle_across_layers_fails(self):
        cases = [
            ("include of an upper layer's header", {"runtime/log.cpp": '#include "../teaming/team_private.hpp"\n'},
             'runtime/log.cpp: includes "../teaming/team_private.hpp" of the teaming layer'),
            ("include of an upper layer's header by its path from the library root",
             {"transport/send.cpp": '#include "teaming/team_private.hpp"\n'},
             'transport/send.cpp: includes "teaming/team_private.hpp" of the teaming layer'),
            ("call into an upper layer through a declared function",
             {"transport/send.cpp": "int transport_merge(int a) { return team_merge_errors(a, 1); }\n"},
             "symbol: vederivi transport/send uses team_merge_errors(int, int) of teaming/error_merge"),
            ("back-call from a file the design does not allow",
             {"runtime/log.cpp": "int log_merge(int a) { return team_merge_errors(a, 1); }\n"},
             "symbol: vederivi runtime/log uses team_merge_errors(int, int) of teaming/error_merge"),
            ("allowed back-call whose callee calls back down into its caller",
             {"teaming/error_merge.cpp": "int merge_and_spawn(int a) { return spawn_and_join(a); }\n"},
             "cycle between object files of Vederivi layers: runtime/spawner, teaming/error_merge"),
        ]
        for what, edits, expected in cases:
            with self.subTest(what):
                failures = self.run_check(edits)
                self.assertTrue(any(expected in f for f in failures), failures)


if __name__ == "__main__":
    unittest.main()
