// Removing whole blocks of lines, balanced by an opening and a closing text,
// that begin at lines holding a start marker.
#pragma once

#include "interp.hpp"

namespace velmora::installer {

struct BlockTexts {
    const char *opening;
    const char *closing;
};

inline constexpr BlockTexts kDivBlocks = {"<div", "</div>"};
inline constexpr BlockTexts kBraceBlocks = {"{", "}"};

// Errors go on to the caller. Returns None.
py::object delete_blocks(const Namespace &ns, py::handle file_path, py::handle start_markers, BlockTexts texts);

}  // namespace velmora::installer
