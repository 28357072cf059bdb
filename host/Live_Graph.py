"""The live statistics window of the simulated table.

With a display, LiveGraph shows the balance as it moves in a small Tk
window. With or without one, run() writes the final balance graph as a PNG
drawn by gnuplot (an SVG when gnuplot is not there), into the folder set
with configure(). Nothing here fails for want of a display or of gnuplot:
the graph is then skipped with a printed note.
"""

import os
import subprocess
import sys
from xml.sax.saxutils import escape

import gnuplot

_settings = {"output_dir": "velmora_output", "window": "auto", "hold": False, "say": print}
# Where the last run() put its graph (None before any), for whoever drives the table.
last_image_path = None

WIDTH, HEIGHT, MARGIN = 640, 320, 40


def configure(output_dir=None, window="auto", hold=False, say=print):
    """window: "auto" (a window when a display is there), "on" or "off".
    hold: run() keeps the window open until it is closed by hand."""
    global last_image_path
    if output_dir is not None:
        _settings["output_dir"] = output_dir
    _settings.update(window=window, hold=hold, say=say)
    last_image_path = None


def display_available():
    if sys.platform in ("win32", "darwin"):
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


class _Window:
    """A Tk canvas with the balance line and the latest figures."""

    def __init__(self, title, label):
        import tkinter

        self.root = tkinter.Tk()
        self.root.title(f"{title}: {label}")
        self.canvas = tkinter.Canvas(self.root, width=WIDTH, height=HEIGHT, background="white")
        self.canvas.pack()
        self.closed = False
        self.root.protocol("WM_DELETE_WINDOW", self.close)

    def draw(self, xs, ys, stake, start):
        if self.closed:
            return
        c = self.canvas
        c.delete("all")
        low, high = min(min(ys), start), max(max(ys), start)
        span_y = (high - low) or 1
        span_x = (max(xs) - min(xs)) or 1

        def point(x, y):
            return (MARGIN + (x - min(xs)) / span_x * (WIDTH - 2 * MARGIN),
                    HEIGHT - MARGIN - (y - low) / span_y * (HEIGHT - 2 * MARGIN))

        c.create_line(*point(min(xs), start), *point(max(xs), start), fill="grey", dash=(4, 4))
        if len(xs) > 1:
            c.create_line(*[v for x, y in zip(xs, ys) for v in point(x, y)], fill="navy", width=2)
        c.create_text(MARGIN, 14, anchor="w",
                      text=f"spin {xs[-1]}   balance {ys[-1]}   stake {stake}   (start {start})")

    def update(self):
        if not self.closed:
            self.root.update()

    def close(self):
        if not self.closed:
            self.closed = True
            self.root.destroy()


class LiveGraph:
    def __init__(self, title, label, icon_path, initial_balance):
        # icon_path names the host's own icon file, which this stand-in has not got.
        self.title, self.label, self.icon_path = title, label, icon_path
        self.initial_balance = initial_balance
        self.xs, self.ys, self.stake = [0], [initial_balance], 0
        self.image_path = None
        self.window = None
        wanted = _settings["window"]
        if wanted == "on" or (wanted == "auto" and display_available()):
            try:
                self.window = _Window(title, label)
            except Exception as error:  # no usable display after all
                _settings["say"](f"[graph] no live window ({error}); the graph goes to a file")

    def update_graph(self, label, xs, ys, stake):
        self.label, self.xs, self.ys, self.stake = label, list(xs), list(ys), stake
        if self.window is not None:
            self.window.draw(self.xs, self.ys, stake, self.initial_balance)

    def keep_alive(self):
        if self.window is not None:
            self.window.update()

    def run(self):
        global last_image_path
        self.image_path = write_graph(self.xs, self.ys, self.initial_balance, self.label, self.title,
                                      _settings["output_dir"], _settings["say"])
        last_image_path = self.image_path
        if self.window is not None:
            if _settings["hold"] and not self.window.closed:
                self.window.root.mainloop()
            self.window.close()


def write_graph(xs, ys, start, label, title, output_dir, say=print):
    """The balance graph as balance_graph.png (gnuplot) or .svg; its path, or None."""
    try:
        os.makedirs(output_dir, exist_ok=True)
        path = os.path.join(output_dir, "balance_graph.png")
        try:
            _plot_png(xs, ys, start, label, title, path)
            return path
        except (gnuplot.GnuplotMissing, subprocess.SubprocessError, OSError) as error:
            say(f"[graph] no PNG ({error}); writing an SVG instead")
        path = os.path.join(output_dir, "balance_graph.svg")
        with open(path, "w") as f:
            f.write(_svg(xs, ys, start, label, title))
        return path
    except Exception as error:
        say(f"[graph] no graph written: {error}")
        return None


def _quoted(text):
    # gnuplot's single-quoted strings know one escape: '' for '.
    return "'" + str(text).replace("'", "''") + "'"


def _plot_png(xs, ys, start, label, title, path):
    quoted = _quoted
    gnuplot.render_png(path, [
        f"set title {quoted(f'{title}: {label}, {len(xs) - 1} spins')}",
        "set xlabel 'spin'",
        "set ylabel 'balance'",
        "set grid",
        "set key top left",
        f"plot $balance using 1:2 with lines linewidth 2 title {quoted(str(label))}, "
        f"{float(start)!r} with lines dashtype 2 linecolor 'grey' title 'start'",
    ], {"balance": list(zip(xs, ys))}, size=(900, 480))


def _svg(xs, ys, start, label, title):
    low, high = min(min(ys), start), max(max(ys), start)
    span_y = (high - low) or 1
    span_x = (max(xs) - min(xs)) or 1

    def point(x, y):
        return (f"{MARGIN + (x - min(xs)) / span_x * (WIDTH - 2 * MARGIN):.1f},"
                f"{HEIGHT - MARGIN - (y - low) / span_y * (HEIGHT - 2 * MARGIN):.1f}")

    line = " ".join(point(x, y) for x, y in zip(xs, ys))
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}">\n'
            f'<rect width="100%" height="100%" fill="white"/>\n'
            f'<text x="{MARGIN}" y="20">{escape(f"{title}: {label}, {len(xs) - 1} spins")}</text>\n'
            f'<polyline points="{point(min(xs), start)} {point(max(xs), start)}" stroke="grey" '
            f'stroke-dasharray="4 4" fill="none"/>\n'
            f'<polyline points="{line}" stroke="navy" stroke-width="2" fill="none"/>\n'
            "</svg>\n")
