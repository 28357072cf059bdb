#!/usr/bin/env bash
# The main job: builds the modules, plays one live run on the simulated table,
# prints the exact odds of the default settings and runs the offline
# calculations, and builds the odds page. Arguments go to the demo (see README).
set -euo pipefail
source "$(dirname "$0")/common.sh"
velmora_find_python
velmora_build_deps
velmora_apt_install gnuplot-nox
velmora_page_deps
# The compiler's lines stay out of the demo's output; one line says why it waits.
echo "Building the modules in $VELMORA_ROOT/build (a few seconds when they are up to date, longer the first time)..."
velmora_build "$VELMORA_ROOT/build" >/dev/null
echo "Built."
"$VELMORA_ROOT/scripts/py" "$VELMORA_ROOT/host/demo.py" "$@"
echo
# The odds a player faces: a session of 20 runs in a row first, then the one run.
"$VELMORA_ROOT/scripts/py" "$VELMORA_ROOT/host/odds.py" --runs 20
echo
"$VELMORA_ROOT/scripts/py" "$VELMORA_ROOT/host/offline_demo.py"
echo
echo "The odds page: $VELMORA_ROOT/build/page/odds.html (open it in a browser; copy the folder to take it along)"
