// What a fast routine that must run no code of a caller's needs around it
// when its call is long enough to meet a check for signals: the handlers all
// the interpreter's own, and the cyclic collector paused (a collection could
// run a caller's finalizers).
#pragma once

#include <Python.h>

namespace velmora {

// Whether a signal arriving now would run only handlers of the interpreter's
// own: none of a caller's is installed for any signal (each is SIG_DFL,
// SIG_IGN, or the builtin Ctrl-C handler that raises KeyboardInterrupt).
// Runs no code of a caller's: the _signal module is taken from sys.modules,
// where the interpreter put it at start-up. False when anything fails.
bool only_builtin_signal_handlers() noexcept;

// Values whose hashing, comparison, truth, formatting, conversion to float
// and freeing run no code of a caller's: exact str, int, float, bool, None.
inline bool plain_scalar(PyObject* obj) noexcept {
    return PyUnicode_CheckExact(obj) || PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) || PyBool_Check(obj) ||
           obj == Py_None;
}

// An exact dict in which looking up an exact str runs no code of a caller's:
// every stored key is a plain scalar (a key of a caller's type whose hash
// collided with the one looked up would have its __eq__ called).
bool plain_keyed(PyObject* obj) noexcept;

// A plain-keyed dict whose values are plain scalars too (a table of MIC
// codes and suffixes, say).
bool plain_table(PyObject* obj) noexcept;

// The cyclic garbage collector paused for a scope, when `pause` is true.
class CollectorPause {
public:
    explicit CollectorPause(bool pause) noexcept : resume_(pause && PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (resume_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool resume_;
};

}  // namespace velmora
