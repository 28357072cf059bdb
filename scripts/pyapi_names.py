"""Prints, one a line and sorted, every name the CPython headers under the
folder given declare with PyAPI_FUNC or PyAPI_DATA: the names the interpreter's
DLL exports to extension modules. The internal/ folder is left out, since an
extension cannot use what only the core's own headers declare.

With --def NAME it prints instead a module-definition file for the DLL NAME,
every entry marked DATA: the import library then has only the __imp_ pointers,
so a reference that was not compiled as a DLL import fails to link.
"""
import os
import re
import sys

DECL = re.compile(r"\bPyAPI_(FUNC|DATA)\s*\(")
IDENT = re.compile(r"[A-Za-z_]\w*")
COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)


def declared_names(folder):
    names = set()
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not (root == folder and d == "internal"))
        for file in sorted(files):
            if not file.endswith(".h"):
                continue
            with open(os.path.join(root, file), encoding="utf-8") as f:
                text = COMMENT.sub(" ", f.read())
            for match in DECL.finditer(text):
                line_start = text.rfind("\n", 0, match.start()) + 1
                if text[line_start:match.start()].lstrip().startswith("#"):
                    continue  # the macros' own definitions
                depth, pos = 1, match.end()
                while depth and pos < len(text):
                    depth += {"(": 1, ")": -1}.get(text[pos], 0)
                    pos += 1
                # The declared name is the first identifier after the type,
                # also for a pointer to function: (*PyOS_InputHook)(void).
                name = IDENT.search(text, pos)
                if name is None:
                    raise SystemExit(f"{file}: no name after {match.group(0)}")
                names.add(name.group(0))
    return sorted(names)


def main(argv):
    if len(argv) == 2:
        print("\n".join(declared_names(argv[1])))
    elif len(argv) == 4 and argv[2] == "--def":
        print(f"LIBRARY {argv[3]}")
        print("EXPORTS")
        for name in declared_names(argv[1]):
            print(f"    {name} DATA")
    else:
        raise SystemExit("usage: pyapi_names.py INCLUDE_DIR [--def DLL_NAME]")


if __name__ == "__main__":
    main(sys.argv)
