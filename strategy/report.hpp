// The end of a live run: closing graph point, outcome, duration and date, and
// the records handed to the host.
#pragma once

#include "interp.hpp"
#include "run_state.hpp"

namespace velmora::report {

// Works on the run as the loop left it; host errors end it where they happen.
void end_of_run(const Namespace &ns, live::RunState &run);

// The sender of the report e-mail: VELMORA_FROM_ADDR when set and not empty,
// else "velmora@localhost".
py::object from_addr(const Namespace &ns);

}  // namespace velmora::report
