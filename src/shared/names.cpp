// Name lookup and import statements, as the interpreter performs them for
// Python code.
#include "names.hpp"

namespace velmora {

namespace {
Name* g_first_name = nullptr;  // intrusive list of every Name; constant-initialised
}

Name::Name(const char* text) noexcept : text_(text), next_(g_first_name) { g_first_name = this; }

int intern_names() noexcept {
    for (Name* name = g_first_name; name != nullptr; name = name->next_) {
        if (name->object_ != nullptr) continue;
        name->object_ = PyUnicode_InternFromString(name->text_);
        if (name->object_ == nullptr) return -1;
    }
    return 0;
}

// As the interpreter raises it: the missing name is the error's `name`.
static Ref name_error(PyObject* name) noexcept {
    Ref message = Ref::steal(PyUnicode_FromFormat("name '%U' is not defined", name));
    if (!message) return {};
    Ref error = Ref::steal(PyObject_CallOneArg(PyExc_NameError, message.get()));
    if (!error || PyObject_SetAttrString(error.get(), "name", name) < 0) return {};
    PyErr_SetObject(PyExc_NameError, error.get());
    return {};
}

Ref lookup_global(const Namespaces& ns, PyObject* name) noexcept {
    PyObject* found = PyDict_GetItemWithError(ns.globals, name);
    if (found != nullptr) return Ref::borrow(found);
    if (PyErr_Occurred()) return {};
    found = PyDict_GetItemWithError(ns.builtins, name);
    if (found != nullptr) return Ref::borrow(found);
    if (PyErr_Occurred()) return {};
    return name_error(name);
}

Ref lookup_builtin(PyObject* builtins, PyObject* name) noexcept {
    PyObject* found = PyDict_GetItemWithError(builtins, name);
    if (found != nullptr) return Ref::borrow(found);
    if (PyErr_Occurred()) return {};
    return name_error(name);
}

Ref import_module(PyObject* globals, PyObject* dotted) noexcept {
    Ref top = Ref::steal(PyImport_ImportModuleLevelObject(dotted, globals, nullptr, nullptr, 0));
    if (!top) return {};
    // The statement binds the innermost module; after a successful import it
    // is registered in sys.modules under its full name.
    Ref inner = Ref::steal(PyImport_GetModule(dotted));
    if (!inner && !PyErr_Occurred()) {
        PyErr_Format(PyExc_ImportError, "cannot import name %S", dotted);
    }
    return inner;
}

// One name of a from-import: the module's attribute, else the submodule
// registered in sys.modules, else ImportError.
static Ref take_imported(PyObject* module, PyObject* dotted, PyObject* name) noexcept {
    Ref value = Ref::steal(PyObject_GetAttr(module, name));
    if (value) return value;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
    PyErr_Clear();
    Ref full = Ref::steal(PyUnicode_FromFormat("%U.%U", dotted, name));
    if (!full) return {};
    Ref submodule = Ref::steal(PyImport_GetModule(full.get()));
    if (submodule || PyErr_Occurred()) return submodule;
    PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    return {};
}

int import_from(PyObject* globals, PyObject* dotted, std::initializer_list<ImportedName> names) noexcept {
    Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!fromlist) return -1;
    Py_ssize_t i = 0;
    for (const ImportedName& imported : names) {
        PyTuple_SET_ITEM(fromlist.get(), i++, Py_NewRef(imported.name.get()));
    }
    Ref module = Ref::steal(PyImport_ImportModuleLevelObject(dotted, globals, nullptr, fromlist.get(), 0));
    if (!module) return -1;
    for (const ImportedName& imported : names) {
        Ref value = take_imported(module.get(), dotted, imported.name.get());
        if (!value) return -1;
        PyObject* target = imported.as_name != nullptr ? imported.as_name->get() : imported.name.get();
        if (PyDict_SetItem(globals, target, value.get()) < 0) return -1;
    }
    return 0;
}

}  // namespace velmora
