// Inserting a payload after the first line that holds an anchor text.
#pragma once

#include "interp.hpp"

namespace velmora::installer {

// How many of the lines after the matched one come before the payload, and
// what becomes of the matched line's line feed.
enum class Placement {
    after_line,         // matched line without its line feed, then the payload
    after_two_lines,    // matched line, the next line, the payload, the next line again
    after_three_lines,  // matched line, the next three, the payload, the three again
};

// Never passes an ordinary error on: every outcome but success is one printed
// line. Returns None.
py::object insert_after_anchor(const Namespace &ns, py::handle file_path, py::handle code_to_add,
                               py::handle target_line, Placement placement);

}  // namespace velmora::installer
