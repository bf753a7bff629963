/*
 * Tells whether a stretch of code can run without reaching signal handlers or objects of a
 * caller's. The signal check asks the interpreter for the handler of each valid signal, through
 * references fetched once and kept in statics. The two dict checks share one walk that tests the
 * keys, and on request the values, with plain_scalar(). A failure in the signal check is cleared
 * and reported as false, so it leaves no Python error behind.
 */
#include "fast_path_guards.hpp"

#include "names.hpp"
#include "operations.hpp"
#include "ref.hpp"

namespace velmora {

namespace {
Name signal_module("_signal");
Name getsignal_name("getsignal");
Name default_int_handler_name("default_int_handler");
Name valid_signals_name("valid_signals");
}  // namespace

bool only_builtin_signal_handlers() noexcept {
    // From the _signal module, which the interpreter imports at start-up;
    // owned for the life of the process.
    static PyObject* getsignal = nullptr;
    static PyObject* default_handler = nullptr;
    static PyObject* signal_numbers = nullptr;
    // signal_numbers is set last, so non-null means all three statics are ready. A failed set-up
    // leaves them null and is tried again on the next call.
    if (signal_numbers == nullptr) {
        Ref module = Ref::steal(PyImport_GetModule(signal_module.get()));
        Ref reader = module ? get_attribute(module.get(), getsignal_name.get()) : Ref();
        Ref handler = reader ? get_attribute(module.get(), default_int_handler_name.get()) : Ref();
        Ref valid_signals = handler ? get_attribute(module.get(), valid_signals_name.get()) : Ref();
        Ref valid = valid_signals ? call(valid_signals.get(), {}) : Ref();
        Ref numbers = valid ? Ref::steal(PySequence_Tuple(valid.get())) : Ref();
        if (!numbers) {
            PyErr_Clear();
            return false;
        }
        getsignal = reader.release();
        default_handler = handler.release();
        signal_numbers = numbers.release();
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(signal_numbers); ++i) {
        Ref handler = call(getsignal, {PyTuple_GET_ITEM(signal_numbers, i)});
        if (!handler) {
            PyErr_Clear();
            return false;
        }
        PyObject* found = handler.get();
        // _signal gives SIG_DFL and SIG_IGN as ints, and None for a handler that was not installed
        // from Python.
        if (found != Py_None && !PyLong_Check(found) && found != default_handler) return false;
    }
    return true;
}

namespace {
// Whether `obj` is an exact dict whose keys, and its values too when `values`, are plain scalars.
bool plain_dict(PyObject* obj, bool values) noexcept {
    if (!PyDict_CheckExact(obj)) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // The walk stops at the first entry that fails; an empty dict passes.
    while (PyDict_Next(obj, &position, &key, &value)) {
        if (!plain_scalar(key) || (values && !plain_scalar(value))) return false;
    }
    return true;
}
}  // namespace

bool plain_keyed(PyObject* obj) noexcept { return plain_dict(obj, false); }

bool plain_table(PyObject* obj) noexcept { return plain_dict(obj, true); }

}  // namespace velmora
