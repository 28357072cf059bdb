"""The live statistics window of the simulated table.

With a display, LiveGraph shows the balance as it moves in a small Tk
window. With or without one, run() writes the final balance graph as a PNG
drawn by gnuplot (an SVG when gnuplot is not there), into the folder set
with configure(); when configure() was given a way to find P(Won) along the
run, a second panel under the balance shows it after each spin. Nothing here
fails for want of a display, of gnuplot or of that chance: the graph or the
panel is then skipped with a printed note.
"""

import os
import subprocess
import sys
from xml.sax.saxutils import escape

import amounts
import gnuplot
import texts
import whole_files

_settings = {"output_dir": "velmora_output", "window": "auto", "hold": False, "say": print, "goal_line": None,
             "loss_floor": None, "chance": None}
# Where the last run() put its graph (None before any), for whoever drives the table.
last_image_path = None
# (file name, reason) of the graph file the last write_graph() could not write: a full disk, say.
last_unwritten = []

WIDTH, HEIGHT = 640, 320
# Room for the axes' labels on the left and at the bottom.
LEFT, RIGHT, TOP, BOTTOM = 64, 20, 28, 40
# The SVG's P(Won) panel under the balance, with its own spin axis.
CHANCE_HEIGHT = 170
CHANCE_COLOUR = "#6a1b9a"


def configure(output_dir=None, window="auto", hold=False, say=print, goal_line=None, loss_floor=None, chance=None):
    """window: "auto" (a window when a display is there), "on" or "off".
    hold: run() keeps the window open until it is closed by hand.
    goal_line, loss_floor: the balances at which the run stops, drawn as
    labelled lines (the strategy does not tell the window; the table knows).
    chance: called once when the run has ended, returns [(spin, P(Won))]
    for the panel under the balance; an exception it raises says why there
    is none (the balance is drawn alone)."""
    global last_image_path
    if output_dir is not None:
        _settings["output_dir"] = output_dir
    _settings.update(window=window, hold=hold, say=say, goal_line=goal_line, loss_floor=loss_floor, chance=chance)
    last_image_path = None


def _guides(start):
    """The labelled horizontal lines: (label, balance, colour)."""
    guides = [("start", start, "grey")]
    if _settings["goal_line"] is not None:
        guides.append(("goal", _settings["goal_line"], "#2e7d32"))
    if _settings["loss_floor"] is not None:
        guides.append(("loss floor", _settings["loss_floor"], "#c62828"))
    return guides


def _y_range(ys, guides):
    """The balances on show, with a margin above and below the curve and its lines."""
    values = [float(y) for y in ys] + [float(value) for _, value, _ in guides]
    low, high = min(values), max(values)
    pad = (high - low) * 0.08 or 1.0
    return low - pad, high + pad


def _ticks(low, high, count=5):
    """About `count` round values between low and high."""
    import math

    raw = (high - low) / count or 1.0
    magnitude = 10 ** math.floor(math.log10(raw))
    step = next(m * magnitude for m in (1, 2, 5, 10) if m * magnitude >= raw)
    first = math.ceil(low / step) * step
    return [round(first + i * step, 10) for i in range(int((high - first) / step) + 1)]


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
        guides = _guides(start)
        low, high = _y_range(ys, guides)
        x_low, x_high = min(xs), max(max(xs), min(xs) + 1)

        def point(x, y):
            return (LEFT + (x - x_low) / (x_high - x_low) * (WIDTH - LEFT - RIGHT),
                    HEIGHT - BOTTOM - (y - low) / (high - low) * (HEIGHT - TOP - BOTTOM))

        # Axes with their ticks and labels.
        left, bottom = point(x_low, low)
        right, top = point(x_high, high)
        c.create_line(left, top, left, bottom, right, bottom)
        for value in _ticks(low, high):
            _, y = point(x_low, value)
            c.create_line(left - 4, y, left, y)
            c.create_text(left - 6, y, anchor="e", text=f"{value:g}", font=("TkDefaultFont", 8))
        for value in _ticks(x_low, x_high):
            if value == int(value):
                x, _ = point(value, low)
                c.create_line(x, bottom, x, bottom + 4)
                c.create_text(x, bottom + 6, anchor="n", text=f"{value:g}", font=("TkDefaultFont", 8))
        c.create_text((left + right) / 2, HEIGHT - 4, anchor="s", text="spin")
        c.create_text(6, (top + bottom) / 2, anchor="w", text="balance", angle=90)

        for label, value, colour in guides:
            _, y = point(x_low, value)
            c.create_line(left, y, right, y, fill=colour, dash=(4, 4))
            c.create_text(right, y - 2, anchor="se", text=f"{label} {amounts.text(value)}", fill=colour,
                          font=("TkDefaultFont", 8))
        if len(xs) > 1:
            c.create_line(*[v for x, y in zip(xs, ys) for v in point(x, y)], fill="navy", width=2)
        c.create_text(left, 14, anchor="w",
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
        chance = None
        if _settings["chance"] is not None:
            try:
                chance = list(_settings["chance"]())
            except Exception as error:  # the engine refused, or is not there: the balance alone
                _settings["say"](f"[graph] no P(Won) panel ({error}); the balance alone")
        self.image_path = write_graph(self.xs, self.ys, self.initial_balance, self.label, self.title,
                                      _settings["output_dir"], _settings["say"], chance)
        last_image_path = self.image_path
        if self.window is not None:
            if _settings["hold"] and not self.window.closed:
                self.window.root.mainloop()
            self.window.close()


def write_graph(xs, ys, start, label, title, output_dir, say=print, chance=None):
    """The balance graph as balance_graph.png (gnuplot) or .svg; its path, or None.

    `chance`, when given, is [(spin, P(Won))]: a second panel under the
    balance, on the same spins. The file is written whole or not at all
    (whole_files); one it cannot take is noted in `last_unwritten`, and the
    previous graph in its place stays as it was."""
    del last_unwritten[:]
    try:
        os.makedirs(output_dir, exist_ok=True)
        path = os.path.join(output_dir, "balance_graph.png")
        try:
            _plot_png(xs, ys, start, label, title, path, chance)
            return path
        except whole_files.NotWritten:
            raise  # drawn, but the folder does not take it: an SVG would fare no better
        except (gnuplot.GnuplotMissing, subprocess.SubprocessError, OSError) as error:
            say(f"[graph] no PNG ({error}); writing an SVG instead")
        path = os.path.join(output_dir, "balance_graph.svg")
        whole_files.write(path, lambda f: f.write(_svg(xs, ys, start, label, title, chance)))
        return path
    except OSError as error:  # the file not written, or the folder not made
        name = os.path.basename(error.filename) if isinstance(error, whole_files.NotWritten) else "balance_graph.png"
        last_unwritten.append((name, whole_files.reason(error)))
        say(f"[graph] no graph written: {whole_files.reason(error)}")
        return None
    except Exception as error:
        say(f"[graph] no graph written: {error}")
        return None


def _quoted(text):
    # gnuplot's single-quoted strings know one escape: '' for '.
    return "'" + str(text).replace("'", "''") + "'"


def _plot_png(xs, ys, start, label, title, path, chance=None):
    quoted = _quoted
    guides = _guides(start)
    low, high = _y_range(ys, guides)
    lines = [f"{float(value)!r} with lines dashtype 2 linewidth 1.5 linecolor rgb {quoted(colour)} notitle"
             for name, value, colour in guides]
    # Each line carries its label just above it: the start's at the right,
    # where the curve has left it, the others at the left.
    labels = [f"set label {quoted(f'{name} {amounts.text(value)}')} at graph {where}, first {float(value)!r} {side} "
              f"offset 0,0.7 textcolor rgb {quoted(colour)} noenhanced"
              for name, value, colour in guides
              for where, side in [("0.99", "right") if name == "start" else ("0.01", "left")]]
    balance_panel = [
        f"set title {quoted(f'{title}: {label}, {texts.count(len(xs) - 1, 'spin')}')} noenhanced",
        "set xlabel 'spin'",
        "set ylabel 'balance'",
        "set grid",
        "unset key",
        *labels,
        f"set yrange [{low!r}:{high!r}]",
        f"set xrange [{min(xs)!r}:{max(max(xs), min(xs) + 1)!r}]",
        f"plot $balance using 1:2 with lines linewidth 2 linecolor rgb '#1f4e8c' notitle, " + ", ".join(lines),
    ]
    blocks = {"balance": list(zip(xs, ys))}
    if not chance:
        gnuplot.render_png(path, balance_panel, blocks, size=(800, 400))
        return
    # Two panels on one spin axis: the margins fixed, so that their plotting areas line up.
    blocks["chance"] = [(spin, p * 100) for spin, p in chance]
    gnuplot.render_png(path, [
        "set multiplot",
        "set lmargin at screen 0.09",
        "set rmargin at screen 0.97",
        "set tmargin at screen 0.94",
        "set bmargin at screen 0.44",
        *balance_panel,
        "unset title",
        "unset label",
        "set tmargin at screen 0.33",
        "set bmargin at screen 0.1",
        "set ylabel 'P(Won) %'",
        "set yrange [0:100]",
        "set ytics 0,25,100",
        f"set label {quoted('P(Won) after each spin')} at graph 0.01, graph 0.9 left "
        f"textcolor rgb {quoted(CHANCE_COLOUR)} noenhanced",
        f"plot $chance using 1:2 with lines linewidth 2 linecolor rgb {quoted(CHANCE_COLOUR)} notitle",
        "unset multiplot",
    ], blocks, size=(800, 600))


def _svg(xs, ys, start, label, title, chance=None):
    """The balance graph as SVG: axes with ticks and their values, the axis
    names, the labelled guide lines and the balance curve; with `chance`,
    the P(Won) panel under it."""
    guides = _guides(start)
    low, high = _y_range(ys, guides)
    x_low, x_high = min(xs), max(max(xs), min(xs) + 1)

    def at(x, y):
        return (LEFT + (x - x_low) / (x_high - x_low) * (WIDTH - LEFT - RIGHT),
                HEIGHT - BOTTOM - (y - low) / (high - low) * (HEIGHT - TOP - BOTTOM))

    def point(x, y):
        px, py = at(x, y)
        return f"{px:.1f},{py:.1f}"

    def text(x, y, content, anchor="start", extra="", size=10):
        return (f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{anchor}" font-family="sans-serif" font-size="{size}"'
                f'{extra}>{escape(content)}</text>')

    left, bottom = at(x_low, low)
    right, top = at(x_high, high)
    height = HEIGHT + (CHANCE_HEIGHT if chance else 0)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
             f'viewBox="0 0 {WIDTH} {height}">',
             '<rect width="100%" height="100%" fill="white"/>',
             text(LEFT, 18, f"{title}: {label}, {texts.count(len(xs) - 1, 'spin')}", size=12)]
    for value in _ticks(low, high):
        _, y = at(x_low, value)
        parts.append(f'<line x1="{left:.1f}" y1="{y:.1f}" x2="{right:.1f}" y2="{y:.1f}" stroke="#e6e6e6"/>')
        parts.append(f'<line x1="{left - 4:.1f}" y1="{y:.1f}" x2="{left:.1f}" y2="{y:.1f}" stroke="black"/>')
        parts.append(text(left - 6, y + 3.5, f"{value:g}", "end"))
    parts += _svg_spin_ticks(lambda x: at(x, low)[0], bottom, x_low, x_high, text)
    parts.append(f'<polyline points="{point(x_low, high)} {point(x_low, low)} {point(x_high, low)}" '
                 'stroke="black" fill="none"/>')
    parts.append(text((left + right) / 2, HEIGHT - 6, "spin", "middle"))
    parts.append(text(14, (top + bottom) / 2, "balance", "middle",
                      f' transform="rotate(-90 14 {(top + bottom) / 2:.1f})"'))
    for name, value, colour in guides:
        end = point(x_high, value)
        parts.append(f'<polyline points="{point(x_low, value)} {end}" stroke="{colour}" stroke-dasharray="4 4" '
                     'fill="none"/>')
        x, y = end.split(",")
        parts.append(f'<text x="{x}" y="{float(y) - 3:.1f}" text-anchor="end" fill="{colour}" font-size="10" '
                     f'font-family="sans-serif">{escape(f"{name} {amounts.text(value)}")}</text>')
    line = " ".join(point(x, y) for x, y in zip(xs, ys))
    parts.append(f'<polyline points="{line}" stroke="navy" stroke-width="2" fill="none"/>')
    if chance:
        parts += _svg_chance(chance, x_low, x_high, text)
    return "\n".join(parts) + "\n</svg>\n"


def _svg_spin_ticks(x_at, bottom, x_low, x_high, text):
    """The whole-spin ticks and their numbers under a panel whose axis is at `bottom`."""
    parts = []
    for value in _ticks(x_low, x_high):
        if value == int(value):
            x = x_at(value)
            parts.append(f'<line x1="{x:.1f}" y1="{bottom:.1f}" x2="{x:.1f}" y2="{bottom + 4:.1f}" stroke="black"/>')
            parts.append(text(x, bottom + 15, f"{value:g}", "middle"))
    return parts


def _svg_chance(chance, x_low, x_high, text):
    """The P(Won) panel under the balance: 0 to 100% on the balance's spin axis."""
    top, bottom = HEIGHT + 10, HEIGHT + CHANCE_HEIGHT - BOTTOM
    left, right = LEFT, WIDTH - RIGHT

    def at(x, percent):
        return (left + (x - x_low) / (x_high - x_low) * (right - left), bottom - percent / 100 * (bottom - top))

    parts = []
    for value in (0, 25, 50, 75, 100):
        _, y = at(x_low, value)
        parts.append(f'<line x1="{left:.1f}" y1="{y:.1f}" x2="{right:.1f}" y2="{y:.1f}" stroke="#e6e6e6"/>')
        parts.append(text(left - 6, y + 3.5, f"{value}%", "end"))
    parts += _svg_spin_ticks(lambda x: at(x, 0)[0], bottom, x_low, x_high, text)
    parts.append(f'<polyline points="{left:.1f},{top:.1f} {left:.1f},{bottom:.1f} {right:.1f},{bottom:.1f}" '
                 'stroke="black" fill="none"/>')
    parts.append(text((left + right) / 2, HEIGHT + CHANCE_HEIGHT - 6, "spin", "middle"))
    parts.append(text(14, (top + bottom) / 2, "P(Won)", "middle", f' transform="rotate(-90 14 {(top + bottom) / 2:.1f})"'))
    parts.append(text(left + 4, top + 12, "P(Won) after each spin", extra=f' fill="{CHANCE_COLOUR}"'))
    line = " ".join("{:.1f},{:.1f}".format(*at(x, p * 100)) for x, p in chance)
    parts.append(f'<polyline class="p_won" points="{line}" stroke="{CHANCE_COLOUR}" stroke-width="2" fill="none"/>')
    return parts
