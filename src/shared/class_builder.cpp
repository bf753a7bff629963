// Class creation as a class statement performs it (see class_builder.hpp).
#include "class_builder.hpp"

#include "version_specific.hpp"

namespace velmora {

namespace {

// getattr(obj, name, None) without the None: a null Ref and no error when
// the attribute is missing.
int optional_attribute(PyObject* obj, const char* name, Ref& out) {
    // Returns 1 with the attribute in `out`, 0 when it is missing, and -1 with the Python error
    // still set when the lookup failed otherwise. Only AttributeError is cleared, so another error
    // raised during the lookup reaches the caller.
    out = Ref::steal(PyObject_GetAttrString(obj, name));
    if (out) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}

// Bases after __mro_entries__: a base that is not a type and defines it is
// replaced by the items of the tuple that it returns.
Ref resolve_bases(PyObject* bases) {
    const Py_ssize_t count = PyTuple_GET_SIZE(bases);
    Ref resolved = Ref::steal(PyList_New(0));
    if (!resolved) return {};
    bool changed = false;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* base = PyTuple_GET_ITEM(bases, i);
        Ref method;
        // A type is kept as it stands, with no lookup of __mro_entries__, even if its metaclass
        // would supply one.
        const int found = PyType_Check(base) ? 0 : optional_attribute(base, "__mro_entries__", method);
        if (found < 0) return {};
        if (found == 0) {
            if (PyList_Append(resolved.get(), base) < 0) return {};
            continue;
        }
        // The method receives the whole original tuple, not the list resolved so far.
        Ref entries = Ref::steal(PyObject_CallOneArg(method.get(), bases));
        if (!entries) return {};
        if (!PyTuple_Check(entries.get())) {
            PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
            return {};
        }
        // Splicing at the end keeps the order of the bases. With bases (A, g, B) and g giving (X,
        // Y), the list goes [A], [A, X, Y], [A, X, Y, B]; an empty tuple just drops g.
        const Py_ssize_t end = PyList_GET_SIZE(resolved.get());
        if (PyList_SetSlice(resolved.get(), end, end, entries.get()) < 0) return {};
        changed = true;
    }
    // Handing back the very same tuple matters: finish() compares the two by identity to decide
    // whether to record __orig_bases__.
    if (!changed) return Ref::borrow(bases);
    return Ref::steal(PyList_AsTuple(resolved.get()));
}

// The most derived metaclass among the bases' types, as type.__new__ finds it.
Ref derive_metaclass(PyObject* bases) {
    const Py_ssize_t count = PyTuple_GET_SIZE(bases);
    if (count == 0) return Ref::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    // The running winner is replaced only by a subtype of itself. For metaclasses type, M and
    // type, where M derives from type, it starts as type, becomes M at the second base and stays M
    // at the third.
    PyTypeObject* winner = Py_TYPE(PyTuple_GET_ITEM(bases, 0));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, candidate)) continue;
        if (PyType_IsSubtype(candidate, winner)) {
            winner = candidate;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
                        "subclass of the metaclasses of all its bases");
        return {};
    }
    return Ref::borrow(reinterpret_cast<PyObject*>(winner));
}

Ref prepare_namespace(PyObject* metaclass, PyObject* name, PyObject* bases) {
    Ref prepare;
    const int found = optional_attribute(metaclass, "__prepare__", prepare);
    if (found < 0) return {};
    if (found == 0) return Ref::steal(PyDict_New());
    PyObject* args[] = {name, bases};
    // A failed call leaves `ns` null with its error set; the mapping check is then skipped and the
    // null is returned below.
    Ref ns = Ref::steal(PyObject_Vectorcall(prepare.get(), args, 2, nullptr));
    if (ns && !PyMapping_Check(ns.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s",
                     reinterpret_cast<PyTypeObject*>(metaclass)->tp_name, Py_TYPE(ns.get())->tp_name);
        return {};
    }
    return ns;
}

// The sorted tuple of names the compiler stores as __static_attributes__.
Ref sorted_names(std::initializer_list<const char*> names) {
    // Repeated names are kept, so {"y", "x", "y"} would give ("x", "y", "y"); list each name once.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return {};
    for (const char* name : names) {
        Ref item = Ref::steal(PyUnicode_InternFromString(name));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    if (PyList_Sort(list.get()) < 0) return {};
    return Ref::steal(PyList_AsTuple(list.get()));
}

}  // namespace

ClassStatement::ClassStatement(PyObject* module, const char* name, PyObject* bases,
                               std::initializer_list<const char*> self_attributes) noexcept {
    name_ = Ref::steal(PyUnicode_InternFromString(name));
    if (!name_) return;
    if constexpr (class_bodies_record_their_origin) {
        static_attributes_ = sorted_names(self_attributes);
        if (!static_attributes_) return;
    }
    original_bases_ = Ref::borrow(bases);
    bases_ = resolve_bases(bases);
    if (!bases_) return;
    metaclass_ = derive_metaclass(bases_.get());
    if (!metaclass_) return;
    Ref ns = prepare_namespace(metaclass_.get(), name_.get(), bases_.get());
    if (!ns) return;
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return;
    // ok() reads namespace_, so it is set only once the name, bases and metaclass are in place;
    // each earlier return leaves it null with the Python error set. add() writes through it, which
    // is why it must be set before the first add() below.
    namespace_ = std::move(ns);
    if (add("__module__", module_name.get()) < 0 || add("__qualname__", name_.get()) < 0) {
        // Dropping the namespace turns ok() false, so a half-filled class body is not taken for a
        // usable one.
        namespace_.reset();
        return;
    }
    if constexpr (class_bodies_record_their_origin) {
        Ref first_line = Ref::steal(PyLong_FromLong(1));
        if (!first_line || add("__firstlineno__", first_line.get()) < 0) namespace_.reset();
    }
}

// Goes through the mapping protocol rather than the dict API, because __prepare__ may return a
// mapping that is not a dict. Needs ok() to be true.
int ClassStatement::add(const char* member, PyObject* value) noexcept {
    Ref key = Ref::steal(PyUnicode_InternFromString(member));
    if (!key) return -1;
    return PyObject_SetItem(namespace_.get(), key.get(), value);
}

// The entries written here belong after the members, so call this once the last add() is done. A
// failed entry returns null before the metaclass is called.
Ref ClassStatement::finish() noexcept {
    if constexpr (class_bodies_record_their_origin) {
        if (add("__static_attributes__", static_attributes_.get()) < 0) return {};
    }
    if (original_bases_.get() != bases_.get()) {
        if (add("__orig_bases__", original_bases_.get()) < 0) return {};
    }
    PyObject* args[] = {name_.get(), bases_.get(), namespace_.get()};
    return Ref::steal(PyObject_Vectorcall(metaclass_.get(), args, 3, nullptr));
}

Ref single_base(const Namespaces& ns, const Name& base) noexcept {
    Ref cls = lookup_global(ns, base.get());
    if (!cls) return {};
    return Ref::steal(PyTuple_Pack(1, cls.get()));
}

// Nothing is bound when class creation fails; the result is then -1 with the Python error set.
int ClassStatement::finish_into(PyObject* globals) noexcept {
    Ref cls = finish();
    if (!cls) return -1;
    return PyDict_SetItem(globals, name_.get(), cls.get());
}

}  // namespace velmora
