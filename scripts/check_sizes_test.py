#!/usr/bin/env python3
"""scripts/check-sizes against a small planted tree: a file and a function one line over their
limits fail it, in a source or in any file a source includes, whatever its suffix, at their limits they pass, and tests and fixtures are not product code."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
CHECKER = os.path.join(HERE, "check-sizes")


def function(name, lines):
    """A function definition of exactly `lines` lines, braces and a lambda inside included."""
    body = ["  int n = 0;"] * (lines - 5)
    return "\n".join([f"int {name}() {{", "  auto add = [&](int k) {", "    n += k; };", *body, "  return n;", "}"]) + "\n"


def run_checker(root):
    return subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True)


@unittest.skipUnless(shutil.which("ctags-universal") or shutil.which("ctags"), "ctags saknas")
class CheckSizes(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zx-check-sizes-")
        self.addCleanup(shutil.rmtree, self.root)

    def plant(self, rel, text):
        path = os.path.join(self.root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def test_over_the_limits_fails(self):
        self.plant("video/long_file.h", "// rad\n" * 801)
        self.plant("video/detail/long_file.inl", "// rad\n" * 801)
        self.plant("video/uses_inl.cpp", '#include "detail/long_file.inl"\n')
        self.plant("video/long_function.ipp", "namespace zx::video {\n" + function("long_two", 151) + "}\n")
        self.plant("video/long_function.cpp", "namespace zx::video {\n" + function("long_one", 151) + "}\n")
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("filen är för lång (801 rader, högst 800): src/video/long_file.h", result.stderr)
        self.assertIn("funktionen är för lång (151 rader, högst 150): src/video/long_function.cpp:2 long_one",
                      result.stderr)
        # Whatever the include check reads as a source is product code of its size too.
        self.assertIn("filen är för lång (801 rader, högst 800): src/video/detail/long_file.inl", result.stderr)
        self.assertIn("funktionen är för lång (151 rader, högst 150): src/video/long_function.ipp:2 long_two",
                      result.stderr)

    def test_at_the_limits_and_outside_the_product_passes(self):
        self.plant("video/full_file.h", "// rad\n" * 800)
        self.plant("video/full_function.cpp", function("full_one", 150))
        for rel in ("video/run_test.cpp", "video/run_benchmark.cpp", "core/testing/fixture.cpp",
                    "bibles/import_fuzz.cpp"):
            self.plant(rel, function("long_test", 400) + "// rad\n" * 900)
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
