// The module start-up frame (see module_frame.hpp).
#include "module_frame.hpp"

#include "boundary.hpp"
#include "function.hpp"

#include <cstring>

namespace velmora {

namespace {

// "3.12" or "3.13": the leading characters of the version this build's
// headers belong to, compared with the running interpreter's at start-up.
constexpr char compile_time_version[] = {PY_VERSION[0], PY_VERSION[1], PY_VERSION[2], PY_VERSION[3], '\0'};

// The cast holds because def is the first member of ModuleFrame, so the definition and its frame
// share one address. Pass only a definition embedded in a ModuleFrame.
ModuleFrame& frame_of(PyModuleDef* def) { return *reinterpret_cast<ModuleFrame*>(def); }

// Copies spec.<attribute> to module.<name>; a missing spec attribute is
// skipped, and so is a None one when `skip_none`.
int copy_spec_attribute(PyObject* spec, PyObject* module, const char* attribute, const char* name, bool skip_none) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, attribute));
    if (!value) {
        // AttributeError alone counts as a missing attribute. Another exception, say from a
        // property of the spec, stays pending and fails the import.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    // This matters for __path__: a plain module has None in submodule_search_locations, and
    // setting __path__ at all would make the import system take it for a package.
    if (skip_none && value.get() == Py_None) return 0;
    return PyObject_SetAttrString(module, name, value.get());
}

PyObject* frame_create(PyObject* spec, PyModuleDef* def) noexcept {
    ModuleFrame& frame = frame_of(def);
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    // The failure value -1 is also the frame's mark for "no interpreter yet", so it has to be
    // returned before the comparisons below.
    if (current == -1) return nullptr;
    if (frame.interpreter_id == -1) {
        // The first creation claims the frame for its interpreter, and the claim stays even if the
        // rest of the import fails.
        frame.interpreter_id = current;
    } else if (frame.interpreter_id != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per "
                        "process.");
        return nullptr;
    }
    // Once a body has run to its end, a further import gets the same module object back;
    // frame_exec recognises it and returns 0 without running the body again.
    if (frame.executed != nullptr) return Py_NewRef(frame.executed);

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    if (copy_spec_attribute(spec, module.get(), "loader", "__loader__", false) < 0 ||
        copy_spec_attribute(spec, module.get(), "origin", "__file__", false) < 0 ||
        copy_spec_attribute(spec, module.get(), "parent", "__package__", false) < 0 ||
        copy_spec_attribute(spec, module.get(), "submodule_search_locations", "__path__", true) < 0) {
        return nullptr;
    }
    return module.release();
}

int warn_on_version_mismatch(PyObject* module) {
    const char* running = Py_GetVersion();
    char running_prefix[5] = {};
    // Four characters are compared, so a runtime "3.12.4" is cut to "3.12". The fifth byte stays
    // zero from the initialiser and terminates the copy, which strncpy does not do here.
    std::strncpy(running_prefix, running, 4);
    if (std::strcmp(running_prefix, compile_time_version) == 0) return 0;
    Ref dotted = Ref::steal(PyModule_GetNameObject(module));
    if (!dotted) return -1;
    const char* dotted_text = PyUnicode_AsUTF8(dotted.get());
    if (dotted_text == nullptr) return -1;
    // Returns -1 when the warning filters turn the warning into an exception, and the import then
    // fails.
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compile time version %s of module '%.100s' does not match runtime version %s",
                            compile_time_version, dotted_text, running_prefix);
}

int register_in_sys_modules(PyObject* module) {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    Ref dotted = Ref::steal(PyModule_GetNameObject(module));
    if (!dotted) return -1;
    const int present = PySequence_Contains(modules, dotted.get());
    // An entry already under this name is kept, whatever object it holds; 1 means present and -1
    // is an error of the test.
    if (present != 0) return present < 0 ? -1 : 0;
    return PyObject_SetItem(modules, dotted.get(), module);
}

int run_steps(ModuleFrame& frame, PyObject* module) {
    // Interning comes first: until then get() is null for the held names used below.
    if (intern_names() < 0 || ready_function_type() < 0) return -1;

    Ref builtins_module = Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins_module || PyObject_SetAttrString(module, "__builtins__", builtins_module.get()) < 0) return -1;
    if (warn_on_version_mismatch(module) < 0) return -1;

    // A failed attempt leaves its namespaces in the frame, so these stores release the old
    // reference when the import is tried again.
    Py_XSETREF(frame.ns.globals, Py_NewRef(PyModule_GetDict(module)));
    Py_XSETREF(frame.ns.builtins, Py_NewRef(PyModule_GetDict(builtins_module.get())));
    for (std::size_t i = 0; i < frame.held_names.size(); ++i) {
        Ref found = lookup_builtin(frame.ns.builtins, frame.held_names[i]->get());
        if (!found) return -1;
        Py_XSETREF(frame.held[i], found.release());
    }
    // Registered before the body runs, so that an import made by the body which leads back here
    // finds this module instead of starting another.
    if (register_in_sys_modules(module) < 0) return -1;
    if (frame.body(module) < 0) return -1;

    Ref test = Ref::steal(PyDict_New());
    if (!test) return -1;
    return PyObject_SetAttrString(module, "__test__", test.get());
}

int frame_exec(PyObject* module) noexcept {
    PyModuleDef* def = PyModule_GetDef(module);
    if (def == nullptr) return -1;
    ModuleFrame& frame = frame_of(def);
    if (frame.executed != nullptr) {
        if (frame.executed == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", def->m_name);
        return -1;
    }
    const int result = guard<int>(-1, [&] { return run_steps(frame, module); });
    if (result < 0) {
        // Not executed: a later import starts afresh. Releasing a held
        // object may free it and run its finalizer, which must not find the
        // import's exception pending.
        PyObject* failure = PyErr_GetRaisedException();
        for (PyObject*& held : frame.held) Py_CLEAR(held);
        PyErr_SetRaisedException(failure);
        return -1;
    }
    // Set only after every step has succeeded. After a failure it stays null, so the next attempt
    // passes the check above and runs all steps again.
    frame.executed = Py_NewRef(module);
    return 0;
}

// One table serves every frame, so it holds nothing specific to a module: frame_create gets the
// definition as an argument and frame_exec reads it from the module.
PyModuleDef_Slot frame_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(frame_create)},
    {Py_mod_exec, reinterpret_cast<void*>(frame_exec)},
    {0, nullptr},
};

}  // namespace

PyModuleDef module_definition(const char* short_name) noexcept {
    // Two-phase initialisation needs an m_size that is not negative; zero fits because the state
    // lives in the ModuleFrame.
    return PyModuleDef{
        .m_base = PyModuleDef_HEAD_INIT,
        .m_name = short_name,
        .m_doc = nullptr,
        .m_size = 0,
        .m_methods = nullptr,
        .m_slots = frame_slots,
        .m_traverse = nullptr,
        .m_clear = nullptr,
        .m_free = nullptr,
    };
}

// Gives the import system the definition, not a module; the module is made later, when the create
// and exec slots run.
PyObject* ModuleFrame::init() noexcept { return PyModuleDef_Init(&def); }

}  // namespace velmora
