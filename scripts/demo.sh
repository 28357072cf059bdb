#!/usr/bin/env bash
# The main job: builds the modules, plays one live run on the simulated table,
# prints the exact odds of the default settings and runs the offline
# calculations. Arguments go to the demo (see README).
set -euo pipefail
source "$(dirname "$0")/common.sh"
velmora_find_python
velmora_build_deps
velmora_apt_install gnuplot-nox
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
