// What differs between the CPython versions the package builds for. Every
// `PY_VERSION_HEX` test of the package lives in version_specific.cpp, so a
// new interpreter version means reading this one unit.
#pragma once

#include "ref.hpp"

namespace velmora {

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

}  // namespace velmora
