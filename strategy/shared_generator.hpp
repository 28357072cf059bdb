// The interpreter's shared random generator, as the offline fast path sees it.
//
// The fast path may draw natively only while `random.randint(0, 36)`, looked
// up the way the simulator looks it up, would run the random module's own
// code on the module's own generator. Everything here answers "not safe" on
// any doubt, and then the caller goes through the interpreter instead.
#pragma once

#include "interp.hpp"
#include "mt19937.hpp"

namespace velmora::offline {

// The random module's own Random instance when the module global `random` is
// that module and its `randint` is the untouched bound method of that
// instance, drawing through the built-in getrandbits; None otherwise. Looks
// nothing up beyond the real random module, and never raises.
py::object unpatched_shared_generator(const Namespace &ns);

// True when `round` in the namespace is still the built-in round.
bool round_is_builtin(const Namespace &ns);

// The generator's MT19937 state, read with one getstate() and written back
// with one setstate() of the built-in generator type.
Mt19937 read_generator_state(py::handle generator);
void write_generator_state(py::handle generator, const Mt19937 &mt);

// True when `callable` is the function this module bound under `name`, not a
// replacement put into the namespace later.
bool is_own_callable(const Namespace &ns, py::handle callable, const char *name);

}  // namespace velmora::offline
