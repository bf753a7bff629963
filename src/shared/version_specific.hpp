// What differs between the CPython versions the package builds for. Every
// `PY_VERSION_HEX` test of the package lives in this unit (this header and
// version_specific.cpp), so a new interpreter version means reading it alone.
#pragma once

#include "ref.hpp"

namespace velmora {

// Whether a class statement's body stores `__firstlineno__` after
// `__qualname__`, and `__static_attributes__` (the sorted names its methods
// assign on self) after its own names: from 3.13 on.
inline constexpr bool class_bodies_record_their_origin = PY_VERSION_HEX >= 0x030D0000;

// Whether a function has `__annotate__` (from 3.14 on): None or a callable
// that makes `__annotations__` when they are first read.
inline constexpr bool functions_have_annotate = PY_VERSION_HEX >= 0x030E0000;

// Sets the TypeError of a function's `__annotate__` that returned `result`,
// not a dict, when its `__annotations__` were read (3.14 on; the text
// changed in 3.15).
void annotate_returned_non_dict(PyObject* result) noexcept;

// Sets the TypeError a Python function gives for a keyword argument that
// names none of its parameters: "<qualname>() got an unexpected keyword
// argument 'x'", which CPython 3.13 completes with ". Did you mean 'y'?" for
// the closest of `parameter_names` (a tuple of str: the parameters that can
// be passed by keyword).
void unexpected_keyword(PyObject* qualname, PyObject* keyword, PyObject* parameter_names) noexcept;

// obj.name as `getattr(obj, name, <default>)` reads it: 1 with `found` set,
// 0 when the lookup raised AttributeError (which is cleared), -1 on any other
// error.
int get_optional_attribute(PyObject* obj, PyObject* name, Ref& found) noexcept;

// The text of the ZeroDivisionError of a true division by a float zero:
// "float division by zero" up to 3.13; from 3.14 on, every division by zero
// of a builtin number says "division by zero".
const char* float_division_by_zero_text() noexcept;

// Sets the ValueError of `a, b = unpacked` when `unpacked` yields more than
// `expected` items: from 3.14 on, an exact list, tuple or dict longer than
// that also tells its length ("(expected 2, got 3)").
void too_many_values_to_unpack(PyObject* unpacked, int expected) noexcept;

// Sets the TypeError of a call that is given the keyword `keyword` twice,
// once from a ** mapping: "<callable_text> got multiple values for keyword
// argument 'k'". When the callable's text cannot be made, that error is
// raised instead up to 3.14; from 3.15 on it is dropped and the callable is
// called "function".
void keyword_given_twice(PyObject* callable, PyObject* keyword) noexcept;

}  // namespace velmora
