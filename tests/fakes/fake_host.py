"""The recording fakes in the place of the host's modules.

Importing this makes `import Quintarra` and `import Live_Graph` (the
strategy module's own imports among them) give the recording fakes, in this
process only; a process that never imports it finds the stand-in host's
modules in host/ under their own names.

    from fake_host import Quintarra, Live_Graph
"""

import sys

import recording_live_graph as Live_Graph
import recording_quintarra as Quintarra

sys.modules["Quintarra"] = Quintarra
sys.modules["Live_Graph"] = Live_Graph
