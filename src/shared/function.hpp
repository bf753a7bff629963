// The native function type: a C++ function body that the interpreter, the
// inspect module and abc see as an ordinary Python function.
//
// It binds through __get__ like a function (a bound method through an
// instance, itself through the class), binds arguments by Python's rules with
// CPython's TypeError texts, carries a real code object so that
// inspect.signature works, and has a __dict__ for abstractmethod & co.
#pragma once

#include "ref.hpp"

#include <cstddef>
#include <span>

namespace velmora {

// The body of a native function. `args` holds one borrowed reference per
// parameter, in order; for a function with a **kwargs collector the last
// slot is the new dict of the remaining keyword arguments. Returns a new
// reference, or null with an exception set.
using FunctionBody = PyObject* (*)(PyObject* const* args) noexcept;

struct Annotation {
    const char* key;
    const char* text;  // annotations are kept as text, never evaluated
};

// Everything about a function that is fixed at compile time.
struct FunctionSpec {
    const char* name;
    const char* qualname;
    std::span<const char* const> parameters;  // the last one is **kwargs when has_kwargs
    bool has_kwargs;
    std::span<const char* const> locals;      // listed in __code__ after the parameters
    std::span<const Annotation> annotations;
    FunctionBody body;
    const char* doc = nullptr;  // __doc__; None when null
};

inline constexpr std::size_t max_parameters = 8;

// A new function object for `spec`, belonging to `module` (its __module__ is
// the module's __name__). New reference, or null.
Ref make_function(const FunctionSpec& spec, PyObject* module) noexcept;

// Readies the function type; called by the module start-up.
int ready_function_type() noexcept;

}  // namespace velmora
