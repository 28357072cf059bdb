"""Pictures drawn by gnuplot: data goes in as inline blocks, a PNG comes out."""

import shutil
import subprocess


class GnuplotMissing(RuntimeError):
    pass


def render_png(path, commands, blocks, size=(900, 500)):
    """Runs gnuplot on `commands` with the named data `blocks` and writes a PNG.

    `blocks` maps a name to rows of numbers; the commands refer to it as $name.
    """
    exe = shutil.which("gnuplot")
    if exe is None:
        raise GnuplotMissing("gnuplot is not installed (Debian package gnuplot-nox)")
    script = [f"set terminal pngcairo size {size[0]},{size[1]} font 'sans,10'",
              f"set output {_quote(str(path))}"]
    for name, rows in blocks.items():
        script.append(f"${name} << EOD")
        script.extend(" ".join(repr(float(v)) for v in row) for row in rows)
        script.append("EOD")
    script.extend(commands)
    script.append("set output")
    subprocess.run([exe], input="\n".join(script) + "\n", text=True, check=True,
                   capture_output=True)


def _quote(text):
    return "'" + text.replace("'", "''") + "'"
