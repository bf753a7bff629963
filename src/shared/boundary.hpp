// The noexcept boundary between C++ and the interpreter.
//
// Errors inside the package are Python exceptions signalled by a null result,
// the way the C API does it. The only C++ exceptions that can arise come from
// the standard library (std::bad_alloc and friends); every entry point the
// interpreter calls wraps its body in guard() so that none unwinds into C.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

namespace velmora {

inline void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception in velmora");
    }
}

// Runs body() and turns any escaping C++ exception into a Python error,
// returning `failed` in that case.
template <class Result, class Body>
Result guard(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return failed;
    }
}

}  // namespace velmora
