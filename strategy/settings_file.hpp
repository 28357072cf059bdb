// The three settings of a live run: from the host's settings file or from the
// run's `number` argument.
#pragma once

#include "interp.hpp"

namespace velmora::settings {

struct Triple {
    py::object batches;  // odd int >= 1
    py::object divisor;  // finite float > 0
    py::object ec_kind;  // one of the six even-chance kinds
};

// read_data_from_file(file_path): the parsed JSON document, or None for an
// empty file.
py::object read_data_from_file(const Namespace &ns, py::handle file_path);

// process_pellum_data(data): the normalised (batches, divisor, ec_kind) tuple.
py::object process_pellum_data(const Namespace &ns, py::handle data);

// The first step of a live run: `number` 0 reads (and waits for) the settings
// file, anything else carries the three raw values itself.
Triple resolve(const Namespace &ns, py::object number);

}  // namespace velmora::settings
