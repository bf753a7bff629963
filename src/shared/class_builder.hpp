// Class creation the way a class statement does it: bases resolved through
// __mro_entries__, the metaclass derived from the bases, the namespace from
// __prepare__ with __module__ and __qualname__ first, the members in order,
// then the metaclass call.
#pragma once

#include "names.hpp"
#include "ref.hpp"

namespace velmora {

class ClassStatement {
public:
    // Begins `class <name>(*bases):` in module `module`. Check ok() after.
    ClassStatement(PyObject* module, const char* name, PyObject* bases) noexcept;

    [[nodiscard]] bool ok() const noexcept { return static_cast<bool>(namespace_); }

    // Stores one member of the class body in the namespace.
    int add(const char* member, PyObject* value) noexcept;

    // Calls the metaclass; the new class, or null.
    Ref finish() noexcept;

    // finish(), then binds the class under its name in `globals`.
    int finish_into(PyObject* globals) noexcept;

private:
    Ref name_;
    Ref original_bases_;
    Ref bases_;
    Ref metaclass_;
    Ref namespace_;
};

// The bases of `class X(<base>):`, the base read as a global name; null on
// failure.
Ref single_base(const Namespaces& ns, const Name& base) noexcept;

}  // namespace velmora
