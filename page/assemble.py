"""Assembles the odds page: build/page/odds.html and the few files beside it.

    python page/assemble.py PAGE_SOURCES ENGINE_SCRIPT TEXTS_SCRIPT CHART_DIR OUT_DIR

The page opens from disk (file://), where a browser refuses to start a worker
from a file and to fetch a .wasm: so the engine (emscripten's script with the
module inside it) and the worker's own code are handed to the page as one
text, from which it starts its worker by a blob. Chart.js comes from Debian's
libjs-chart.js, with its licence. Each file is written whole (a temporary
file in the same folder, then renamed).
"""

import json
import os
import sys

PAGE_FILES = ("odds.html", "odds_page.js", "odds_engine_worker.js", "chart.min.js", "chart.js-LICENSE.txt")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(folder, name, text):
    path = os.path.join(folder, name)
    temp = path + ".tmp"
    with open(temp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temp, path)


def main():
    sources, engine_script, texts_script, chart_dir, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    worker = read(engine_script) + "\n" + read(os.path.join(sources, "odds_worker.js"))
    write(out, "odds_engine_worker.js",
          "// The odds engine (WebAssembly, inside emscripten's script) and the page's worker around it,\n"
          "// as one text: the page starts its worker from it.\n"
          f"const ODDS_WORKER_SOURCE = {json.dumps(worker)};\n")
    write(out, "odds_page.js", read(texts_script) + "\n" + read(os.path.join(sources, "odds_page.js")))
    write(out, "odds.html", read(os.path.join(sources, "odds.html")))
    write(out, "chart.min.js", read(os.path.join(chart_dir, "chart.min.js")))
    licence = "/usr/share/doc/libjs-chart.js/copyright"
    write(out, "chart.js-LICENSE.txt",
          "Chart.js 3.9.1, from Debian's libjs-chart.js; its copyright file:\n\n" + read(licence))


if __name__ == "__main__":
    main()
