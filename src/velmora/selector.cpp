// velmora.selector: BrokerFactory, which turns a broker identifier into a
// new broker object.
#include "class_builder.hpp"
#include "docstrings.hpp"
#include "function.hpp"
#include "module_frame.hpp"
#include "operations.hpp"

namespace velmora {
namespace {

// Supplies a Python module with one class, BrokerFactory, whose static method compares its
// argument with Brokers.DEGIRO and either returns a new BrokerDeGiro or raises ValueError.
// PyInit_selector hands control to frame_, which ties the module definition, the held built-ins
// and body together. body prepares the message prefix, imports three names into the module's
// globals and only then builds the class. create_broker looks Brokers and BrokerDeGiro up through
// the same frame_ at each call.
Name velmora_contract("velmora.contract");
Name velmora_dutchlink("velmora.dutchlink");
Name velmora_brokers("velmora.brokers");
Name BrokerBase("BrokerBase");
Name BrokerDeGiro("BrokerDeGiro");
Name Brokers("Brokers");
Name DEGIRO("DEGIRO");
Name staticmethod("staticmethod");
Name ValueError("ValueError");

enum Held { held_staticmethod, held_ValueError, held_count };
// Same order as Held, since an enumerator is also the index into held.
const Name* const held_names[held_count] = {&staticmethod, &ValueError};
PyObject* held[held_count] = {};

int body(PyObject* module) noexcept;
ModuleFrame frame_ = {.def = module_definition("selector"), .held_names = held_names, .held = held, .body = body};

PyObject* unsupported_prefix = nullptr;  // "Unsupported broker: ", owned for the process
ClassAttribute brokers_degiro(DEGIRO);  // Brokers.DEGIRO, while the class stays as it is

PyObject* create_broker(PyObject* const* args) noexcept {
    PyObject* broker_name = args[0];
    Ref brokers = lookup_global(frame_.ns, Brokers.get());
    if (!brokers) return nullptr;
    Ref degiro = brokers_degiro.get(brokers.get());
    if (!degiro) return nullptr;
    // Three outcomes: a negative result is a failed comparison and has to leave first, because -1
    // would pass the truth test below as a match.
    const int accepted = equals(broker_name, degiro.get());
    if (accepted < 0) return nullptr;
    if (accepted) {
        Ref broker_class = lookup_global(frame_.ns, BrokerDeGiro.get());
        if (!broker_class) return nullptr;
        return call_without_arguments(broker_class.get()).release();
    }
    // Formatting may run the argument's own code and fail; that exception then reaches the caller
    // in place of the ValueError. An argument "abc" ends as "Unsupported broker: abc".
    Ref text = format_plain(broker_name);
    if (!text) return nullptr;
    Ref message = Ref::steal(PyUnicode_Concat(unsupported_prefix, text.get()));
    if (!message) return nullptr;
    return raise_new(held[held_ValueError], message.get());
}

constexpr const char* create_broker_parameters[] = {"broker_name"};
constexpr Annotation create_broker_annotations[] = {{"broker_name", "Brokers"}, {"return", "BrokerBase"}};
constexpr FunctionSpec create_broker_spec = {
    "create_broker", "BrokerFactory.create_broker", create_broker_parameters, false, {}, create_broker_annotations,
    create_broker, docstrings::create_broker};

int body(PyObject* module) noexcept {
    PyObject* globals = frame_.ns.globals;
    // A second run of body reuses the string instead of making another reference that nobody would
    // release.
    if (unsupported_prefix == nullptr) {
        unsupported_prefix = PyUnicode_InternFromString("Unsupported broker: ");
        if (unsupported_prefix == nullptr) return -1;
    }
    if (import_from(globals, velmora_contract.get(), {{BrokerBase}}) < 0 ||
        import_from(globals, velmora_dutchlink.get(), {{BrokerDeGiro}}) < 0 ||
        import_from(globals, velmora_brokers.get(), {{Brokers}}) < 0) {
        return -1;
    }
    Ref no_bases = Ref::steal(PyTuple_New(0));
    if (!no_bases) return -1;
    ClassStatement statement(module, "BrokerFactory", no_bases.get());
    if (!statement.ok()) return -1;
    Ref factory_doc = Ref::steal(PyUnicode_FromString(docstrings::broker_factory));
    if (!factory_doc || statement.add("__doc__", factory_doc.get()) < 0) return -1;
    Ref function = make_function(create_broker_spec, module);
    if (!function) return -1;
    // Without staticmethod, a call through an instance would pass that instance as broker_name.
    Ref wrapped = Ref::steal(PyObject_CallOneArg(held[held_staticmethod], function.get()));
    if (!wrapped || statement.add("create_broker", wrapped.get()) < 0) return -1;
    return statement.finish_into(globals);
}

}  // namespace
}  // namespace velmora

PyMODINIT_FUNC PyInit_selector() { return velmora::frame_.init(); }
