// BrokerDeGiro's sign-in: the initialiser, connecting with the credentials,
// the sign-in by user name and password, the refused sign-ins, the logout.
#include "dutchlink.hpp"

namespace velmora::dutchlink {

PyObject* init(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    if (set_attribute(self, int_account.get(), Py_None) < 0) return nullptr;
    if (set_attribute(self, trading_api.get(), Py_None) < 0) return nullptr;
    Py_RETURN_NONE;
}

// `raise ConnectionError(f"Failed to authenticate with Degiro API: {e}")` in
// the body of `except ConnectionError as e`: the class is looked up before
// the caught error is formatted, and both run with that error handled.
PyObject* rewrap_connection_error(const ExceptClause& handler) noexcept {
    Ref exc_class = global(ConnectionError);
    if (!exc_class) return nullptr;
    Ref text = format_plain(handler.caught());
    if (!text) return nullptr;
    Ref message = Ref::steal(PyUnicode_Concat(k.failed_connect_prefix, text.get()));
    if (!message) return nullptr;
    return raise_new(exc_class.get(), message.get());
}

// Credentials(username=..., password=..., int_account=..., **sign_in_options)
Ref make_credentials(PyObject* credentials_class, PyObject* user, PyObject* secret, PyObject* account,
                     PyObject* sign_in_options) noexcept {
    if (PyDict_GET_SIZE(sign_in_options) == 0) {
        return call(credentials_class, {user, secret, account}, k.credentials_keywords);
    }
    Ref keywords = Ref::steal(PyDict_New());
    if (!keywords || PyDict_SetItem(keywords.get(), username.get(), user) < 0 ||
        PyDict_SetItem(keywords.get(), password.get(), secret) < 0 ||
        PyDict_SetItem(keywords.get(), int_account.get(), account) < 0) {
        return {};
    }
    // The merge of `**sign_in_options` reuses the hash each key has in that
    // dict, as the interpreter's merge does, and keeps a key already given.
    const Py_ssize_t given = PyDict_GET_SIZE(keywords.get());
    if (PyDict_Merge(keywords.get(), sign_in_options, 0) < 0) return {};
    if (PyDict_GET_SIZE(keywords.get()) != given + PyDict_GET_SIZE(sign_in_options)) {
        // A keyword given twice: named as the interpreter names the first.
        PyObject* key = nullptr;
        PyObject* option_value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(sign_in_options, &position, &key, &option_value)) {
            Ref held_key = Ref::borrow(key);
            const int taken = PySequence_Contains(k.credentials_keywords, held_key.get());
            if (taken < 0) return {};
            if (!taken) continue;
            keyword_given_twice(credentials_class, held_key.get());
            return {};
        }
    }
    Ref no_arguments = Ref::steal(PyTuple_New(0));
    if (!no_arguments) return {};
    return Ref::steal(PyObject_Call(credentials_class, no_arguments.get(), keywords.get()));
}

PyObject* create_and_connect_api(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    Ref api_class = global(DegiroAPI);
    if (!api_class) return nullptr;
    Ref credentials_class = global(Credentials);
    if (!credentials_class) return nullptr;
    Ref account = get_attribute(self, int_account.get());
    if (!account) return nullptr;
    Ref made_credentials = make_credentials(credentials_class.get(), args[1], args[2], account.get(), args[3]);
    if (!made_credentials) return nullptr;
    Ref api = call(api_class.get(), {made_credentials.get()});
    if (!api) return nullptr;

    Ref connected = call_method(api.get(), connect, {});
    if (!connected) {
        ExceptClause handler;
        if (handler.matches(frame_.ns, ConnectionError.get()) <= 0) return nullptr;
        return rewrap_connection_error(handler);
    }
    return api.release();
}

// The keywords handed on to Credentials only when given (and not None), so
// that a sign-in without them gives the library exactly the three it always had.
const Name* const sign_in_option_names[] = {&totp_secret_key, &one_time_password, &approval_timeout,
                                            &on_approval_request, &request_timeout};

// The dict never leaves this module, so a sign-in without options, by far the
// most common, shares one that stays empty.
Ref sign_in_options_of(PyObject* kwargs) noexcept {
    Ref options = Ref::borrow(k.no_options);
    for (const Name* option : sign_in_option_names) {
        PyObject* given = PyDict_GetItemWithError(kwargs, option->get());
        if (given == nullptr) {
            if (PyErr_Occurred()) return {};
            continue;
        }
        if (given == Py_None) continue;
        if (options.get() == k.no_options) {
            options = Ref::steal(PyDict_New());
            if (!options) return {};
        }
        // `kwargs.get(option) is not None` and then `kwargs[option]`: two
        // lookups, as Python makes them (a key of a caller's str subclass is
        // compared at each).
        Ref taken = subscript(kwargs, option->get());
        if (!taken || PyDict_SetItem(options.get(), option->get(), taken.get()) < 0) return {};
    }
    return options;
}

// self._create_and_connect_api(username, password, **sign_in_options)
Ref connect_through(PyObject* self, PyObject* user, PyObject* secret, PyObject* sign_in_options) noexcept {
    if (PyDict_GET_SIZE(sign_in_options) == 0) return call_method(self, _create_and_connect_api, {user, secret});
    Ref bound = get_attribute(self, _create_and_connect_api.get());
    if (!bound) return {};
    Ref positional = Ref::steal(PyTuple_Pack(2, user, secret));
    if (!positional) return {};
    return Ref::steal(PyObject_Call(bound.get(), positional.get(), sign_in_options));
}

// `getattr(obj, name, default)`: getattr is no held builtin, so it is looked
// up now, and called when the name has been rebound.
int get_with_default(PyObject* obj, const Name& attribute, PyObject* fallback, Ref& found) noexcept {
    Ref lookup = global(getattr_);
    if (!lookup) return -1;
    if (!is_builtin(lookup.get(), "getattr")) {
        found = call(lookup.get(), {obj, attribute.get(), fallback});
        return found ? 0 : -1;
    }
    const int has = get_optional_attribute(obj, attribute.get(), found);
    if (has == 0) found = Ref::borrow(fallback);
    return has < 0 ? -1 : 0;
}

// Whether the user let this session in with a second factor: a setup key or
// a one-time code was given, or the API object says DEGIRO's app approved it
// (`getattr(api, "approved_in_app", False)`).
int signed_in_by_the_user(PyObject* api, PyObject* sign_in_options) noexcept {
    const int with_key = PyDict_Contains(sign_in_options, totp_secret_key.get());
    if (with_key != 0) return with_key;
    const int with_code = PyDict_Contains(sign_in_options, one_time_password.get());
    if (with_code != 0) return with_code;
    Ref approved;
    if (get_with_default(api, approved_in_app, Py_False, approved) < 0) return -1;
    return truth(approved.get());
}

// `"totp_secret_key" in sign_in_options and getattr(api, "credentials", None) is None`:
// an API object that cannot take the account number after connecting.
int cannot_take_the_number(PyObject* api, PyObject* sign_in_options) noexcept {
    const int with_key = PyDict_Contains(sign_in_options, totp_secret_key.get());
    if (with_key <= 0) return with_key;
    Ref found;
    if (get_with_default(api, credentials, Py_None, found) < 0) return -1;
    return found.get() == Py_None;
}

// `from velmora.connector import first_session`
Ref first_session() noexcept { return import_module(frame_.ns.globals, first_session_module.get()); }

// Reading the account number has just failed: `except BaseException:` signs
// the first session out quietly, then raises the error again.
PyObject* sign_out_and_raise_again(PyObject* api) noexcept {
    ExceptClause handler;
    if (handler.matches(frame_.ns, BaseException.get()) <= 0) return nullptr;
    Ref module = first_session();
    if (!module || !call_method(module.get(), sign_out_quietly, {api})) return nullptr;
    PyErr_SetRaisedException(Py_NewRef(handler.caught()));
    return nullptr;
}

PyObject* authenticate_with_username_password(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    PyObject* kwargs = args[1];  // a new dict of the keyword arguments
    auto keyword = [kwargs](const Name& key) -> Ref {
        PyObject* found = PyDict_GetItemWithError(kwargs, key.get());
        if (found != nullptr) return Ref::borrow(found);
        return PyErr_Occurred() ? Ref() : none();
    };
    Ref user = keyword(username);
    if (!user) return nullptr;
    Ref secret = keyword(password);
    if (!secret) return nullptr;
    Ref account = keyword(int_account);
    if (!account || set_attribute(self, int_account.get(), account.get()) < 0) return nullptr;

    int present = truth(user.get());
    if (present > 0) present = truth(secret.get());
    if (present < 0) return nullptr;
    if (!present) return raise_new(held[held_ValueError], k.missing_credentials);

    Ref sign_in_options = sign_in_options_of(kwargs);
    if (!sign_in_options) return nullptr;
    Ref api = connect_through(self, user.get(), secret.get(), sign_in_options.get());
    if (!api) return nullptr;
    account = get_attribute(self, int_account.get());
    if (!account) return nullptr;
    const int has_account = truth(account.get());
    if (has_account < 0) return nullptr;
    if (!has_account) {
        Ref client_details_table = call_method(api.get(), get_client_details, {});
        if (!client_details_table) return sign_out_and_raise_again(api.get());
        if (client_details_table.get() == Py_None) {
            raise_connection_error(k.no_client_details);
            return sign_out_and_raise_again(api.get());
        }
        Ref details = subscript(client_details_table.get(), data.get());
        if (!details) return sign_out_and_raise_again(api.get());
        Ref number = subscript(details.get(), intAccount.get());
        if (!number || set_attribute(self, int_account.get(), number.get()) < 0) {
            return sign_out_and_raise_again(api.get());
        }
        const int keep_session = signed_in_by_the_user(api.get(), sign_in_options.get());
        if (keep_session < 0) return nullptr;
        const int renew = keep_session ? cannot_take_the_number(api.get(), sign_in_options.get()) : 0;
        if (renew < 0) return nullptr;
        if (renew) {
            // A second sign-in, with the code of the next window: DEGIRO refuses a code used once.
            Ref module = first_session();
            if (!module || !call_method(api.get(), logout, {})) return nullptr;
            if (!call_method(module.get(), wait_for_next_code_window, {})) return nullptr;
            api = connect_through(self, user.get(), secret.get(), sign_in_options.get());
            if (!api) return nullptr;
        } else if (keep_session) {
            // A second sign-in would ask the user again, or send a used code:
            // the session is kept and given the number. The value is read
            // before the target, as an assignment evaluates them.
            number = get_attribute(self, int_account.get());
            if (!number) return nullptr;
            Ref api_credentials = get_attribute(api.get(), credentials.get());
            if (!api_credentials || set_attribute(api_credentials.get(), int_account.get(), number.get()) < 0) {
                return nullptr;
            }
        } else {
            if (!call_method(api.get(), logout, {})) return nullptr;
            api = connect_through(self, user.get(), secret.get(), sign_in_options.get());
            if (!api) return nullptr;
        }
    }
    if (set_attribute(self, trading_api.get(), api.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* authenticate_with_email_password(PyObject* const*) noexcept {
    return raise_new(held[held_NotImplementedError], k.no_email_sign_in);
}

PyObject* authenticate_with_token(PyObject* const*) noexcept {
    return raise_new(held[held_NotImplementedError], k.no_token_sign_in);
}

PyObject* logout_with_username_password(PyObject* const* args) noexcept {
    Ref api = get_attribute(args[0], trading_api.get());
    if (!api || !call_method(api.get(), logout, {})) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace velmora::dutchlink
