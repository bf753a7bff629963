// The native function type (see function.hpp).
#include "function.hpp"

#include "boundary.hpp"
#include "version_specific.hpp"

#include <structmember.h>

namespace velmora {

namespace {

// One callable object: a pointer to its static spec and the attributes a Python function shows.
// Assigning to those attributes from Python changes only these fields; the body and the parameter
// count that drive a call come from the spec and stay as they are. An owned field added here also
// needs a line in function_traverse, function_clear and make_function.
struct NativeFunction {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FunctionSpec* spec;  // static storage
    // Includes the name of the keyword-collecting parameter, last, when the spec has one.
    PyObject* parameter_names;  // owned: tuple of interned str, parameters in order
    PyObject* name;             // owned: __name__
    PyObject* qualname;         // owned: __qualname__
    PyObject* module;           // owned: __module__
    PyObject* doc;              // owned: __doc__
    // Null also after the annotations are deleted, set to None, or dropped because a new
    // __annotate__ was set; get_annotations then fills it again.
    PyObject* annotations;      // owned: __annotations__, or null until read
    PyObject* annotate;         // owned: __annotate__ (3.14 on), None or a callable
    PyObject* code;             // owned: __code__
    PyObject* dict;             // owned: __dict__, made on demand
    PyObject* globals;          // owned: __globals__, the module's namespace
    PyObject* builtins;         // owned: __builtins__, the builtins' namespace
    PyObject* type_params;      // owned: __type_params__
    PyObject* weakrefs;         // weak reference list
};

NativeFunction* as_function(PyObject* self) { return reinterpret_cast<NativeFunction*>(self); }

// With has_kwargs the last parameter receives the dict of extra keywords and cannot be filled by
// position, so it is left out: parameters (a, b, kw) count as 2.
Py_ssize_t positional_count(const FunctionSpec& spec) {
    return static_cast<Py_ssize_t>(spec.parameters.size()) - (spec.has_kwargs ? 1 : 0);
}

// --- argument binding, with the TypeError texts CPython gives a Python function

void too_many_positional(NativeFunction* fn, Py_ssize_t given) {
    // For one parameter and two arguments the text reads "f() takes 1 positional argument but 2
    // were given": the plural follows the expected count, the verb the given one.
    const Py_ssize_t expected = positional_count(*fn->spec);
    PyErr_Format(PyExc_TypeError, "%U() takes %zd positional argument%s but %zd %s given", fn->qualname, expected,
                 expected == 1 ? "" : "s", given, given == 1 ? "was" : "were");
}

// Sets the TypeError that names each unfilled slot. The caller must have found at least one null
// slot: with none, the lookup of the last name below would index before the list. If building the
// text fails, that error is left set instead.
void missing_arguments(NativeFunction* fn, PyObject* const* slots) {
    const Py_ssize_t count = positional_count(*fn->spec);
    Ref missing = Ref::steal(PyList_New(0));
    if (!missing) return;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (slots[i] != nullptr) continue;
        Ref quoted = Ref::steal(PyObject_Repr(PyTuple_GET_ITEM(fn->parameter_names, i)));
        if (!quoted || PyList_Append(missing.get(), quoted.get()) < 0) return;
    }
    const Py_ssize_t n = PyList_GET_SIZE(missing.get());
    Ref names;
    if (n == 1) {
        names = Ref::borrow(PyList_GET_ITEM(missing.get(), 0));
    } else {
        // 'a' and 'b'; 'a', 'b', and 'c'
        Ref last = Ref::borrow(PyList_GET_ITEM(missing.get(), n - 1));
        // The last name is taken out before the join so that it can follow "and". For a, b and c
        // the head becomes "'a', 'b'" and the result "'a', 'b', and 'c'"; for two names the head
        // is just "'a'" and no comma is added.
        if (PyList_SetSlice(missing.get(), n - 1, n, nullptr) < 0) return;
        Ref separator = Ref::steal(PyUnicode_FromString(", "));
        if (!separator) return;
        Ref head = Ref::steal(PyUnicode_Join(separator.get(), missing.get()));
        if (!head) return;
        names = Ref::steal(PyUnicode_FromFormat(n == 2 ? "%U and %U" : "%U, and %U", head.get(), last.get()));
        if (!names) return;
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U", fn->qualname, n,
                 n == 1 ? "" : "s", names.get());
}

// Index of the parameter named `key`, or -1. Identity first: the caller's
// keyword names are usually the same interned strings.
Py_ssize_t find_parameter(NativeFunction* fn, PyObject* key, Py_ssize_t count, int* error) {
    // The result -1 means either no match or a failed comparison; only the latter sets *error, so
    // the caller must test that first. The caller passes a count without the keyword-collecting
    // parameter, so a keyword spelled like that parameter does not match it.
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyTuple_GET_ITEM(fn->parameter_names, i) == key) return i;
    }
    // Equal strings need not be the same object, for example when a keyword name was built at run
    // time, so a miss by identity is followed by a comparison by value.
    for (Py_ssize_t i = 0; i < count; ++i) {
        const int equal = PyObject_RichCompareBool(PyTuple_GET_ITEM(fn->parameter_names, i), key, Py_EQ);
        if (equal < 0) {
            *error = 1;
            return -1;
        }
        if (equal) return i;
    }
    return -1;
}

// The general path: positional and keyword arguments bound to the parameter
// slots in the order CPython checks them.
PyObject* bind_and_call(NativeFunction* fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const FunctionSpec& spec = *fn->spec;
    const Py_ssize_t count = positional_count(spec);
    // A null slot means not yet filled, which both the duplicate check and the missing check rely
    // on. make_function refuses specs with more than max_parameters parameters, so the array is
    // large enough.
    PyObject* slots[max_parameters + 1] = {};

    Ref kwargs;
    if (spec.has_kwargs) {
        kwargs = Ref::steal(PyDict_New());
        if (!kwargs) return nullptr;
    }
    // Surplus positional arguments are skipped here and reported only after the keywords. A call
    // f(1, 2, a=3) on f(a) therefore fails with multiple values for 'a', not with too many
    // positional arguments.
    for (Py_ssize_t i = 0; i < nargs && i < count; ++i) slots[i] = args[i];

    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        // In a vectorcall the keyword values follow the positional ones in the same array, in the
        // order of kwnames.
        PyObject* value = args[nargs + k];
        int error = 0;
        const Py_ssize_t index = find_parameter(fn, key, count, &error);
        if (error) return nullptr;
        if (index < 0) {
            if (!spec.has_kwargs) {
                Ref keyword_parameters = Ref::steal(PyTuple_GetSlice(fn->parameter_names, 0, count));
                if (!keyword_parameters) return nullptr;
                unexpected_keyword(fn->qualname, key, keyword_parameters.get());
                return nullptr;
            }
            // For f(a, **kw), the call f(a=1, kw=2) ends up here for kw and gives the body {'kw':
            // 2}.
            if (PyDict_SetItem(kwargs.get(), key, value) < 0) return nullptr;
            continue;
        }
        // The slot was filled by position or by an earlier keyword.
        if (slots[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", fn->qualname, key);
            return nullptr;
        }
        slots[index] = value;
    }
    if (nargs > count) {
        too_many_positional(fn, nargs);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        // The first empty slot is enough to fail; missing_arguments then goes over all of them to
        // name each one.
        if (slots[i] == nullptr) {
            missing_arguments(fn, slots);
            return nullptr;
        }
    }
    // The dict takes the last parameter's slot: with (a, b, kw), a and b are in slots 0 and 1 and
    // the dict in slot 2. The slots own nothing; `kwargs` keeps the dict alive until the body has
    // returned.
    if (spec.has_kwargs) slots[count] = kwargs.get();
    return spec.body(slots);
}

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    NativeFunction* fn = as_function(callable);
    // The count may carry a flag bit in nargsf, which this macro strips.
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const FunctionSpec& spec = *fn->spec;
    // The common case, every argument by position, goes straight to the body.
    if (kwnames == nullptr && !spec.has_kwargs && nargs == static_cast<Py_ssize_t>(spec.parameters.size())) {
        // The body reads the caller's argument array directly, with no copy and no slots. It also
        // runs outside guard() here, so a body must not let a C++ exception escape. Calls with a
        // wrong count do not get this far and take the path below, which raises the error.
        return spec.body(args);
    }
    return guard<PyObject*>(nullptr, [&] { return bind_and_call(fn, args, nargs, kwnames); });
}

// --- object protocol

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    NativeFunction* fn = as_function(self);
    Py_VISIT(Py_TYPE(self));
    // Py_VISIT skips null, so annotations and dict may be unset. spec and weakrefs are left out
    // because neither is a reference this object owns.
    Py_VISIT(fn->parameter_names);
    Py_VISIT(fn->name);
    Py_VISIT(fn->qualname);
    Py_VISIT(fn->module);
    Py_VISIT(fn->doc);
    Py_VISIT(fn->annotations);
    Py_VISIT(fn->annotate);
    Py_VISIT(fn->code);
    Py_VISIT(fn->dict);
    Py_VISIT(fn->globals);
    Py_VISIT(fn->builtins);
    Py_VISIT(fn->type_params);
    return 0;
}

// Run by the cyclic collector to break cycles and by function_dealloc to drop what is left.
// Py_CLEAR nulls a field before releasing its object, so a second run finds nothing to release and
// code run by the release does not see a dangling pointer.
int function_clear(PyObject* self) {
    NativeFunction* fn = as_function(self);
    Py_CLEAR(fn->parameter_names);
    Py_CLEAR(fn->name);
    Py_CLEAR(fn->qualname);
    Py_CLEAR(fn->module);
    Py_CLEAR(fn->doc);
    Py_CLEAR(fn->annotations);
    Py_CLEAR(fn->annotate);
    Py_CLEAR(fn->code);
    Py_CLEAR(fn->dict);
    Py_CLEAR(fn->globals);
    Py_CLEAR(fn->builtins);
    Py_CLEAR(fn->type_params);
    return 0;
}

// The order matters. Untracking comes first so that a collection cannot traverse a half-cleared
// object; weak references are cleared while the fields are still intact, since their callbacks may
// run Python code; the memory goes last. The type is static, so no reference to it is dropped.
void function_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    function_clear(self);
    PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Looked up on a class, the function arrives with a null obj and is returned unbound. Looked up on
// an instance, it is wrapped in a bound method, which puts the instance in front of the arguments.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// __name__ and __qualname__ accept only str, as for a Python function.
int set_text_attribute(PyObject** field, PyObject* value, const char* what) {
    // A null value is how a `del` arrives, so deletion is refused along with non-str values and
    // the getters keep an object to return.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    // Py_SETREF stores the new value before it releases the old one, so code run by the release
    // sees a valid field.
    Py_SETREF(*field, Py_NewRef(value));
    return 0;
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_function(self)->name); }
int set_name(PyObject* self, PyObject* value, void*) {
    return set_text_attribute(&as_function(self)->name, value, "__name__");
}
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_function(self)->qualname); }
int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text_attribute(&as_function(self)->qualname, value, "__qualname__");
}

// From 3.14 on, annotations not yet read are made by a callable __annotate__
// (called with 1, VALUE), as for a Python function.
PyObject* get_annotations(PyObject* self, void*) {
    NativeFunction* fn = as_function(self);
    if (fn->annotations == nullptr && functions_have_annotate && PyCallable_Check(fn->annotate)) {
        Ref format = Ref::steal(PyLong_FromLong(1));
        if (!format) return nullptr;
        Ref made = Ref::steal(PyObject_CallOneArg(fn->annotate, format.get()));
        if (!made) return nullptr;
        if (!PyDict_Check(made.get())) {
            annotate_returned_non_dict(made.get());
            return nullptr;
        }
        // The X form is needed because the call above runs Python code that may have set the
        // annotations in the meantime. The dict is kept, so __annotate__ is not called again on
        // the next read.
        Py_XSETREF(fn->annotations, made.release());
    }
    // Reached with no annotations when there is no callable __annotate__. The empty dict is
    // stored, not just returned, so that entries a caller adds to it are still there on the next
    // read.
    if (fn->annotations == nullptr) {
        fn->annotations = PyDict_New();
        if (fn->annotations == nullptr) return nullptr;
    }
    return Py_NewRef(fn->annotations);
}
// Deletion arrives as null, and None is folded into it: both leave the field null, to be refilled
// on the next read.
int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_function(self)->annotations, Py_XNewRef(value));
    // Without this reset, a read after a deletion would bring the old annotations back by calling
    // __annotate__.
    if constexpr (functions_have_annotate) Py_SETREF(as_function(self)->annotate, Py_NewRef(Py_None));
    return 0;
}

PyObject* get_annotate(PyObject* self, void*) { return Py_NewRef(as_function(self)->annotate); }
int set_annotate(PyObject* self, PyObject* value, void*) {
    NativeFunction* fn = as_function(self);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ cannot be deleted");
        return -1;
    }
    if (value != Py_None && !PyCallable_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ must be callable or None");
        return -1;
    }
    Py_SETREF(fn->annotate, Py_NewRef(value));
    // A new callable makes the stored annotations stale, so the next read calls it. Setting None
    // keeps them, since nothing could rebuild them.
    if (value != Py_None) Py_CLEAR(fn->annotations);
    return 0;
}

// Shared by the attributes that are None for these functions. No defaults exist, in line with
// bind_and_call, which requires each positional parameter to be given.
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
PyObject* get_code(PyObject* self, void*) { return Py_NewRef(as_function(self)->code); }
PyObject* get_globals(PyObject* self, void*) { return Py_NewRef(as_function(self)->globals); }
PyObject* get_builtins(PyObject* self, void*) { return Py_NewRef(as_function(self)->builtins); }

PyObject* get_type_params(PyObject* self, void*) { return Py_NewRef(as_function(self)->type_params); }
// Deletion arrives as null and is refused like a value that is not a tuple.
int set_type_params(PyObject* self, PyObject* value, void*) {
    if (value == nullptr || !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__type_params__ must be set to a tuple");
        return -1;
    }
    Py_SETREF(as_function(self)->type_params, Py_NewRef(value));
    return 0;
}

// Pickled by reference, as a Python function is: the qualified name, which
// pickle looks up in the module named by __module__. copy and deepcopy take
// a name for the object itself.
PyObject* function_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_function(self)->qualname); }

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Attributes with a null setter are read-only. New entries belong above the conditional one:
// before 3.14 it ends the table, and whatever follows it is ignored.
PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__defaults__", get_none, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__builtins__", get_builtins, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__type_params__", get_type_params, set_type_params, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    // 3.14 on: __annotate__; before, the end of the table.
    functions_have_annotate ? PyGetSetDef{"__annotate__", get_annotate, set_annotate, nullptr, nullptr}
                            : PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The zero flags make both writable, and with any object, unlike __name__. T_OBJECT reads a null
// field as None, so a deleted __doc__ shows as None.
PyMemberDef function_members[] = {
    {"__module__", T_OBJECT, offsetof(NativeFunction, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(NativeFunction, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Not open to subclassing or to creation from Python: there is no base-type flag and no tp_new, so
// instances come from make_function with their fields filled. The method-descriptor flag lets the
// interpreter call obj.f(x) as f(obj, x) without making a bound method, which is valid only while
// function_descr_get binds in that same way.
PyTypeObject function_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.native_function",
    .tp_basicsize = sizeof(NativeFunction),
    .tp_dealloc = function_dealloc,
    .tp_vectorcall_offset = offsetof(NativeFunction, vectorcall),
    .tp_repr = function_repr,
    .tp_call = PyVectorcall_Call,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_setattro = PyObject_GenericSetAttr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR,
    .tp_traverse = function_traverse,
    .tp_clear = function_clear,
    .tp_weaklistoffset = offsetof(NativeFunction, weakrefs),
    .tp_methods = function_methods,
    .tp_members = function_members,
    .tp_getset = function_getset,
    .tp_descr_get = function_descr_get,
    .tp_dictoffset = offsetof(NativeFunction, dict),
};

// Joins both lists in order: {a, b} and {t} give ('a', 'b', 't'). PyTuple_SET_ITEM takes over the
// reference to each item, and a tuple abandoned halfway can be released because its unset items
// are null.
Ref text_tuple(std::span<const char* const> first, std::span<const char* const> second) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(first.size() + second.size())));
    if (!tuple) return {};
    Py_ssize_t i = 0;
    for (auto part : {first, second}) {
        for (const char* text : part) {
            PyObject* item = PyUnicode_InternFromString(text);
            if (item == nullptr) return {};
            PyTuple_SET_ITEM(tuple.get(), i++, item);
        }
    }
    return tuple;
}

// A code object that describes the signature: made from an empty one with
// the argument counts, flags and variable names replaced.
Ref make_code(const FunctionSpec& spec, PyObject* module, PyObject* varnames) {
    Ref filename = Ref::steal(PyObject_GetAttrString(module, "__file__"));
    if (!filename) {
        // A module without __file__ is not an error here; its name stands in for the file name.
        PyErr_Clear();
        filename = Ref::steal(PyModule_GetNameObject(module));
        if (!filename) return {};
    }
    const char* filename_text = PyUnicode_AsUTF8(filename.get());
    if (filename_text == nullptr) return {};
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(filename_text, spec.name, 1)));
    if (!code) return {};
    Ref replace = Ref::steal(PyObject_GetAttrString(code.get(), "replace"));
    if (!replace) return {};
    const int flags = CO_OPTIMIZED | CO_NEWLOCALS | (spec.has_kwargs ? CO_VARKEYWORDS : 0);
    // co_varnames must list the parameters first and then the locals, because readers of a
    // signature take the first co_argcount names as arguments and, with CO_VARKEYWORDS, the next
    // one as the ** parameter. Parameters (a, kw) with has_kwargs and one local t give co_argcount
    // 1, co_nlocals 3 and ('a', 'kw', 't'). co_nlocals has to match the length of co_varnames.
    Ref kwargs = Ref::steal(Py_BuildValue("{s:n,s:i,s:i,s:O,s:n,s:i,s:s,s:s}",                      //
                                          "co_argcount", positional_count(spec),                    //
                                          "co_posonlyargcount", 0, "co_kwonlyargcount", 0,          //
                                          "co_varnames", varnames,                                  //
                                          "co_nlocals", PyTuple_GET_SIZE(varnames),                 //
                                          "co_flags", flags, "co_name", spec.name,                  //
                                          "co_qualname", spec.qualname));
    if (!kwargs) return {};
    // replace() takes its arguments by keyword only, but PyObject_Call still needs a tuple for the
    // positional ones.
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return {};
    return Ref::steal(PyObject_Call(replace.get(), empty.get(), kwargs.get()));
}

// The values are the annotation texts as str, not evaluated objects. Each function gets a dict of
// its own, so changing one function's annotations does not touch another's.
Ref make_annotations(const FunctionSpec& spec) {
    Ref annotations = Ref::steal(PyDict_New());
    if (!annotations) return {};
    for (const Annotation& annotation : spec.annotations) {
        Ref text = Ref::steal(PyUnicode_FromString(annotation.text));
        if (!text || PyDict_SetItemString(annotations.get(), annotation.key, text.get()) < 0) return {};
    }
    return annotations;
}

}  // namespace

// Must have succeeded before the first make_function, which allocates instances of the type.
int ready_function_type() noexcept { return PyType_Ready(&function_type); }

// Every part that can fail is built first and held in a Ref, so an early return releases what was
// made so far. The object itself is allocated last and then takes the parts over with release().
Ref make_function(const FunctionSpec& spec, PyObject* module) noexcept {
    return guard<Ref>({}, [&]() -> Ref {
        // The first test keeps calls within the slot array of bind_and_call. The second keeps
        // positional_count from going negative: no parameters with has_kwargs would give -1.
        if (spec.parameters.size() > max_parameters || (spec.has_kwargs && spec.parameters.empty())) {
            PyErr_SetString(PyExc_SystemError, "native function with an unsupported parameter list");
            return {};
        }
        Ref parameter_names = text_tuple(spec.parameters, {});
        if (!parameter_names) return {};
        Ref varnames = text_tuple(spec.parameters, spec.locals);
        if (!varnames) return {};
        Ref code = make_code(spec, module, varnames.get());
        if (!code) return {};
        Ref annotations = make_annotations(spec);
        if (!annotations) return {};
        Ref name = Ref::steal(PyUnicode_InternFromString(spec.name));
        Ref qualname = Ref::steal(PyUnicode_InternFromString(spec.qualname));
        Ref module_name = Ref::steal(PyModule_GetNameObject(module));
        if (!name || !qualname || !module_name) return {};
        // The names a Python function of the module would see: the module's
        // namespace and the builtins it runs with.
        Ref globals = Ref::borrow(PyModule_GetDict(module));
        Ref builtins = Ref::borrow(PyEval_GetBuiltins());
        Ref type_params = Ref::steal(PyTuple_New(0));
        if (!globals || !builtins || !type_params) return {};
        Ref doc = spec.doc == nullptr ? Ref::borrow(Py_None) : Ref::steal(PyUnicode_FromString(spec.doc));
        if (!doc) return {};

        // The fields are not zeroed by the allocation, so each one, including those that start as
        // null, has to be assigned before the object is tracked.
        NativeFunction* fn = PyObject_GC_New(NativeFunction, &function_type);
        if (fn == nullptr) return {};
        fn->vectorcall = function_vectorcall;
        // Only the address is kept, so the spec must outlive the function.
        fn->spec = &spec;
        fn->parameter_names = parameter_names.release();
        fn->name = name.release();
        fn->qualname = qualname.release();
        fn->module = module_name.release();
        fn->doc = doc.release();
        fn->annotations = annotations.release();
        // The annotations are already made, so there is nothing for __annotate__ to produce.
        fn->annotate = Py_NewRef(Py_None);
        fn->code = code.release();
        fn->dict = nullptr;
        fn->globals = globals.release();
        fn->builtins = builtins.release();
        fn->type_params = type_params.release();
        fn->weakrefs = nullptr;
        // Tracking comes last: from here on a collection may traverse the object and read its
        // fields.
        PyObject_GC_Track(fn);
        return Ref::steal(reinterpret_cast<PyObject*>(fn));
    });
}

}  // namespace velmora
