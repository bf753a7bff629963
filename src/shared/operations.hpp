// Python-level operations as the interpreter performs them for Python code,
// with the fast paths CPython itself takes for exact builtin types (where no
// user code can run, so nothing observable changes).
#pragma once

#include "names.hpp"
#include "ref.hpp"

#include <initializer_list>

namespace velmora {

// obj.name
inline Ref get_attribute(PyObject* obj, PyObject* name) noexcept { return Ref::steal(PyObject_GetAttr(obj, name)); }

// obj.name = value, with `name` an interned str. For a class without its own
// __setattr__ the generic store is called directly, as PyObject_SetAttr
// would after checking the name again; the class is looked at anew for each
// store, since a descriptor's __set__ may have changed it.
inline int set_attribute(PyObject* obj, PyObject* name, PyObject* value) noexcept {
    if (Py_TYPE(obj)->tp_setattro == PyObject_GenericSetAttr) return PyObject_GenericSetAttr(obj, name, value);
    return PyObject_SetAttr(obj, name, value);
}

// obj.name, read now and called later: Python reads a method before it
// evaluates the call's arguments. The bound method is called with a free
// slot in front of the arguments, so it passes its self on without copying.
class Method {
public:
    Method(PyObject* obj, PyObject* name) noexcept;
    [[nodiscard]] bool ok() const noexcept { return static_cast<bool>(callable_); }
    // Whether this is `function` bound to obj, as found on obj's type.
    [[nodiscard]] bool is_bound(PyObject* function) const noexcept;
    // Calls it; the attribute was read when the Method was made.
    Ref operator()(std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr) const noexcept;

private:
    Ref callable_;
    PyObject* obj_;  // borrowed: the caller holds it while the Method lives
};

// How the interpreter names a callable in the errors of a call: its
// "module.qualname()", "qualname()" when the module is None, missing or
// builtins, str(callable) when it has no __qualname__. Null on an error.
Ref callable_text(PyObject* callable) noexcept;

// container[key]; an exact dict is read directly, raising KeyError(key) as
// dict.__getitem__ does.
Ref subscript(PyObject* container, PyObject* key) noexcept;

// callable(*args), or callable(*args, **dict(zip(kwnames, values))) where
// `kwnames` is a tuple of the keyword names matching the last values.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr) noexcept;

// obj.<method>(args...) with the arguments already evaluated: the lookup
// and the call happen together, and a method found on the type is called
// without a bound-method object. At most eight arguments.
Ref call_method(PyObject* obj, const Name& method, std::initializer_list<PyObject*> args,
                PyObject* kwnames = nullptr) noexcept;

// `first, second = pair`, as a for statement unpacks a target pair: any
// iterable of exactly two items, with Python's errors otherwise.
int unpack_pair(PyObject* pair, Ref& first, Ref& second) noexcept;

// Python's truth test: 1, 0, or -1 with an exception set.
inline int truth(PyObject* obj) noexcept {
    if (obj == Py_True) return 1;
    if (obj == Py_False || obj == Py_None) return 0;
    if (PyUnicode_CheckExact(obj)) return PyUnicode_GET_LENGTH(obj) != 0;
    return PyObject_IsTrue(obj);
}

// `left == right` followed by the truth test of the result (no identity
// shortcut: NaN is not equal to itself, __eq__ always runs). Two str whose
// types keep str's own comparison (exact str, a StrEnum member) are compared
// by their text directly: that is all str's __eq__ does, and no code of a
// caller's can run.
int equals(PyObject* left, PyObject* right) noexcept;

// cls.name where cls is a class, read as PyObject_GetAttr reads it, and kept
// as the interpreter's specialiser keeps such a read: for one class at a time,
// while neither the class (nor a class it derives from) nor its metaclass has
// changed since, which their version tags tell. Kept only when the metaclass
// uses type's own lookup and has no attribute of that name, and the class's
// attribute is no descriptor: the read then runs no code and gives that
// attribute itself. The object kept is held for the life of the process.
class ClassAttribute {
public:
    explicit ClassAttribute(const Name& name) noexcept : name_(name) {}
    Ref get(PyObject* cls) noexcept;

private:
    const Name& name_;
    PyObject* cls_ = nullptr;    // owned (never released: a static lives past the interpreter)
    PyObject* value_ = nullptr;  // owned, likewise
    unsigned int version_ = 0;
    unsigned int meta_version_ = 0;
};

// cls(), as the interpreter calls a class: for a class made by a class
// statement, with object's __new__, a metaclass that keeps type's __call__,
// and an __init__ that is a function (called as slot_tp_init calls it: with
// the new object, its result checked to be None), object.__new__ and that
// __init__ are called directly, without type.__call__'s generic road. Any
// other callable is called as it is. New reference, or null.
Ref call_without_arguments(PyObject* cls) noexcept;

// format(value, ""), as a replacement field without format specification.
Ref format_plain(PyObject* value) noexcept;

// raise exc_class(message): the class is called with the one argument and
// the result raised as a raise statement raises it (a class it returns is
// instantiated without arguments). As a raise statement does, the exception being
// handled (sys.exception()) becomes the new one's __context__, with a
// context cycle cut as the interpreter cuts it. Returns null for convenience.
std::nullptr_t raise_new(PyObject* exc_class, PyObject* message) noexcept;

// `except NAME:` around a step that has just failed, as the interpreter runs
// it. Made while that step's exception is pending: the exception is taken and
// becomes the handled one (what sys.exception() gives, and the __context__
// of anything raised meanwhile) until the clause is left, when the handled
// exception from before is restored.
class ExceptClause {
public:
    ExceptClause() noexcept;
    ~ExceptClause();
    ExceptClause(const ExceptClause&) = delete;
    ExceptClause& operator=(const ExceptClause&) = delete;

    // Looks NAME up as a global at this moment and matches the caught
    // exception against the class or tuple of classes bound to it: 1 when
    // it matches (the body of the clause runs), 0 when it does not (the
    // caught exception is raised again), -1 with the lookup's or the
    // "catching classes ..." error set.
    int matches(const Namespaces& ns, PyObject* name) noexcept;
    [[nodiscard]] PyObject* caught() const noexcept { return caught_.get(); }

private:
    Ref caught_;
    Ref previous_;
};

// A point in a loop over input of the caller's size where pending signals are
// handled (Ctrl-C raising KeyboardInterrupt), once every `every` steps: often
// enough that a signal arrives within milliseconds, rarely enough that the
// check costs nothing measurable. step() returns 0, or -1 with the signal
// handler's exception set.
class SignalPoint {
public:
    explicit SignalPoint(unsigned every) noexcept : every_(every), left_(every) {}
    int step() noexcept {
        if (--left_ != 0) return 0;
        left_ = every_;
        return PyErr_CheckSignals();
    }

private:
    unsigned every_;
    unsigned left_;
};

// A tuple of interned str, for keyword names of vectorcalls; null on failure.
Ref keyword_names(std::initializer_list<const char*> names) noexcept;

}  // namespace velmora
