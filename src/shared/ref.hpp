// Ref: the one owning reference type of the package.
//
// A Ref owns exactly one strong reference (or none). It is made only through
// Ref::steal (take over a new reference, e.g. a C API result) or Ref::borrow
// (add a reference to a borrowed pointer); a bare PyObject* anywhere else in
// the package is a borrowed pointer. release() hands the reference back to C.
// A null Ref after a C API call means a Python exception is set.
#pragma once

#include <Python.h>

#include <utility>

namespace velmora {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : ptr_(Py_XNewRef(other.ptr_)) {}
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~Ref() { Py_XDECREF(ptr_); }

    Ref& operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    [[nodiscard]] static Ref steal(PyObject* ptr) noexcept { return Ref(ptr); }
    [[nodiscard]] static Ref borrow(PyObject* ptr) noexcept { return Ref(Py_XNewRef(ptr)); }

    [[nodiscard]] PyObject* get() const noexcept { return ptr_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    [[nodiscard]] PyObject* new_ref() const noexcept { return Py_XNewRef(ptr_); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    void reset() noexcept { Py_CLEAR(ptr_); }

private:
    explicit Ref(PyObject* ptr) noexcept : ptr_(ptr) {}
    PyObject* ptr_ = nullptr;
};

// Py_None, Py_True and friends as a Ref.
[[nodiscard]] inline Ref none() noexcept { return Ref::borrow(Py_None); }
[[nodiscard]] inline Ref boolean(bool value) noexcept { return Ref::borrow(value ? Py_True : Py_False); }

}  // namespace velmora
