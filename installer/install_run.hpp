// The installation run: where the host's page and script are, and the four
// insertions that put Velmora into them.
#pragma once

#include "interp.hpp"

namespace velmora::installer {

// Binds base_path, file_path_html and file_path_js. Errors here fail the
// import: without the paths there is nothing to install into.
void bind_host_paths(py::module_ module);

// Removes what killed earlier runs left beside the two files, then the four
// insertions in their order, each skipped with one printed line when
// its file already holds its payload. Never fails for an edit that did not
// work: each step reports its own problem and the next one still runs.
void install_into_host(const Namespace &ns);

}  // namespace velmora::installer
