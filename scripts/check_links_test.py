#!/usr/bin/env python3
"""scripts/check-links against archives built here from small planted sources: a call up the levels
through a declaration written by hand fails it, calls down the levels and within a library pass,
an inline function both sides define is nobody's to refuse, and a template declared by hand below and
instantiated only above fails as a plain call does."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
CHECKER = os.path.join(HERE, "check-links")

CORE = """
namespace zx { int core_value() { return 1; } }
"""
API = """
namespace zx::api {
int query_flag(int n) { return n + 1; }
inline int shared_inline() { return 7; }
int uses_inline() { return shared_inline(); }
}
"""
# video (level 5) declares api's function (level 7) by hand and calls it: no include shows it.
VIDEO_UP = """
namespace zx::api { int query_flag(int n); }
namespace zx::video {
int flagged() { return zx::api::query_flag(2); }
}
"""
# api (level 7) instantiates its template; video (level 5) declares it by hand and uses the weak
# instantiation only api's archive holds.
API_TEMPLATE = """
namespace zx::api {
template <typename T> T doubled(T v) { return v + v; }
int uses_doubled() { return doubled(3); }
}
"""
VIDEO_TEMPLATE_UP = """
namespace zx::api { template <typename T> T doubled(T v); }
namespace zx::video {
int twice() { return zx::api::doubled(4); }
}
"""
VIDEO_DOWN = """
namespace zx { int core_value(); }
namespace zx::api { inline int shared_inline() { return 7; } }
namespace zx::video {
int helper();
int value() { return zx::core_value() + helper() + zx::api::shared_inline(); }
int helper() { return 2; }
}
"""


def run_checker(build):
    return subprocess.run([sys.executable, CHECKER, build], capture_output=True, text=True)


@unittest.skipUnless(shutil.which("g++") and shutil.which("nm") and shutil.which("ar"), "g++, nm or ar saknas")
class CheckLinks(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="zx-check-links-")
        self.addCleanup(shutil.rmtree, self.build)

    def archive(self, library, source):
        folder = os.path.join(self.build, "src", library)
        os.makedirs(folder, exist_ok=True)
        cpp, obj = os.path.join(folder, "a.cpp"), os.path.join(folder, "a.o")
        with open(cpp, "w", encoding="utf-8") as f:
            f.write(source)
        subprocess.run(["g++", "-std=c++20", "-O0", "-c", cpp, "-o", obj], check=True)
        subprocess.run(["ar", "rcs", os.path.join(folder, f"libzx_{library}.a"), obj], check=True)

    def test_a_call_up_the_levels_fails(self):
        self.archive("core", CORE)
        self.archive("api", API)
        self.archive("video", VIDEO_UP)
        result = run_checker(self.build)
        self.assertEqual(result.returncode, 1)
        self.assertIn("symbol mot nivåordningen (video nivå 5 använder zx::api::query_flag(int), definierad bara "
                      "i api nivå 7)", result.stderr)

    def test_a_template_instantiated_only_above_fails(self):
        self.archive("core", CORE)
        self.archive("api", API_TEMPLATE)
        self.archive("video", VIDEO_TEMPLATE_UP)
        result = run_checker(self.build)
        self.assertEqual(result.returncode, 1)
        self.assertIn("symbol mot nivåordningen (video nivå 5 använder int zx::api::doubled<int>(int), definierad "
                      "bara i api nivå 7)", result.stderr)

    def test_calls_down_and_inside_a_library_pass(self):
        self.archive("core", CORE)
        self.archive("api", API)
        self.archive("video", VIDEO_DOWN)
        result = run_checker(self.build)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_tree_never_built_fails(self):
        result = run_checker(self.build)
        self.assertEqual(result.returncode, 1)
        self.assertIn("inga bibliotek att läsa", result.stderr)


if __name__ == "__main__":
    unittest.main()
