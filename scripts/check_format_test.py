#!/usr/bin/env python3
"""scripts/check-format in a small repository made here: a line changed since .clang-format came
in fails it unless laid out as clang-format lays it out; lines older than that file pass as written."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
CHECKER = os.path.join(HERE, "check-format")
OLD = "namespace zx {\nint  old_one( int a ){ return a; }\n}  // namespace zx\n"


@unittest.skipUnless(shutil.which("git") and (shutil.which("clang-format") or shutil.which("clang-format-14")),
                     "git eller clang-format saknas")
class CheckFormat(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zx-check-format-")
        self.addCleanup(shutil.rmtree, self.root)
        self.git("init", "-q")
        self.write("src/core/old.cpp", OLD)
        self.commit("before the layout")
        shutil.copy(os.path.join(HERE, "..", ".clang-format"), os.path.join(self.root, ".clang-format"))
        self.commit("the layout")

    def git(self, *args):
        subprocess.run(["git", "-C", self.root, "-c", "user.name=t", "-c", "user.email=t@t", *args], check=True,
                       capture_output=True)

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def commit(self, message):
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message)

    def run_checker(self, *args):
        return subprocess.run([sys.executable, CHECKER, "--root", self.root, *args], capture_output=True, text=True)

    def test_lines_older_than_the_layout_pass(self):
        result = self.run_checker()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_changed_line_out_of_layout_fails_committed_or_only_added(self):
        for committed in (False, True):
            with self.subTest(committed=committed):
                self.write("src/core/new.cpp", "namespace zx {\nint  new_one( int a ){ return a; }\n}  // namespace zx\n")
                self.git("add", "-A")  # git tracks it; the check reads tracked files
                if committed:
                    self.commit("a new file")
                result = self.run_checker()
                self.assertEqual(result.returncode, 1)
                self.assertIn("följer inte .clang-format", result.stderr)
                self.assertIn("new.cpp", result.stderr)
                self.assertNotIn("old.cpp", result.stderr)

    def test_the_layout_merged_from_a_branch_holds_from_the_merge_on(self):
        # The main line went on while the layout came in on a branch: what the main line had when it
        # merged the branch is older than the layout; what follows the merge is held to it.
        self.git("branch", "-q", "layout")
        self.git("reset", "-q", "--hard", "HEAD~1")
        self.write("src/core/main_work.cpp", "namespace zx {\nint  main_one( int a ){ return a; }\n}  // namespace zx\n")
        self.commit("work on the main line")
        self.git("merge", "-q", "--no-ff", "-m", "merge the layout", "layout")
        self.assertEqual(self.run_checker().returncode, 0, self.run_checker().stderr)
        self.write("src/core/after.cpp", "namespace zx {\nint  after_one( int a ){ return a; }\n}  // namespace zx\n")
        self.commit("after the merge")
        result = self.run_checker()
        self.assertEqual(result.returncode, 1)
        self.assertIn("after.cpp", result.stderr)
        self.assertNotIn("main_work.cpp", result.stderr)

    def test_a_changed_line_in_layout_passes(self):
        self.write("src/core/new.cpp", "namespace zx {\nint new_one(int a) { return a; }\n}  // namespace zx\n")
        self.commit("a new file")
        result = self.run_checker()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_only_the_changed_lines_of_a_file_count(self):
        self.write("src/core/old.cpp", OLD + "namespace zx {\nint  added( int a ){ return a; }\n}  // namespace zx\n")
        result = self.run_checker()
        self.assertEqual(result.returncode, 1)
        self.assertIn("+int added(int a) { return a; }", result.stderr)
        self.assertNotIn("old_one(int a)", result.stderr)

    def test_a_kept_verdict_follows_the_file(self):
        cache = os.path.join(self.root, "verdicts.json")
        bad = "namespace zx {\nint  new_one( int a ){ return a; }\n}  // namespace zx\n"
        good = "namespace zx {\nint new_one(int a) { return a; }\n}  // namespace zx\n"
        for text, code in ((bad, 1), (bad, 1), (good, 0), (good, 0), (bad, 1)):
            self.write("src/core/new.cpp", text)
            self.git("add", "-A")
            result = self.run_checker("--cache", cache)
            self.assertEqual(result.returncode, code, result.stderr)
            if code:
                self.assertIn("new.cpp", result.stderr)
        self.assertTrue(os.path.isfile(cache))


if __name__ == "__main__":
    unittest.main()
