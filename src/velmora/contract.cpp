// velmora.contract: BrokerBase, the abstract contract of every broker.
#include "class_builder.hpp"
#include "function.hpp"
#include "module_frame.hpp"

namespace velmora {
namespace {

Name abc_module("abc");
Name ABC("ABC");
Name abstractmethod("abstractmethod");

// Every base operation does nothing and returns None.
PyObject* do_nothing(PyObject* const*) noexcept { Py_RETURN_NONE; }

// With the spec's flag set to true, the last name collects the keyword arguments as a dict instead
// of being an ordinary parameter.
constexpr const char* self_and_kwargs[] = {"self", "kwargs"};
constexpr const char* self_only[] = {"self"};
constexpr Annotation returns_none[] = {{"return", "None"}};

constexpr FunctionSpec sign_in_or_out(const char* name, const char* qualname) {
    return {name, qualname, self_and_kwargs, true, {}, returns_none, do_nothing};
}

// The class body receives the operations in this order. The holdings operation is written out
// because it takes self alone and has no return annotation.
constexpr FunctionSpec operations[] = {
    sign_in_or_out("authenticate_with_email_password", "BrokerBase.authenticate_with_email_password"),
    sign_in_or_out("authenticate_with_username_password", "BrokerBase.authenticate_with_username_password"),
    sign_in_or_out("authenticate_with_token", "BrokerBase.authenticate_with_token"),
    sign_in_or_out("logout_with_username_password", "BrokerBase.logout_with_username_password"),
    {"get_current_stock_holdings", "BrokerBase.get_current_stock_holdings", self_only, false, {}, {}, do_nothing},
};

// Declared ahead because frame_ stores its address while the definition reads frame_.
int body(PyObject* module) noexcept;
ModuleFrame frame_ = {.def = module_definition("contract"), .body = body};

int body(PyObject* module) noexcept {
    PyObject* globals = frame_.ns.globals;
    // Must come first: both the base class and the decorator are looked up in these globals below.
    if (import_from(globals, abc_module.get(), {{ABC}, {abstractmethod}}) < 0) return -1;

    Ref bases = single_base(frame_.ns, ABC);
    if (!bases) return -1;
    ClassStatement statement(module, "BrokerBase", bases.get());
    if (!statement.ok()) return -1;
    for (const FunctionSpec& operation : operations) {
        // The decorator is read anew for each operation, as `@abstractmethod` is.
        Ref decorator = lookup_global(frame_.ns, abstractmethod.get());
        if (!decorator) return -1;
        // Each operation needs its own function object, though all share do_nothing, because
        // abstractmethod marks the object it is given.
        Ref function = make_function(operation, module);
        if (!function) return -1;
        Ref decorated = Ref::steal(PyObject_CallOneArg(decorator.get(), function.get()));
        // A null result stops the test before add is reached, so the decorator's exception is the
        // one reported.
        if (!decorated || statement.add(operation.name, decorated.get()) < 0) return -1;
    }
    // Follows the loop because ABCMeta collects the abstract names when the class is created; an
    // operation attached later would not block instantiation.
    return statement.finish_into(globals);
}

}  // namespace
}  // namespace velmora

PyMODINIT_FUNC PyInit_contract() { return velmora::frame_.init(); }
