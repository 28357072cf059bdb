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
"$VELMORA_ROOT/scripts/py" "$VELMORA_ROOT/host/odds.py"
echo
"$VELMORA_ROOT/scripts/py" "$VELMORA_ROOT/host/offline_demo.py"
