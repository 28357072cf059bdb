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

struct SharedGenerator {
    py::object instance;                // random._inst
    PyCFunction getrandbits = nullptr;  // its effective getrandbits: the built-in C method (one argument)
};

// Fills `out` and answers true when the module global `random` is the random
// module and its `randint` is the untouched bound method of the module's own
// Random instance, whose randint -> _randbelow -> getrandbits chain is the
// module's own down to the built-in generator. The module's own functions are
// known by their namespace, not by a file, so a random module imported from a
// zip archive or a sourceless .pyc counts as well. Never raises.
bool unpatched_shared_generator(const Namespace &ns, SharedGenerator &out);

// True when `round` in the namespace is still the built-in round.
bool round_is_builtin(const Namespace &ns);

// True when the generator's getstate and setstate are the built-in type's own.
bool state_methods_are_builtin(const SharedGenerator &generator);

// The generator's MT19937 state, read with one getstate() and written back
// with one setstate() of the built-in generator type.
Mt19937 read_generator_state(const SharedGenerator &generator);
void write_generator_state(const SharedGenerator &generator, const Mt19937 &mt);

// True when `callable` is the function this module bound under `name`, not a
// replacement put into the namespace later.
bool is_own_callable(const Namespace &ns, py::handle callable, const char *name);

}  // namespace velmora::offline
