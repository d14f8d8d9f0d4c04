#!/usr/bin/env python3
"""scripts/check-includes against includes planted in a temporary tree shaped as src/ (its folders,
its link lists and the files the plants name): every spelling the compiler follows fails it, what
the compiler does not read (comments, raw strings) and includes down the levels pass, and the
dependency log of a Ninja build and CMake's model are read too. The real tree is checked as it is."""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
CHECKER = os.path.join(HERE, "check-includes")

# video (level 5) may not reach api (level 7). Each text is planted as a file of its own in
# src/video/, so one run names every file that broke the order.
AGAINST_THE_ORDER = {
    "quoted.cpp": '#include "api/context.h"\n',
    "angled.cpp": "#include <api/context.h>\n",
    "leading_spaces.cpp": '   #include "api/context.h"\n',
    "spaced_hash.cpp": '# include "api/context.h"\n',
    "tabs.cpp": "\t#\tinclude\t<api/context.h>\n",
    "parent.cpp": '#include "../api/context.h"\n',
    "parent_angled.cpp": "#include <video/../api/context.h>\n",
    "dot_parent.cpp": '#include "./../api/context.h"\n',
    "through_src.cpp": '#include "../../src/api/context.h"\n',
    "no_space.cpp": '#include"api/context.h"\n',
    "comment_before.cpp": '/* first */ #include "api/context.h"\n',
    "comment_inside.cpp": '#/* a */include/* b */"api/context.h" // c\n',
    "spliced.cpp": '#inc\\\nlude \\\n"api/context.h"\n',
    "include_next.cpp": "#include_next <api/context.h>\n",
    "after_block_comment.cpp": '/* one\n   two */\n#include "api/context.h"\n',
    "header.h": '#pragma once\n#include <api/context.h>\n',
    "source_file.cpp": '#include "api/context.cpp"\n',
    "computed.cpp": "#define ZX_PLANTED <core/result.h>\n#include ZX_PLANTED\n",
    "beast.cpp": "# include <boost/beast/http.hpp>\n",
    "digraph.cpp": "%:include <api/context.h>\n",
    "spaced_digraph.cpp": '  %:  include "api/context.h"\n',
    "byte_order_mark.cpp": '\ufeff#include "api/context.h"\n',
    "inline.inl": '#include "api/context.h"\n',
    "no_suffix": '#include "api/context.h"\n',
    # down the levels, but into another library's own folder
    "other_detail.cpp": '#include "http/detail/connection.h"\n',
    "qt.cpp": "  #include <QWidget>\n",
}
# What the compiler does not follow, or follows downwards.
IN_ORDER = {
    "line_comment.cpp": '// #include "api/context.h"\n',
    "block_comment.cpp": '/*\n#include "api/context.h"\n*/\n',
    "raw_string.cpp": 'const char* text = R"x(\n#include "api/context.h"\n)x";\n',
    "string.cpp": 'const char* text = "#include \\"api/context.h\\"";\n',
    "down.cpp": '#include <core/result.h>\n#include "../core/result.h"\n# include "presenter/../core/result.h"\n',
    "own_library.cpp": '#include "sources.h"\n',  # a file of the ground floor, as the planted one
    "system.cpp": "#include <vector>\n#include <nlohmann/json.hpp>\n",
}
# The files of src/ the plants below include, copied into the planted tree beside its folders and
# link lists (the rest of src/ would only cost time: no verdict on a planted file depends on it).
NAMED = ("api/context.h", "api/context.cpp", "api/data_folder_backup.h", "api/handlers_backup.h",
         "api/handlers_bible.h", "api/handlers_record.h", "api/sermon_captions.h", "core/result.h",
         "http/detail/connection.h", "video/stream_run.h", "video/sources.h", "api/route_table.h",
         "app/window/window_state.h")

# One include up a floor in each library: (library, a file of a lower floor, a file of a higher
# floor it includes), as the order in FLOORS has them. Both are planted under their real names
# (the planted tree holds only the files the plants name), so the real order is what is checked.
UP_A_FLOOR = (
    ("core", "panic.cpp", "worker.h"),                  # the panic below the threads it reports from
    ("model", "slide.cpp", "slide_records.h"),
    ("songs", "song_json.cpp", "library.h"),            # a song's forms below the library
    ("bibles", "xml_elements.cpp", "imported_bible.h"),  # the XML routines below the readers
    ("services", "service.cpp", "package.h"),
    ("http", "detail/server_core.cpp", "detail/connection.h"),
    ("translation", "segment.cpp", "engine.h"),
    ("presenter", "snapshot.cpp", "navigation.h"),
    ("video", "stream_process.h", "stream_hub.h"),      # a run's processes below the hub
    ("obs", "obs_socket.cpp", "obs_session.h"),
    ("mixer", "mixer_state.cpp", "x32_client.h"),
    ("captions", "live_control.cpp", "caption_routes.h"),
    ("api", "reply_writing.cpp", "route_table.h"),
    ("api", "request_errors.cpp", "context.h"),         # the requests' parts below the shared state
    ("app/window", "control_table.cpp", "window_state.h"),
    ("app", "commands/output.cpp", "runner/live.h"),    # the commands' shared output below the runner
)


def checker_module():
    """scripts/check-includes as a module, for its tables (LEVELS, FLOORS) and floor_of."""
    loader = importlib.machinery.SourceFileLoader("check_includes", CHECKER)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def run_checker(root, *args):
    return subprocess.run([sys.executable, os.path.join(root, "scripts", "check-includes"), *args],
                          capture_output=True, text=True)


class CheckIncludes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="zx-check-includes-")
        cls.root = os.path.join(cls.temp, "tree")
        source = os.path.join(ROOT, "src")
        for folder, dirs, files in os.walk(source):
            dirs[:] = [d for d in dirs if d != "testdata"]
            rel = os.path.relpath(folder, source)
            os.makedirs(os.path.join(cls.root, "src", rel))
            if "CMakeLists.txt" in files:
                shutil.copy(os.path.join(folder, "CMakeLists.txt"), os.path.join(cls.root, "src", rel))
        for rel in NAMED:
            shutil.copy(os.path.join(source, rel), os.path.join(cls.root, "src", rel))
        os.makedirs(os.path.join(cls.root, "scripts"))
        shutil.copy(CHECKER, os.path.join(cls.root, "scripts", "check-includes"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp)

    def plant(self, files, folder="src/video"):
        for name, text in files.items():
            with open(os.path.join(self.root, folder, "planted_" + name), "w", encoding="utf-8") as f:
                f.write(text)
        self.addCleanup(lambda: [os.remove(os.path.join(self.root, folder, "planted_" + n)) for n in files])

    def test_the_tree_as_it_is_passes(self):
        result = run_checker(ROOT)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_planted_tree_as_it_is_passes(self):
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_spelling_against_the_order_fails(self):
        self.plant(AGAINST_THE_ORDER)
        self.plant(IN_ORDER)
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 1)
        for name in AGAINST_THE_ORDER:
            with self.subTest(name):
                self.assertIn("src/video/planted_" + name, result.stderr)
        for name in IN_ORDER:
            with self.subTest(name):
                self.assertNotIn("src/video/planted_" + name, result.stderr)
        self.assertIn("include mot nivåordningen (video nivå 5 -> api nivå 7): src/video/planted_parent.cpp:1 -> "
                      "src/api/context.h", result.stderr)
        self.assertIn("src/video/planted_spliced.cpp:1 -> src/api/context.h", result.stderr)
        self.assertIn("src/video/planted_after_block_comment.cpp:3 -> src/api/context.h", result.stderr)
        self.assertIn("#include utan skrivet filnamn (kan inte följas): src/video/planted_computed.cpp:2",
                      result.stderr)
        self.assertIn("Beast utanför src/http: src/video/planted_beast.cpp:1", result.stderr)
        self.assertIn("Qt utanför src/app/window: src/video/planted_qt.cpp:1", result.stderr)
        self.assertIn("include av ett annat biblioteks detail/: src/video/planted_other_detail.cpp:1 -> "
                      "src/http/detail/connection.h", result.stderr)

    def test_a_library_included_from_its_own_detail_passes(self):
        # from a file on the floor above the connection's
        self.plant_named({"server_runtime.cpp": '#include "http/detail/connection.h"\n'}, folder="src/http")
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_handler_header_outside_the_api_fails(self):
        self.plant({"handlers.cpp": '#include "api/handlers_backup.h"\n',
                    "handlers_parent.h": '#pragma once\n#include "../api/handlers_record.h"\n'}, folder="src/app")
        self.plant({"handlers.cpp": "%:include <api/handlers_bible.h>\n"}, folder="src/app/window")
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 1)
        message = "include av en handlers-header utanför src/api (ge operationen en egen header): "
        for where, header in (("src/app/planted_handlers.cpp:1", "handlers_backup.h"),
                              ("src/app/planted_handlers_parent.h:2", "handlers_record.h"),
                              ("src/app/window/planted_handlers.cpp:1", "handlers_bible.h")):
            with self.subTest(where):
                self.assertIn(f"{message}{where} -> src/api/{header}", result.stderr)

    def test_a_handler_header_inside_the_api_or_an_operation_header_outside_passes(self):
        self.plant({"handlers_test.cpp": '#include <gtest/gtest.h>\n#include "handlers_backup.h"\n'
                                         '#include "api/handlers_record.h"\n'},
                   folder="src/api")
        self.plant({"operations.cpp": '#include "api/data_folder_backup.h"\n#include "api/sermon_captions.h"\n'},
                   folder="src/app")
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def plant_named(self, files, folder):
        for name, text in files.items():
            path = os.path.join(self.root, folder, name)
            self.assertFalse(os.path.exists(path), path)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            self.addCleanup(os.remove, path)

    def test_an_include_up_a_floor_inside_a_library_fails(self):
        # The API: shared operations, the handlers (apart), the route table, the dispatcher.
        self.plant_named({
            "handlers_planted.cpp": '#include "api/handlers_backup.h"\n',       # a handler on another
            "handlers_planted2.h": '#pragma once\n#include "route_table.h"\n',  # a handler on the table
            "planted_operation.cpp": '#include "api/handlers_record.h"\n',      # an operation on a handler
        }, folder="src/api")
        self.plant_named({"planted_names.h": '#include "app/window/window_state.h"\n'}, folder="src/app/window")
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 1)
        for line in ("include mot ordningen inom api (våning 7 -> 7): src/api/handlers_planted.cpp:1 -> "
                     "src/api/handlers_backup.h",
                     "include mot ordningen inom api (våning 7 -> 8): src/api/handlers_planted2.h:2 -> "
                     "src/api/route_table.h",
                     "include mot ordningen inom api (våning 0 -> 7): src/api/planted_operation.cpp:1 -> "
                     "src/api/handlers_record.h",
                     "include mot ordningen inom app/window (våning 0 -> 1): src/app/window/planted_names.h:1 -> "
                     "src/app/window/window_state.h"):
            with self.subTest(line):
                self.assertIn(line, result.stderr)

    def test_an_include_down_a_floor_or_from_a_test_passes(self):
        self.plant_named({
            "handlers_planted.cpp": '#include "handlers_planted.h"\n#include "api/context.h"\n',
            "handlers_planted.h": "#pragma once\n",
            "planted_floor_test.cpp": '#include <gtest/gtest.h>\n#include "api/handlers_backup.h"\n'
                                      '#include "api/route_table.h"\n',
        }, folder="src/api")
        self.plant_named({"commands.h": '#pragma once\n#include "app/window/window_state.h"\n'},
                         folder="src/app/window")
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_an_include_up_a_floor_fails_in_every_library(self):
        floors = checker_module()
        for library, low, high in UP_A_FLOOR:
            folder = os.path.join(self.root, "src", library)
            self.plant_named({low: f'#include "{library}/{high}"\n'}, folder=f"src/{library}")
            if not os.path.exists(os.path.join(folder, high)):
                self.plant_named({high: "#pragma once\n"}, folder=f"src/{library}")
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 1)
        for library, low, high in UP_A_FLOOR:
            with self.subTest(library):
                below = floors.floor_of(f"{library}/{low}")[0]
                above = floors.floor_of(f"{library}/{high}")[0]
                self.assertLess(below, above)
                self.assertIn(f"include mot ordningen inom {library} (våning {below} -> {above}): "
                              f"src/{library}/{low}:1 -> src/{library}/{high}", result.stderr)
        self.assertEqual({row[0] for row in UP_A_FLOOR}, {lib for lib, order in floors.FLOORS.items() if order})

    def test_every_floor_of_every_library_holds(self):
        # A stand-in on each floor FLOORS writes, named as its first name or pattern names a file
        # (with an ending of its own, so it never meets a real file), includes the floor above it,
        # which fails, and the floor below it, which passes; a file no floor names includes the
        # first floor and fails, told that it stands on the ground floor.
        floors = checker_module()
        expected, unexpected = [], []
        for library, order in floors.FLOORS.items():
            names = ["planted_ground"] + [patterns[0].replace("*", "planted") for patterns, _ in order]
            for number, name in enumerate(names):
                with self.subTest(library=library, floor=number):
                    self.assertEqual(floors.floor_of(f"{library}/{name}.planted")[0], number)
            for number, name in enumerate(names):
                text = ""
                if number + 1 < len(names):
                    text += f'#include "{library}/{names[number + 1]}.planted"\n'
                    expected.append(f"include mot ordningen inom {library} (våning {number} -> {number + 1}): "
                                    f"src/{library}/{name}.planted:1 -> src/{library}/{names[number + 1]}.planted")
                if number > 0:
                    text += f'#include "{library}/{names[number - 1]}.planted"\n'
                    unexpected.append(f"src/{library}/{name}.planted:2 ")
                os.makedirs(os.path.dirname(os.path.join(self.root, "src", library, name)), exist_ok=True)
                self.plant_named({f"{name}.planted": text}, folder=f"src/{library}")
            if len(names) > 1:
                expected.append(f"(src/{library}/planted_ground.planted står på bottenvåningen, då ingen våning i "
                                f"FLOORS nämner den: ge den sin våning i scripts/check-includes)")
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 1)
        for line in expected:
            with self.subTest(line):
                self.assertIn(line, result.stderr)
        for where in unexpected:
            with self.subTest(where):
                self.assertNotIn(where, result.stderr)

    def test_a_library_without_its_order_fails(self):
        cases = {
            "a library added to the levels": (lambda text: text.replace('"app": 9,\n', '"app": 9, "newlib": 9,\n'),
                                              ["biblioteket newlib saknar sin ordning i FLOORS"]),
            "an order taken out": (lambda text: text.replace('    "model": [\n', '    "modell": [\n'),
                                   ["biblioteket model saknar sin ordning i FLOORS",
                                    "okänt bibliotek i FLOORS (finns inte i LEVELS): modell"]),
        }
        for name, (edit, lines) in cases.items():
            with self.subTest(name):
                self.edit_file("scripts/check-includes", lambda text: self.changed(text, edit))
                result = run_checker(self.root)
                self.assertEqual(result.returncode, 1)
                for line in lines:
                    self.assertIn(line, result.stderr)
                self.doCleanups()

    def changed(self, text, edit):
        edited = edit(text)
        self.assertNotEqual(edited, text)
        return edited

    def edit_file(self, rel, edit):
        path = os.path.join(self.root, rel)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        def write(text):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        self.addCleanup(write, original)
        write(edit(original))

    def test_a_link_up_the_levels_fails(self):
        cases = {
            "public": lambda text: text.replace("PUBLIC  zx_presenter zx_core", "PUBLIC  zx_api zx_presenter zx_core"),
            "private": lambda text: text.replace("PRIVATE zx_translation", "PRIVATE zx_captions zx_translation"),
            "target_link_libraries": lambda text: text + "\ntarget_link_libraries(zx_video PRIVATE zx_mixer)\n",
        }
        expected = {
            "public": "länk mot nivåordningen (video nivå 5 -> api nivå 7): src/video/CMakeLists.txt:2: zx_video -> zx_api",
            "private": "(video nivå 5 -> captions nivå 6): src/video/CMakeLists.txt:2: zx_video -> zx_captions",
            "target_link_libraries": "(video nivå 5 -> mixer nivå 5): src/video/CMakeLists.txt:",
        }
        for name, edit in cases.items():
            with self.subTest(name):
                self.edit_file("src/video/CMakeLists.txt", edit)
                result = run_checker(self.root)
                self.assertEqual(result.returncode, 1)
                self.assertIn(expected[name], result.stderr)
                self.doCleanups()

    def test_a_link_down_the_levels_or_in_a_comment_passes(self):
        self.edit_file("src/video/CMakeLists.txt", lambda text: text.replace(
            "PRIVATE zx_translation", "PRIVATE zx_services zx_translation  # not zx_api").replace(
            "zx_library(video", "# zx_library(api PUBLIC zx_app)\nzx_library(video"))
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_in_order_alone_passes(self):
        self.plant(IN_ORDER)
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_test_source_without_its_own_gtest_include_fails(self):
        self.plant({"no_gtest_test.cpp": '#include "video/stream_run.h"\n',
                    "commented_test.cpp": '// #include <gtest/gtest.h>\n',
                    "own_test.cpp": '#include "video/stream_run.h"\n\n#include <gtest/gtest.h>\n',
                    "quoted_test.cpp": '#include "gtest/gtest.h"\n'})
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 1)
        message = "testkällan tar inte själv in <gtest/gtest.h>: src/video/planted_"
        self.assertIn(message + "no_gtest_test.cpp", result.stderr)
        self.assertIn(message + "commented_test.cpp", result.stderr)
        self.assertNotIn("planted_own_test.cpp", result.stderr)
        self.assertNotIn("planted_quoted_test.cpp", result.stderr)

    def test_an_unknown_library_fails(self):
        os.makedirs(os.path.join(self.root, "src/newlib"))
        self.addCleanup(lambda: shutil.rmtree(os.path.join(self.root, "src/newlib")))
        with open(os.path.join(self.root, "src/newlib/a.cpp"), "w") as f:
            f.write('#include "core/result.h"\n')
        result = run_checker(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("okänt bibliotek i nivåordningen: src/newlib/a.cpp:1 -> src/core/result.h", result.stderr)


@unittest.skipUnless(shutil.which("ninja"), "ninja saknas")
class CheckIncludesDependencyLog(unittest.TestCase):
    """What the compiler read, as Ninja logged it: a stand-in compiler writes the dependency file
    a real one would, so an include the sources do not show (through a macro, say) still counts."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zx-check-includes-deps-")
        self.addCleanup(shutil.rmtree, self.root)
        for rel in ("src/core/result.h", "src/api/context.h", "src/video/run.cpp", "src/video/run.h"):
            os.makedirs(os.path.dirname(os.path.join(self.root, rel)), exist_ok=True)
            open(os.path.join(self.root, rel), "w").close()
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(CHECKER, os.path.join(self.root, "scripts", "check-includes"))
        self.build = os.path.join(self.root, "build")
        os.makedirs(self.build)

    def build_reading(self, *headers, source=None):
        read = " ".join(os.path.join(self.root, h) for h in headers)
        with open(os.path.join(self.build, "build.ninja"), "w") as f:
            f.write("rule cc\n"
                    f"  command = printf '%s: %s {read}\\n' $out $in > $out.d && touch $out\n"
                    "  depfile = $out.d\n  deps = gcc\n"
                    f"build run.o: cc {source or os.path.join(self.root, 'src/video/run.cpp')}\n")
        subprocess.run(["ninja", "-C", self.build], check=True, capture_output=True)

    def test_a_header_read_against_the_order_fails(self):
        self.build_reading("src/video/run.h", "src/api/context.h")
        result = run_checker(self.root, "--deps", self.build)
        self.assertEqual(result.returncode, 1)
        self.assertIn("include mot nivåordningen (video nivå 5 -> api nivå 7): src/video/run.cpp (kompilatorns "
                      "beroenden) -> src/api/context.h", result.stderr)
        # the sources alone show nothing
        self.assertEqual(run_checker(self.root).returncode, 0)

    def test_a_header_read_by_a_unity_unit_counts_for_its_sources(self):
        # A test program's unity unit lies in the build tree and includes its sources by whole paths.
        for rel in ("src/video/run_test.cpp", "src/video/stop_test.cpp"):
            open(os.path.join(self.root, rel), "w").close()
        unit = os.path.join(self.build, "unity_0_cxx.cxx")
        with open(unit, "w") as f:
            f.write("/* generated by CMake */\n\n" + "".join(
                f'#include "{os.path.join(self.root, rel)}"\n\n' for rel in ("src/video/run_test.cpp",
                                                                           "src/video/stop_test.cpp")))
        self.build_reading("src/video/run.h", "src/api/context.h", source=unit)
        result = run_checker(self.root, "--deps", self.build)
        self.assertEqual(result.returncode, 1)
        for rel in ("src/video/run_test.cpp", "src/video/stop_test.cpp"):
            self.assertIn(f"include mot nivåordningen (video nivå 5 -> api nivå 7): {rel} (kompilatorns beroenden, "
                          "i enheten unity_0_cxx.cxx) -> src/api/context.h", result.stderr)

    def test_headers_in_order_pass(self):
        self.build_reading("src/video/run.h", "src/core/result.h")
        result = run_checker(self.root, "--deps", self.build)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_tree_never_built_fails(self):
        result = run_checker(self.root, "--deps", self.build)
        self.assertEqual(result.returncode, 1)
        self.assertIn("ingen beroendelogg från Ninja", result.stderr)


@unittest.skipUnless(shutil.which("ninja") and shutil.which("cmake") and shutil.which("g++"), "ninja, cmake eller g++ saknas")
class CheckIncludesCMakeModel(unittest.TestCase):
    """The links CMake itself resolved, from its file API: a link up the levels written so the link
    lists' text does not show it still fails."""

    # One tree and one build folder for every configuration: CMake looks at the compiler once.
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zx-check-includes-model-")
        os.makedirs(os.path.join(cls.root, "src"))
        os.makedirs(os.path.join(cls.root, "scripts"))
        shutil.copy(CHECKER, os.path.join(cls.root, "scripts", "check-includes"))
        with open(os.path.join(cls.root, "a.cpp"), "w") as f:
            f.write("int a() { return 1; }\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def configure(self, links):
        with open(os.path.join(self.root, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(planted LANGUAGES CXX)\n"
                    + "".join(f"add_library(zx_{lib} STATIC a.cpp)\n" for lib in ("core", "api", "video")) + links)
        build = os.path.join(self.root, "build")
        os.makedirs(os.path.join(build, ".cmake/api/v1/query"), exist_ok=True)
        open(os.path.join(build, ".cmake/api/v1/query/codemodel-v2"), "w").close()
        env = dict(os.environ, CCACHE_DISABLE="1")
        subprocess.run(["cmake", "-S", self.root, "-B", build, "-G", "Ninja"], check=True, capture_output=True, env=env)
        subprocess.run(["cmake", "--build", build], check=True, capture_output=True, env=env)
        return build

    def test_a_link_up_the_levels_however_written_fails(self):
        cases = {
            "variable and LINK_ONLY": "set(hidden zx_api)\ntarget_link_libraries(zx_video PRIVATE $<LINK_ONLY:${hidden}>)\n",
            "set_property": "set_property(TARGET zx_video APPEND PROPERTY LINK_LIBRARIES zx_api)\n",
        }
        for name, links in cases.items():
            with self.subTest(name):
                build = self.configure(links)
                result = run_checker(self.root, "--deps", build)
                self.assertEqual(result.returncode, 1)
                self.assertIn("länk mot nivåordningen (video nivå 5 -> api nivå 7): CMakes modell: zx_video -> zx_api",
                              result.stderr)

    def test_links_down_the_levels_pass(self):
        build = self.configure("target_link_libraries(zx_video PRIVATE zx_core)\n"
                               "target_link_libraries(zx_api PUBLIC zx_video)\n")
        result = run_checker(self.root, "--deps", build)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
