#!/usr/bin/env python3
"""The pages' chord script (web/pages/chords.js) in headless Chromium, run over the chord case table that
the server's chord code is tested with (chord_cases.tsv): each case's script result must match."""
import html
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
PAGES = HERE.parent / "pages"


def read_cases():
    cases = []
    text = (HERE / "chord_cases.tsv").read_text(encoding="utf-8")
    for number, row in enumerate(text.split("\n"), 1):
        if not row or row.startswith("#"):
            continue
        kind, line, argument, server, script = row.split("\t")
        cases.append({"n": number, "kind": kind, "line": line, "arg": argument,
                      "want": server if script == "=" else script})
    return cases


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def stage_html(notation):
    """'{A}Amazing {E}grace' as the stage line markup."""
    chunks = re.findall(r"\{([^}]*)\}([^{]*)", notation)
    body = "".join(f'<span class="chunk"><i class="ch">{esc(c)}</i>{esc(t)}</span>' for c, t in chunks)
    return f'<p class="lyric">{body}</p>'


PROBE = """
const results = CASES.map((c) => {
  if (c.kind === "strip") return stripChords(c.line);
  if (c.kind === "wrap") return wrapLyricLine(c.line, Number(c.arg)).join("|");
  return stageLineHtml(c.line, Number(c.arg));
});
document.getElementById("out").textContent = JSON.stringify(results);
"""


def main():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        print("chromium is missing (scripts/install-deps installs it)")
        return 1
    cases = read_cases()
    chords = (PAGES / "chords.js").read_text(encoding="utf-8")
    data = json.dumps(cases).replace("</", "<\\/")
    page = ('<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><pre id="out"></pre><script>'
            + chords + "\nconst CASES = " + data + ";\n" + PROBE + "</script></body></html>")
    with tempfile.TemporaryDirectory(prefix="zintrax-chords-") as folder:
        path = pathlib.Path(folder) / "chords.html"
        path.write_text(page, encoding="utf-8")
        profile = pathlib.Path(folder) / "profile"
        run = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", "--dump-dom", path.as_uri()],
            capture_output=True, text=True, timeout=300)
    found = re.search(r'<pre id="out">(.*?)</pre>', run.stdout, re.S)
    if not found or not found.group(1):
        print("no results from chromium; its output:", run.stdout[-2000:], run.stderr[-2000:], sep="\n")
        return 1
    results = json.loads(html.unescape(found.group(1)))
    failures = 0
    for case, got in zip(cases, results):
        want = stage_html(case["want"]) if case["kind"] == "stage" else case["want"]
        if got != want:
            failures += 1
            print(f"chord_cases.tsv line {case['n']}: {case['kind']} {case['line']!r} {case['arg']}: "
                  f"script gives {got!r}, table says {want!r}")
    print(f"{len(cases)} cases, {failures} failing")
    return 1 if failures or len(results) != len(cases) else 0


if __name__ == "__main__":
    sys.exit(main())
