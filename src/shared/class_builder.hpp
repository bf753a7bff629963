// Class creation the way a class statement does it: bases resolved through
// __mro_entries__, the metaclass derived from the bases, the namespace from
// __prepare__ with __module__ and __qualname__ first (and, from 3.13 on,
// __firstlineno__), the members in order (then, from 3.13 on,
// __static_attributes__), then the metaclass call.
#pragma once

#include "names.hpp"
#include "ref.hpp"

#include <initializer_list>

namespace velmora {

class ClassStatement {
public:
    // Begins `class <name>(*bases):` in module `module`. `self_attributes`
    // are the attributes the class's methods assign on self (`self.x = ...`),
    // which the body records from 3.13 on. The class statement is taken to
    // stand on line 1, as the package's functions do. Check ok() after.
    ClassStatement(PyObject* module, const char* name, PyObject* bases,
                   std::initializer_list<const char*> self_attributes = {}) noexcept;

    [[nodiscard]] bool ok() const noexcept { return static_cast<bool>(namespace_); }

    // Stores one member of the class body in the namespace.
    int add(const char* member, PyObject* value) noexcept;

    // Calls the metaclass; the new class, or null.
    Ref finish() noexcept;

    // finish(), then binds the class under its name in `globals`.
    int finish_into(PyObject* globals) noexcept;

private:
    Ref name_;
    Ref static_attributes_;  // a sorted tuple of str, recorded from 3.13 on
    Ref original_bases_;
    Ref bases_;
    Ref metaclass_;
    Ref namespace_;
};

// The bases of `class X(<base>):`, the base read as a global name; null on
// failure.
Ref single_base(const Namespaces& ns, const Name& base) noexcept;

}  // namespace velmora
