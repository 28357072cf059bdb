"""The Velmora installer: importing this module adds the strategy "Velmora"
and its three settings to the host's page (index.html) and script
(scripts.js), in the folder sys._MEIPASS when the interpreter has it, else
this module's own folder. Each problem is one printed line; the import
succeeds. The anchor lines the files need: docs/host-interface.md.
"""

import os as os
import sys as sys
from collections.abc import Sequence

def add_code_after_line(file_path: str | os.PathLike[str], code_to_add: str, target_line: str) -> None:
    """Writes code_to_add right after the text of the first line containing
    target_line, in place of that line's line break.

    Prints "Target line '...' not found in file. Code not added." or
    "An error occurred: ..." instead of raising; the file is then unchanged.
    """

def add_code_after_two_lines(file_path: str | os.PathLike[str], code_to_add: str, target_line: str) -> None:
    """Writes, after the first line containing target_line, the next line,
    then code_to_add, then that next line again (it closes what code_to_add
    leaves open).

    Prints its problems instead of raising, as add_code_after_line does.
    """

def add_code_after_three_lines(file_path: str | os.PathLike[str], code_to_add: str, target_line: str) -> None:
    """Writes, after the first line containing target_line, the next three
    lines, then code_to_add, then those three lines again.

    Fewer than three following lines is an error line. Prints its problems
    instead of raising, as add_code_after_line does.
    """

def delete_blocks_from_html_file(file_path: str | os.PathLike[str], start_markers: Sequence[str]) -> None:
    """Removes every block of lines that begins at a line containing one of
    start_markers and ends where its "<div" and "</div>" balance out.

    Raises the interpreter's errors (missing file, a bare text as
    start_markers); the file is rewritten even when nothing was removed.
    """

def delete_blocks_from_js_file(file_path: str | os.PathLike[str], start_markers: Sequence[str]) -> None:
    """Removes every block of lines that begins at a line containing one of
    start_markers and ends where its "{" and "}" balance out.

    Raises as delete_blocks_from_html_file does.
    """

code1: str
"""The strategy's option for the host's strategy dropdown."""
code2: str
"""The three settings containers (kind, batches, divisor), hidden at first."""
code3: str
"""The call of the toggle function."""
code4: str
"""The toggle function that shows the settings while "Velmora" is chosen."""
base_path: str
"""The folder of the host's page and script."""
file_path_html: str
"""base_path joined with "index.html"."""
file_path_js: str
"""base_path joined with "scripts.js"."""
