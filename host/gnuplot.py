"""Pictures drawn by gnuplot: data goes in as inline blocks, a PNG comes out.

render_png raises one of PICTURE_ERRORS when the picture cannot be made:
GnuplotMissing when gnuplot is not installed, GnuplotFailed (a
subprocess.CalledProcessError) when gnuplot refuses the script, and
whole_files.NotWritten (an OSError naming the picture) when the file cannot
be written. why(error) says which in one line.
"""

import shutil
import subprocess

import whole_files


class GnuplotMissing(RuntimeError):
    pass


class GnuplotFailed(subprocess.CalledProcessError):
    """gnuplot ended with an error; its message (text) is in `stderr`."""

    def __str__(self):
        told = [line.strip() for line in (self.stderr or "").splitlines() if line.strip()]
        return f"gnuplot failed: {told[-1]}" if told else f"gnuplot failed with exit status {self.returncode}"


PICTURE_ERRORS = (GnuplotMissing, subprocess.SubprocessError, OSError)


def render_png(path, commands, blocks, size=(900, 500)):
    """Runs gnuplot on `commands` with the named data `blocks` and writes a PNG.

    `blocks` maps a name to rows of numbers; the commands refer to it as $name.
    """
    exe = shutil.which("gnuplot")
    if exe is None:
        raise GnuplotMissing("gnuplot is not installed (Debian package gnuplot-nox)")
    # The picture comes back on gnuplot's standard output and is written here,
    # through a temporary file renamed into place: gnuplot that cannot open a
    # file keeps writing to its standard output (a place it cannot write to
    # would turn into PNG bytes read as text), and a full disk must not leave
    # a picture cut short where the previous one was.
    script = [f"set terminal pngcairo size {size[0]},{size[1]} font 'sans,10'"]
    for name, rows in blocks.items():
        script.append(f"${name} << EOD")
        script.extend(" ".join(repr(float(v)) for v in row) for row in rows)
        script.append("EOD")
    script.extend(commands)
    done = subprocess.run([exe], input=("\n".join(script) + "\n").encode("utf-8"), capture_output=True, timeout=300)
    told = done.stderr.decode("utf-8", errors="replace")
    if done.returncode != 0 or not done.stdout.startswith(b"\x89PNG"):
        raise GnuplotFailed(done.returncode, exe, None, told)
    whole_files.write_bytes(path, done.stdout)


def why(error):
    """What went wrong with a picture, in a few words."""
    if isinstance(error, OSError) and error.strerror:
        return f"{error.strerror}: {error.filename}" if error.filename else error.strerror
    return str(error)
