// Name lookup: interned attribute and key names, global names resolved at
// call time, and the import statements the module bodies perform.
#pragma once

#include "ref.hpp"

#include <initializer_list>

namespace velmora {

// An interned str made once per process. Every Name is interned when the
// first module of the package starts up (intern_names), so get() never fails
// afterwards. Each keeps its own reference for the life of the process.
class Name {
public:
    explicit Name(const char* text) noexcept;
    [[nodiscard]] PyObject* get() const noexcept { return object_; }
    [[nodiscard]] const char* text() const noexcept { return text_; }

private:
    friend int intern_names() noexcept;
    const char* text_;
    PyObject* object_ = nullptr;
    Name* next_;
};

// Interns every Name defined so far; -1 with an exception set on failure.
int intern_names() noexcept;

// The namespaces a function of a module resolves its global names in.
// Both are owned for the life of the process and never released: static
// destructors run after the interpreter has finalised.
struct Namespaces {
    PyObject* globals = nullptr;   // the module's __dict__
    PyObject* builtins = nullptr;  // the builtins module's __dict__
};

// A global name at call time: the module namespace, then builtins, else
// NameError "name '%U' is not defined". New reference, or null.
Ref lookup_global(const Namespaces& ns, PyObject* name) noexcept;

// A builtin looked up once (at import); NameError as for any global name.
Ref lookup_builtin(PyObject* builtins, PyObject* name) noexcept;

// `import dotted.name` binding the innermost module (as `import a.b as c`).
Ref import_module(PyObject* globals, PyObject* dotted) noexcept;

// `from dotted import name, ...`: stores each imported object, in order, in
// the module namespace under its own name (or under `as_name` when given).
struct ImportedName {
    const Name& name;
    const Name* as_name = nullptr;
};
int import_from(PyObject* globals, PyObject* dotted, std::initializer_list<ImportedName> names) noexcept;

}  // namespace velmora
