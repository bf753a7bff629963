// Python-level operations (see operations.hpp).
#include "operations.hpp"

#include "version_specific.hpp"

namespace velmora {

namespace {
// Each of these links itself into the list of names when static objects are constructed, but get()
// is null until intern_names has run.
Name qualname_key("__qualname__");
Name module_key("__module__");
Name builtins_module_name("builtins");
Name init_key("__init__");
}  // namespace

// A failed read leaves callable_ null and the exception pending. Check ok() before calling, since
// operator() passes callable_ on unchecked.
Method::Method(PyObject* obj, PyObject* name) noexcept : callable_(Ref::steal(PyObject_GetAttr(obj, name))), obj_(obj) {}

bool Method::is_bound(PyObject* function) const noexcept {
    // Both comparisons are by identity. An attribute stored on the instance, a static method or a
    // failed read gives false, so the caller must then make the ordinary call.
    return callable_ && PyMethod_Check(callable_.get()) && PyMethod_GET_FUNCTION(callable_.get()) == function &&
           PyMethod_GET_SELF(callable_.get()) == obj_;
}

Ref Method::operator()(std::initializer_list<PyObject*> args, PyObject* kwnames) const noexcept {
    constexpr std::size_t max_args = 8;
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (args.size() > max_args) {
        PyErr_SetString(PyExc_SystemError, "too many arguments for a method call");
        return {};
    }
    // One free slot in front lets a bound method prepend its self in place,
    // so calling it makes no new argument array.
    PyObject* stack[max_args + 1];
    std::size_t count = 0;
    for (PyObject* arg : args) stack[1 + count++] = arg;
    // The values in args are the positional ones followed by the keyword ones. With three values
    // and one name in kwnames, count is 3, nkw is 1 and npos is 2. The offset flag tells the
    // callee that it may overwrite stack[0] during the call.
    const std::size_t npos = static_cast<std::size_t>(static_cast<Py_ssize_t>(count) - nkw);
    return Ref::steal(PyObject_Vectorcall(callable_.get(), stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

Ref subscript(PyObject* container, PyObject* key) noexcept {
    // The exact check keeps dict subclasses out, because they may define __missing__ or their own
    // __getitem__; they take the generic path at the end.
    if (PyDict_CheckExact(container)) {
        PyObject* value = PyDict_GetItemWithError(container, key);
        if (value != nullptr) return Ref::borrow(value);
        if (PyErr_Occurred()) return {};
        // KeyError(key), with a tuple key kept whole as dict does it.
        Ref args = Ref::steal(PyTuple_Pack(1, key));
        if (args) PyErr_SetObject(PyExc_KeyError, args.get());
        return {};
    }
    return Ref::steal(PyObject_GetItem(container, key));
}

Ref call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwnames) noexcept {
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    const Py_ssize_t npos = static_cast<Py_ssize_t>(args.size()) - nkw;
    // The offset flag is not passed: the values lie in the initializer_list's own array, which has
    // no free slot in front for the callee to write to.
    return Ref::steal(PyObject_Vectorcall(callable, args.begin(), static_cast<size_t>(npos), kwnames));
}

Ref call_method(PyObject* obj, const Name& method, std::initializer_list<PyObject*> args,
                PyObject* kwnames) noexcept {
    constexpr std::size_t max_args = 8;
    if (args.size() > max_args) {
        PyErr_SetString(PyExc_SystemError, "too many arguments for a method call");
        return {};
    }
    // Slot 0 is the free one, slot 1 holds obj and up to eight arguments follow, hence two more
    // than max_args.
    PyObject* stack[max_args + 2];
    stack[1] = obj;
    std::size_t count = 1;
    for (PyObject* arg : args) stack[1 + count++] = arg;
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    // obj counts as positional. Two arguments of which one is a keyword value give count 3, nkw 1
    // and npos 2: obj and the first argument.
    const std::size_t npos = static_cast<std::size_t>(static_cast<Py_ssize_t>(count) - nkw);
    return Ref::steal(
        PyObject_VectorcallMethod(method.get(), stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

int unpack_pair(PyObject* pair, Ref& first, Ref& second) noexcept {
    // Only an exact tuple or list of length two is read directly. One of another length goes
    // through the iterator below, which produces the matching ValueError.
    if ((PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) ||
        (PyList_CheckExact(pair) && PyList_GET_SIZE(pair) == 2)) {
        PyObject* const* items = PyTuple_CheckExact(pair) ? &PyTuple_GET_ITEM(pair, 0) : &PyList_GET_ITEM(pair, 0);
        first = Ref::borrow(items[0]);
        second = Ref::borrow(items[1]);
        return 0;
    }
    Ref items = Ref::steal(PyObject_GetIter(pair));
    if (!items) {
        PyTypeObject* type = Py_TYPE(pair);
        // The message is replaced only if the type really offers no iteration. A TypeError raised
        // inside an object's own __iter__ passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && type->tp_iter == nullptr && !PySequence_Check(pair)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        }
        return -1;
    }
    Ref* const targets[] = {&first, &second};
    // An iterable of one item fails at i == 1 and reports "got 1". By then first has already been
    // assigned, so the outputs mean nothing unless 0 is returned.
    for (int i = 0; i < 2; ++i) {
        *targets[i] = Ref::steal(PyIter_Next(items.get()));
        if (!*targets[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            }
            return -1;
        }
    }
    // A third fetch is the only way to tell an iterator that has ended from one with more items.
    // Null without an exception means exactly two.
    Ref extra = Ref::steal(PyIter_Next(items.get()));
    if (!extra) return PyErr_Occurred() ? -1 : 0;
    too_many_values_to_unpack(pair, 2);
    return -1;
}

Ref callable_text(PyObject* callable) noexcept {
    Ref qualname;
    Ref module;
    // The result is used in three ways: negative is an error, zero means the attribute is missing,
    // positive means it was found. A function f of class C in module m gives "m.C.f()", while len
    // gives "len()".
    const int has_qualname = get_optional_attribute(callable, qualname_key.get(), qualname);
    if (has_qualname < 0) return {};
    if (has_qualname == 0) return Ref::steal(PyObject_Str(callable));
    const int has_module = get_optional_attribute(callable, module_key.get(), module);
    if (has_module < 0) return {};
    if (has_module > 0 && module.get() != Py_None) {
        const int other = PyObject_RichCompareBool(module.get(), builtins_module_name.get(), Py_NE);
        if (other < 0) return {};
        if (other > 0) return Ref::steal(PyUnicode_FromFormat("%S.%S()", module.get(), qualname.get()));
    }
    return Ref::steal(PyUnicode_FromFormat("%S()", qualname.get()));
}

namespace {
// A str whose type compares it as str does: str's own slot, not an __eq__ of a subclass.
bool compares_as_str(PyObject* obj) noexcept {
    return PyUnicode_Check(obj) && Py_TYPE(obj)->tp_richcompare == PyUnicode_Type.tp_richcompare;
}
}  // namespace

int equals(PyObject* left, PyObject* right) noexcept {
    // Two such str compare by their text, whichever side the interpreter would ask first.
    if (compares_as_str(left) && compares_as_str(right)) return PyUnicode_Compare(left, right) == 0;
    Ref result = Ref::steal(PyObject_RichCompare(left, right, Py_EQ));
    if (!result) return -1;
    return truth(result.get());
}

Ref ClassAttribute::get(PyObject* cls) noexcept {
    // A version_ of zero means nothing is kept yet. Changing a type invalidates its tag, so a kept
    // value is used only while both tags are the recorded ones. As cls_ is owned, no other class
    // can turn up at the same address.
    if (cls == cls_ && version_ != 0) {
        auto* type = reinterpret_cast<PyTypeObject*>(cls);
        if (type->tp_version_tag == version_ && Py_TYPE(cls)->tp_version_tag == meta_version_) {
            return Ref::borrow(value_);
        }
    }
    Ref value = Ref::steal(PyObject_GetAttr(cls, name_.get()));
    if (!value || !PyType_Check(cls) || Py_TYPE(cls)->tp_getattro != PyType_Type.tp_getattro) return value;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    PyTypeObject* meta = Py_TYPE(cls);
    // Without a valid tag on both types a later change could not be noticed, so the value is
    // returned but not kept.
    if (!PyUnstable_Type_AssignVersionTag(type) || !PyUnstable_Type_AssignVersionTag(meta)) return value;
    // As type's lookup finds it: nothing on the metaclass, and on the class the object itself.
    if (_PyType_Lookup(meta, name_.get()) != nullptr) return value;
    PyObject* found = _PyType_Lookup(type, name_.get());
    // For a staticmethod, for example, the read gives the wrapped function while the lookup finds
    // the wrapper. Such a result comes from running __get__ and is not kept.
    if (found != value.get() || Py_TYPE(found)->tp_descr_get != nullptr) return value;
    Py_XSETREF(cls_, Py_NewRef(cls));
    Py_XSETREF(value_, Py_NewRef(found));
    version_ = type->tp_version_tag;
    meta_version_ = meta->tp_version_tag;
    return value;
}

Ref call_without_arguments(PyObject* cls) noexcept {
    if (PyType_Check(cls) && Py_TYPE(cls)->tp_call == PyType_Type.tp_call) {
        auto* type = reinterpret_cast<PyTypeObject*>(cls);
        // __init__ as slot_tp_init finds it; a heap type whose __init__ is no slot
        // wrapper has slot_tp_init in its tp_init, which calls it with the object.
        PyObject* init = (type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 && type->tp_new == PyBaseObject_Type.tp_new
                             ? _PyType_Lookup(type, init_key.get())
                             : nullptr;
        // The method-descriptor flag promises that calling init with the object as first argument
        // equals calling it bound. An inherited slot wrapper, such as object's own __init__, or
        // another kind of callable takes the generic call.
        if (init != nullptr && !PyObject_TypeCheck(init, &PyWrapperDescr_Type) &&
            PyType_HasFeature(Py_TYPE(init), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
            Ref held_init = Ref::borrow(init);  // the lookup's reference is borrowed; __new__ may run code
            Ref no_arguments = Ref::steal(PyTuple_New(0));
            if (!no_arguments) return {};
            Ref made = Ref::steal(type->tp_new(type, no_arguments.get(), nullptr));
            // As in type's own call, __init__ is run only on an instance of the class. A null
            // result leaves here too, with its exception pending.
            if (!made || !PyObject_TypeCheck(made.get(), type)) return made;
            PyObject* self = made.get();
            Ref result = Ref::steal(PyObject_Vectorcall(held_init.get(), &self, 1, nullptr));
            if (!result) return {};
            if (result.get() != Py_None) {
                PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'",
                             Py_TYPE(result.get())->tp_name);
                return {};
            }
            return made;
        }
    }
    return Ref::steal(PyObject_CallNoArgs(cls));
}

Ref format_plain(PyObject* value) noexcept {
    // An exact str formats to itself under an empty specification. A subclass may override
    // __format__, so it goes through PyObject_Format.
    if (PyUnicode_CheckExact(value)) return Ref::borrow(value);
    Ref empty = Ref::steal(PyUnicode_FromStringAndSize(nullptr, 0));
    if (!empty) return {};
    return Ref::steal(PyObject_Format(value, empty.get()));
}

std::nullptr_t raise_new(PyObject* exc_class, PyObject* message) noexcept {
    // exc_class may be any callable, so its result is checked below before it is raised. If the
    // call itself fails, its own exception stays pending instead.
    Ref exc = Ref::steal(PyObject_CallOneArg(exc_class, message));
    if (!exc) return nullptr;
    if (PyExceptionClass_Check(exc.get())) {
        // `raise cls` makes the instance itself, without arguments.
        Ref instance = Ref::steal(PyObject_CallNoArgs(exc.get()));
        if (!instance) return nullptr;
        if (!PyExceptionInstance_Check(instance.get())) {
            PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %R",
                         exc.get(), Py_TYPE(instance.get()));
            return nullptr;
        }
        exc = std::move(instance);
    }
    // PyErr_SetObject chains the handled exception as the interpreter's
    // raise does; PyErr_SetRaisedException would not.
    if (PyExceptionInstance_Check(exc.get())) {
        // The type comes from the instance and not from exc_class, since the call may have
        // returned an exception of another class.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    return nullptr;
}

ExceptClause::ExceptClause() noexcept
    : caught_(Ref::steal(PyErr_GetRaisedException())), previous_(Ref::steal(PyErr_GetHandledException())) {
    // previous_ has to be read before this line replaces the handled exception. The pending one
    // was cleared when it was taken, so the clause's body can call into Python.
    PyErr_SetHandledException(caught_.get());
}

// Only the handled exception is put back; one that is pending when the clause is left stays
// pending. A null previous_ means that none was being handled.
ExceptClause::~ExceptClause() { PyErr_SetHandledException(previous_.get()); }

int ExceptClause::matches(const Namespaces& ns, PyObject* name) noexcept {
    // The caught exception is already the handled one, so a NameError from this lookup gets it as
    // its __context__.
    Ref handled = lookup_global(ns, name);
    if (!handled) return -1;
    // The interpreter's check before matching: every class named must derive
    // from BaseException. Matching itself runs no user code.
    bool valid = true;
    if (PyTuple_Check(handled.get())) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(handled.get()); ++i) {
            // Every entry is checked, even after one that would match: for a caught ValueError,
            // the tuple (ValueError, 3) still ends in the TypeError.
            if (!PyExceptionClass_Check(PyTuple_GET_ITEM(handled.get(), i))) valid = false;
        }
    } else {
        valid = PyExceptionClass_Check(handled.get());
    }
    if (!valid) {
        PyErr_SetString(PyExc_TypeError, "catching classes that do not inherit from BaseException is not allowed");
        return -1;
    }
    const int matched = PyErr_GivenExceptionMatches(caught_.get(), handled.get());
    if (!matched) {
        // Raised again as it was, without a new context.
        PyErr_SetRaisedException(caught_.release());
    }
    return matched;
}

Ref keyword_names(std::initializer_list<const char*> names) noexcept {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!tuple) return {};
    Py_ssize_t i = 0;
    for (const char* name : names) {
        PyObject* item = PyUnicode_InternFromString(name);
        if (item == nullptr) return {};
        // The tuple takes over the reference to item. If a later name fails, dropping the tuple
        // releases those already stored; its unfilled slots are null, which its deallocation
        // accepts.
        PyTuple_SET_ITEM(tuple.get(), i++, item);
    }
    return tuple;
}

}  // namespace velmora
