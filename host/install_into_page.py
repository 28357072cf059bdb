"""Installs Velmora into a host page and script.

    python host/install_into_page.py DEST
        copies the stand-in page (host/page/index.html and scripts.js) into the
        folder DEST, puts a copy of the built installer module beside them and
        imports it, which adds Velmora to both files. Open DEST/index.html in a
        browser to try the result.

    python host/install_into_page.py --keep DEST
        installs into the index.html and scripts.js that DEST already holds,
        for example a real host's folder. Running it again adds nothing: each
        step reports that Velmora is already installed.

The installer module is taken from --module-dir, else from $VELMORA_MODULE_DIR,
else from build/modules of this checkout. Importing it is the whole
installation, once per process, so this command installs into one folder.
"""

import argparse
import importlib.machinery
import importlib.util
import os
import shutil
import sys

MODULE_NAME = "Add_strategy_Velmora"
HOST_DIR = os.path.dirname(os.path.abspath(__file__))
PAGE_DIR = os.path.join(HOST_DIR, "page")
PAGE_FILES = ("index.html", "scripts.js")


def find_module_file(module_dir):
    """The built installer module in module_dir, by the interpreter's suffixes."""
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        candidate = os.path.join(module_dir, MODULE_NAME + suffix)
        if os.path.isfile(candidate):
            return candidate
    raise SystemExit(f"No built {MODULE_NAME} module in {module_dir}: build the project first.")


def install(dest, module_dir, keep):
    module_file = find_module_file(module_dir)
    os.makedirs(dest, exist_ok=True)
    if not keep:
        for name in PAGE_FILES:
            shutil.copyfile(os.path.join(PAGE_DIR, name), os.path.join(dest, name))
    # The module looks for the page and script beside its own file.
    installed_module = os.path.join(dest, os.path.basename(module_file))
    if os.path.abspath(installed_module) != os.path.abspath(module_file):
        shutil.copyfile(module_file, installed_module)
    spec = importlib.util.spec_from_file_location(MODULE_NAME, installed_module)
    module = importlib.util.module_from_spec(spec)
    sys.modules[MODULE_NAME] = module
    spec.loader.exec_module(module)
    return module


def main(argv=None):
    source_dir = os.path.dirname(HOST_DIR)
    default_module_dir = os.environ.get("VELMORA_MODULE_DIR") or os.path.join(source_dir, "build", "modules")
    parser = argparse.ArgumentParser(description="Install Velmora into a host page and script.")
    parser.add_argument("dest", help="folder for the page, the script and the installer module")
    parser.add_argument("--keep", action="store_true",
                        help="install into the page and script already in DEST instead of fresh copies")
    parser.add_argument("--module-dir", default=default_module_dir,
                        help="folder of the built installer module (default: %(default)s)")
    args = parser.parse_args(argv)
    module = install(args.dest, args.module_dir, args.keep)
    print(f"Page: {module.file_path_html}")
    print(f"Script: {module.file_path_js}")


if __name__ == "__main__":
    main()
