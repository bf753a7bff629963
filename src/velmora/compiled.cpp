// velmora.compiled: harmonic_mean, the number of elements of a list divided
// by the sum of their reciprocals.
#include "docstrings.hpp"
#include "function.hpp"
#include "module_frame.hpp"
#include "version_specific.hpp"

#include <iterator>

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

namespace velmora {
namespace {

Name sum_name("sum");
Name harmonic_mean_name("harmonic_mean");

// The builtin `sum`, held from import time so that rebinding the name later
// does not change harmonic_mean.
const Name* const held_names[] = {&sum_name};
PyObject* held[std::size(held_names)] = {};
PyObject*& builtin_sum = held[0];

// The int 1, the left operand of every reciprocal. Owned for the life of the
// process, like the frame's references.
PyObject* one = nullptr;

// The largest magnitude below which an int converts to a double exactly; for
// those ints the interpreter's 1 / n is the correctly rounded 1.0 / n.
constexpr long long exact_int_limit = 1LL << 53;

// 1 / item for the items whose division needs no interpreter: exact floats
// and exact ints small enough to convert to a double exactly, for which the
// interpreter's own true division computes the same 1.0 / value (correctly
// rounded) and raises the same errors. 1 with `reciprocal` set, 0 for any
// other item, -1 with an exception set.
int divide_natively(PyObject* item, double& reciprocal) noexcept {
    if (PyFloat_CheckExact(item)) {
        const double value = PyFloat_AS_DOUBLE(item);
        if (value == 0.0) {  // also -0.0
            PyErr_SetString(PyExc_ZeroDivisionError, float_division_by_zero_text());
            return -1;
        }
        reciprocal = 1.0 / value;
        return 1;
    }
    if (PyLong_CheckExact(item)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0 || value <= -exact_int_limit || value >= exact_int_limit) return 0;
        if (value == 0) {
            PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
            return -1;
        }
        reciprocal = 1.0 / static_cast<double>(value);
        return 1;
    }
    return 0;
}

// 1 / item through the number protocol, where the item's reflected division
// is used when the int declines.
PyObject* divide_generically(PyObject* item) noexcept {
    // The item's own division may run Python code that empties the list.
    Ref held_item = Ref::borrow(item);
    return PyNumber_TrueDivide(one, held_item.get());
}

// A hint to bring the memory at `address` into the cache; it reads and
// changes nothing. A no-op where the compiler offers no such hint.
inline void prefetch(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

// --- the lazy reciprocals of a list's elements, one per request, in order

struct Reciprocals {
    PyObject_HEAD
    PyObject* list;       // owned; null once exhausted or after a failed division
    Py_ssize_t index;     // the next element
    PyObject* spares[2];  // owned, each one or null: floats handed out before
};

// Elements between two checks for signals: a few nanoseconds each, so about
// a millisecond of work.
constexpr Py_ssize_t elements_per_signal_check = 1 << 16;

// How far ahead of the element being divided the next one is fetched.
constexpr Py_ssize_t prefetch_distance = 8;

Reciprocals* as_reciprocals(PyObject* self) { return reinterpret_cast<Reciprocals*>(self); }

// A float holding `value`. sum() releases each float item as soon as it has
// added it, so a float handed out earlier is usually referenced by the
// iterator alone; it is then refilled in place instead of allocating a new
// one, the way zip() and enumerate() reuse their result tuples. A float that
// anyone else still holds is left unchanged and a fresh one takes its place.
// Two spares are used in turn: refilling the float handed out just before
// would have to wait for the reference count that sum() has only just
// written.
PyObject* float_result(Reciprocals* it, double value) noexcept {
    PyObject*& spare = it->spares[it->index % std::size(it->spares)];
    if (spare != nullptr && Py_REFCNT(spare) == 1) {
        reinterpret_cast<PyFloatObject*>(spare)->ob_fval = value;
        return Py_NewRef(spare);
    }
    PyObject* fresh = PyFloat_FromDouble(value);
    if (fresh == nullptr) return nullptr;
    Py_XSETREF(spare, Py_NewRef(fresh));
    return fresh;
}

// The list's length is read at each step, as a list iterator does.
PyObject* reciprocals_next(PyObject* self) noexcept {
    Reciprocals* it = as_reciprocals(self);
    if (it->list == nullptr) return nullptr;
    if (it->index >= PyList_GET_SIZE(it->list)) {
        Py_CLEAR(it->list);
        return nullptr;
    }
    // Ctrl-C is seen every so many elements: sum() itself never looks.
    if (it->index % elements_per_signal_check == 0 && it->index != 0 && PyErr_CheckSignals() < 0) {
        Py_CLEAR(it->list);
        return nullptr;
    }
    PyObject* item = PyList_GET_ITEM(it->list, it->index++);
    // A cache hint for an element a few places ahead, so that a list whose
    // elements lie scattered in memory (shuffled, built piecemeal) does not
    // wait on each one; nothing of that element is read or changed here.
    if (it->index + prefetch_distance < PyList_GET_SIZE(it->list)) {
        prefetch(PyList_GET_ITEM(it->list, it->index + prefetch_distance));
    }
    double reciprocal;
    const int native = divide_natively(item, reciprocal);
    PyObject* result = native > 0 ? float_result(it, reciprocal) : native == 0 ? divide_generically(item) : nullptr;
    // After a failure no later element is touched.
    if (result == nullptr) Py_CLEAR(it->list);
    return result;
}

int reciprocals_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(as_reciprocals(self)->list);
    for (PyObject* spare : as_reciprocals(self)->spares) Py_VISIT(spare);
    return 0;
}

int reciprocals_clear(PyObject* self) noexcept {
    Py_CLEAR(as_reciprocals(self)->list);
    for (PyObject*& spare : as_reciprocals(self)->spares) Py_CLEAR(spare);
    return 0;
}

void reciprocals_dealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    reciprocals_clear(self);
    PyObject_GC_Del(self);
}

// A static type: readied by the module body, never instantiable from Python.
PyTypeObject reciprocals_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.compiled.reciprocal_iterator",
    .tp_basicsize = sizeof(Reciprocals),
    .tp_dealloc = reciprocals_dealloc,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = reciprocals_traverse,
    .tp_clear = reciprocals_clear,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = reciprocals_next,
};

Ref make_reciprocals(PyObject* list) noexcept {
    Reciprocals* it = PyObject_GC_New(Reciprocals, &reciprocals_type);
    if (it == nullptr) return {};
    it->list = Py_NewRef(list);
    it->index = 0;
    for (PyObject*& spare : it->spares) spare = nullptr;
    PyObject_GC_Track(it);
    return Ref::steal(reinterpret_cast<PyObject*>(it));
}

// --- harmonic_mean(nums)

PyObject* harmonic_mean(PyObject* const* args) noexcept {
    PyObject* nums = args[0];
    if (!PyList_CheckExact(nums)) {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "nums",
                     PyList_Type.tp_name, Py_TYPE(nums)->tp_name);
        return nullptr;
    }
    Ref count = Ref::steal(PyLong_FromSsize_t(PyList_GET_SIZE(nums)));
    if (!count) return nullptr;
    Ref reciprocals = make_reciprocals(nums);
    if (!reciprocals) return nullptr;
    Ref total = Ref::steal(PyObject_CallOneArg(builtin_sum, reciprocals.get()));
    if (!total) return nullptr;
    return PyNumber_TrueDivide(count.get(), total.get());
}

constexpr const char* harmonic_mean_parameters[] = {"nums"};
constexpr Annotation harmonic_mean_annotations[] = {{"nums", "list[float]"}, {"return", "float"}};
constexpr FunctionSpec harmonic_mean_spec = {
    "harmonic_mean", "harmonic_mean", harmonic_mean_parameters, false, {}, harmonic_mean_annotations, harmonic_mean,
    docstrings::harmonic_mean,
};

int body(PyObject* module) noexcept;

ModuleFrame frame_ = {
    .def = module_definition("compiled"),
    .held_names = held_names,
    .held = held,
    .body = body,
};

int body(PyObject* module) noexcept {
    if (PyType_Ready(&reciprocals_type) < 0) return -1;
    if (one == nullptr) {
        one = PyLong_FromLong(1);
        if (one == nullptr) return -1;
    }
    Ref function = make_function(harmonic_mean_spec, module);
    if (!function) return -1;
    return PyDict_SetItem(frame_.ns.globals, harmonic_mean_name.get(), function.get());
}

}  // namespace
}  // namespace velmora

PyMODINIT_FUNC PyInit_compiled() { return velmora::frame_.init(); }
