// BrokerTrading212's sign-in: the initialiser, the refused sign-ins, the
// sign-in with an API key (checked with one account summary), and the
// logout, which forgets the key.
#include "t212link.hpp"

namespace velmora::t212link {

PyObject* init(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    if (set_attribute(self, trading_api.get(), Py_None) < 0) return nullptr;
    if (set_attribute(self, environment.get(), Py_None) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* authenticate_with_username_password(PyObject* const*) noexcept {
    return raise_new(held[held_NotImplementedError], k.no_username_sign_in);
}

PyObject* authenticate_with_email_password(PyObject* const*) noexcept {
    return raise_new(held[held_NotImplementedError], k.no_email_sign_in);
}

namespace {

// kwargs.get(key, fallback) of the new dict of keyword arguments.
Ref keyword(PyObject* kwargs, const Name& key, PyObject* fallback = Py_None) noexcept {
    PyObject* found = PyDict_GetItemWithError(kwargs, key.get());
    if (found != nullptr) return Ref::borrow(found);
    return PyErr_Occurred() ? Ref() : Ref::borrow(fallback);
}

// ValueError(f"environment must be 'live' or 'demo', not {environment!r}")
PyObject* raise_unknown_environment(PyObject* given) noexcept {
    Ref shown = Ref::steal(PyObject_Repr(given));
    if (!shown) return nullptr;
    Ref message = Ref::steal(PyUnicode_FromFormat("environment must be 'live' or 'demo', not %U", shown.get()));
    if (!message) return nullptr;
    return raise_new(held[held_ValueError], message.get());
}

// `except BaseException:` around the key check: the connection is closed,
// then the error raised again.
PyObject* close_and_raise_again(PyObject* api) noexcept {
    ExceptClause handler;
    if (handler.matches(frame_.ns, BaseException.get()) <= 0) return nullptr;
    if (!call_method(api, close, {})) return nullptr;
    PyErr_SetRaisedException(Py_NewRef(handler.caught()));
    return nullptr;
}

}  // namespace

PyObject* authenticate_with_token(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    PyObject* kwargs = args[1];  // a new dict of the keyword arguments
    Ref key = keyword(kwargs, api_key);
    if (!key) return nullptr;
    Ref secret = keyword(kwargs, api_secret);
    if (!secret) return nullptr;
    Ref chosen = keyword(kwargs, environment, live.get());
    if (!chosen) return nullptr;

    int present = truth(key.get());
    if (present > 0) present = truth(secret.get());
    if (present < 0) return nullptr;
    if (!present) return raise_new(held[held_ValueError], k.missing_key);
    const int known = PySequence_Contains(k.environments, chosen.get());
    if (known < 0) return nullptr;
    if (!known) return raise_unknown_environment(chosen.get());

    // Trading212API(api_key, api_secret, environment=..., request_timeout=..., base_url=...,
    //               on_rate_limit=..., adapter=...): the class is read first, then the arguments.
    Ref api_class = global(Trading212API);
    if (!api_class) return nullptr;
    Ref timeout = keyword(kwargs, request_timeout);
    if (!timeout) return nullptr;
    Ref url = keyword(kwargs, base_url);
    if (!url) return nullptr;
    Ref pacing = keyword(kwargs, on_rate_limit);
    if (!pacing) return nullptr;
    Ref transport = keyword(kwargs, adapter);
    if (!transport) return nullptr;
    Ref api = call(api_class.get(),
                   {key.get(), secret.get(), chosen.get(), timeout.get(), url.get(), pacing.get(), transport.get()},
                   k.api_keywords);
    if (!api) return nullptr;

    Ref summary = call_method(api.get(), account_summary, {});
    if (!summary) return close_and_raise_again(api.get());
    if (set_attribute(self, trading_api.get(), api.get()) < 0 ||
        set_attribute(self, account_summary.get(), summary.get()) < 0 ||
        set_attribute(self, environment.get(), chosen.get()) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* logout_with_username_password(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    Ref api = get_attribute(self, trading_api.get());
    if (!api || set_attribute(self, trading_api.get(), Py_None) < 0) return nullptr;
    if (api.get() != Py_None && !call_method(api.get(), close, {})) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace velmora::t212link
