// What differs between the CPython versions the package builds for (see
// version_specific.hpp).
#include "version_specific.hpp"

#include "operations.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora {

#if PY_VERSION_HEX >= 0x030D0000
namespace {

// The closest-name search CPython 3.13 runs for its "Did you mean" hints:
// an edit distance over the UTF-8 text where a case flip costs half a move,
// with the same limits, so that the hint is the one a Python function gives.
constexpr std::size_t move_cost = 2;
constexpr std::size_t case_cost = 1;
constexpr std::size_t max_string_size = 40;
constexpr Py_ssize_t max_candidates = 750;

std::size_t substitution_cost(char a, char b) {
    if ((a & 31) != (b & 31)) return move_cost;
    if (a == b) return 0;
    if ('A' <= a && a <= 'Z') a = static_cast<char>(a + ('a' - 'A'));
    if ('A' <= b && b <= 'Z') b = static_cast<char>(b + ('a' - 'A'));
    return a == b ? case_cost : move_cost;
}

std::size_t edit_distance(const char* a, std::size_t a_size, const char* b, std::size_t b_size,
                          std::size_t max_cost) {
    if (a == b) return 0;
    while (a_size && b_size && a[0] == b[0]) {
        ++a, --a_size;
        ++b, --b_size;
    }
    while (a_size && b_size && a[a_size - 1] == b[b_size - 1]) {
        --a_size;
        --b_size;
    }
    if (a_size == 0 || b_size == 0) return (a_size + b_size) * move_cost;
    if (a_size > max_string_size || b_size > max_string_size) return max_cost + 1;
    if (b_size < a_size) {
        std::swap(a, b);
        std::swap(a_size, b_size);
    }
    if ((b_size - a_size) * move_cost > max_cost) return max_cost + 1;

    // One row of the distance matrix, updated in place.
    std::size_t row[max_string_size];
    for (std::size_t i = 0; i < a_size; ++i) row[i] = (i + 1) * move_cost;
    std::size_t result = 0;
    for (std::size_t b_index = 0; b_index < b_size; ++b_index) {
        std::size_t distance = result = b_index * move_cost;
        std::size_t minimum = SIZE_MAX;
        for (std::size_t index = 0; index < a_size; ++index) {
            const std::size_t substitute = distance + substitution_cost(b[b_index], a[index]);
            distance = row[index];
            result = std::min(std::min(result, distance) + move_cost, substitute);
            row[index] = result;
            minimum = std::min(minimum, result);
        }
        if (minimum > max_cost) return max_cost + 1;
    }
    return result;
}

// The candidate closest to `name`, or null (with no exception) when none is
// close enough.
PyObject* closest_name(PyObject* candidates, PyObject* name) {
    const Py_ssize_t count = PyTuple_GET_SIZE(candidates);
    if (count >= max_candidates) return nullptr;
    Py_ssize_t name_size = 0;
    const char* name_text = PyUnicode_AsUTF8AndSize(name, &name_size);
    if (name_text == nullptr) return nullptr;
    PyObject* best = nullptr;
    Py_ssize_t best_distance = PY_SSIZE_T_MAX;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(candidates, i);
        Py_ssize_t item_size = 0;
        const char* item_text = PyUnicode_AsUTF8AndSize(item, &item_size);
        if (item_text == nullptr) return nullptr;
        if (PyUnicode_CompareWithASCIIString(name, item_text) == 0) continue;
        // No more than a third of the characters may need a change, and a
        // match must beat the best so far.
        const Py_ssize_t max_distance = std::min((name_size + item_size + 3) * Py_ssize_t{move_cost} / 6,
                                                 best_distance - 1);
        const auto distance = static_cast<Py_ssize_t>(
            edit_distance(name_text, static_cast<std::size_t>(name_size), item_text,
                          static_cast<std::size_t>(item_size), static_cast<std::size_t>(max_distance)));
        if (distance > max_distance) continue;
        if (best == nullptr || distance < best_distance) {
            best = item;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace

void unexpected_keyword(PyObject* qualname, PyObject* keyword, PyObject* parameter_names) noexcept {
    PyObject* suggestion = closest_name(parameter_names, keyword);
    PyErr_Clear();  // a text that cannot be encoded only loses its hint, as in CPython
    if (suggestion != nullptr) {
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'. Did you mean '%S'?", qualname,
                     keyword, suggestion);
    } else {
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", qualname, keyword);
    }
}

#else

void unexpected_keyword(PyObject* qualname, PyObject* keyword, PyObject*) noexcept {
    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", qualname, keyword);
}

#endif

int get_optional_attribute(PyObject* obj, PyObject* name, Ref& found) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* result = nullptr;
    const int has = PyObject_GetOptionalAttr(obj, name, &result);
    found = Ref::steal(result);
    return has;
#else
    // What the builtin getattr calls on 3.12: a missing attribute of an object
    // with the generic lookup costs no AttributeError made and cleared, which
    // would cost more than the rest of a sign-in. Every other object is asked
    // as PyObject_GetAttr asks it, and only an AttributeError is taken for "missing".
    PyObject* result = nullptr;
    const int has = _PyObject_LookupAttr(obj, name, &result);
    found = Ref::steal(result);
    return has;
#endif
}

const char* float_division_by_zero_text() noexcept {
#if PY_VERSION_HEX >= 0x030E0000
    return "division by zero";
#else
    return "float division by zero";
#endif
}

void too_many_values_to_unpack(PyObject* unpacked, int expected) noexcept {
#if PY_VERSION_HEX >= 0x030E0000
    if (PyList_CheckExact(unpacked) || PyTuple_CheckExact(unpacked) || PyDict_CheckExact(unpacked)) {
        const Py_ssize_t size = PyList_CheckExact(unpacked)    ? PyList_GET_SIZE(unpacked)
                                : PyTuple_CheckExact(unpacked) ? PyTuple_GET_SIZE(unpacked)
                                                               : PyDict_Size(unpacked);
        if (size > expected) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d, got %zd)", expected, size);
            return;
        }
    }
#else
    (void)unpacked;
#endif
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", expected);
}

void keyword_given_twice(PyObject* callable, PyObject* keyword) noexcept {
    Ref callee = callable_text(callable);
#if PY_VERSION_HEX >= 0x030F0000
    if (!callee) {
        PyErr_Clear();
        callee = Ref::steal(PyUnicode_FromString("function"));
    }
#endif
    if (callee) {
        PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", callee.get(), keyword);
    }
}

void annotate_returned_non_dict(PyObject* result) noexcept {
#if PY_VERSION_HEX >= 0x030F0000
    PyErr_Format(PyExc_TypeError, "__annotate__() must return a dict, not %.100s", Py_TYPE(result)->tp_name);
#else
    PyErr_Format(PyExc_TypeError, "__annotate__ returned non-dict of type '%.100s'", Py_TYPE(result)->tp_name);
#endif
}

}  // namespace velmora
