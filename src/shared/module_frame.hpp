// The start-up frame shared by every extension module of the package:
// two-phase initialisation, one interpreter per process, no
// re-initialisation, the interpreter-version warning, built-ins held from
// import time, registration in sys.modules, the body, then __test__.
//
// A module defines one ModuleFrame and exports
//     PyMODINIT_FUNC PyInit_<name>() { return frame.init(); }
#pragma once

#include "names.hpp"

#include <cstdint>
#include <span>

namespace velmora {

struct ModuleFrame {
    // Must stay the first member: the create slot receives its address.
    PyModuleDef def;
    // Built-ins looked up once, before the body runs; held[i] is the object
    // found for held_names[i] (owned).
    std::span<const Name* const> held_names;
    std::span<PyObject*> held;
    // Binds the module's names, in order; -1 with an exception set on failure.
    int (*body)(PyObject* module) noexcept;

    // Where the module's functions resolve global names at call time.
    Namespaces ns;
    // Process-wide state: one interpreter per process, one executed module.
    // The references here are owned and deliberately never released, since
    // static destructors run after the interpreter has finalised.
    std::int64_t interpreter_id = -1;
    PyObject* executed = nullptr;

    PyObject* init() noexcept;
};

// The module definition for a frame: the short name, no docstring, no
// per-module state, no module-level native functions, one create step and
// one exec step.
PyModuleDef module_definition(const char* short_name) noexcept;

}  // namespace velmora
