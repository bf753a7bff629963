// velmora.dutchlink: BrokerDeGiro, the DEGIRO broker, reached through the
// client library degiro_connector (through velmora's own layer,
// velmora.connector, for releases without the protobuf messages).
//
// Every step happens in the order a Python transcription of the class would
// perform it, with global names resolved at each call. Where every object
// involved is of an exact builtin type, so that no user code can run or see
// it, repeated work is done once (the product lookup and the exchange id
// conversion of the exchange search) and the record update skips its
// temporary dict.
#include "class_builder.hpp"
#include "function.hpp"
#include "module_frame.hpp"
#include "operations.hpp"
#include "version_specific.hpp"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace velmora {
namespace {

// --- names

Name json("json");
Name pb_handler_module("degiro_connector.core.helpers.pb_handler");
Name pb_handler("pb_handler");
Name api_module("degiro_connector.trading.api");
Name API("API");
Name DegiroAPI("DegiroAPI");
Name models_module("degiro_connector.trading.models.trading_pb2");
Name Credentials("Credentials");
Name ProductsInfo("ProductsInfo");
Name Update("Update");
// velmora's own layer, in the place of releases without the protobuf messages.
Name layer_pb_handler_module("velmora.connector.pb_handler");
Name layer_api_module("velmora.connector.api");
Name layer_models_module("velmora.connector.models");
Name library_submodule_prefix("degiro_connector.");
Name velmora_contract("velmora.contract");
Name BrokerBase("BrokerBase");
Name velmora_utils("velmora.utils");
Name get_exchange_mic_to_suffix_dict("get_exchange_mic_to_suffix_dict");
Name ConnectionError("ConnectionError");
Name KeyError("KeyError");
Name int_("int");

Name int_account("int_account");
Name trading_api("trading_api");
Name username("username");
Name password("password");
Name connect("connect");
Name get_client_details("get_client_details");
Name logout("logout");
Name data("data");
Name intAccount("intAccount");
Name credentials("credentials");
Name approved_in_app("approved_in_app");
Name totp_secret_key("totp_secret_key");
Name one_time_password("one_time_password");
Name approval_timeout("approval_timeout");
Name on_approval_request("on_approval_request");
Name request_timeout("request_timeout");
Name _create_and_connect_api("_create_and_connect_api");
Name RequestList("RequestList");
Name Request("Request");
Name values("values");
Name extend("extend");
Name Option("Option");
Name PORTFOLIO("PORTFOLIO");
Name get_update("get_update");
Name dumps("dumps");
Name message_to_dict("message_to_dict");
Name portfolio("portfolio");
Name _aggregated_active_holdings("_aggregated_active_holdings");
Name _can_cast_to_int("_can_cast_to_int");
Name _create_new_active_holding("_create_new_active_holding");
Name _get_stock_info("_get_stock_info");
Name _map_holdings_with_info("_map_holdings_with_info");
Name _get_ticker_with_suffix("_get_ticker_with_suffix");
Name get_products_config("get_products_config");
Name get_products_info("get_products_info");
Name exchanges("exchanges");
Name products("products");
Name get("get");
Name update("update");
Name value("value");
Name id("id");
Name size("size");
Name symbol("symbol");
Name name("name");
Name exchangeId("exchangeId");
Name city("city");
Name country("country");
Name micCode("micCode");
Name US("US");
Name dot(".");
Name empty_text("");

// The StockHolding record's keys, in record order.
Name internal_id("internal_id");
Name isin("isin");
Name ticker("ticker");
Name ticker_suffix("ticker_suffix");
Name company("company");
Name exchange_id("exchange_id");
Name exchange_name("exchange_name");
Name exchange_city("exchange_city");
Name exchange_country("exchange_country");
Name currency("currency");
Name quantity("quantity");

Name ValueError("ValueError");
Name NotImplementedError("NotImplementedError");
Name enumerate("enumerate");

enum Held { held_ValueError, held_NotImplementedError, held_enumerate, held_count };
const Name* const held_names[held_count] = {&ValueError, &NotImplementedError, &enumerate};
PyObject* held[held_count] = {};

int body(PyObject* module) noexcept;
ModuleFrame frame_ = {.def = module_definition("dutchlink"), .held_names = held_names, .held = held, .body = body};

// Objects made once at import and owned for the life of the process.
struct Constants {
    PyObject* credentials_keywords;  // ("username", "password", "int_account")
    PyObject* request_keywords;      // ("option", "last_updated")
    PyObject* request_list_keyword;  // ("request_list",)
    PyObject* message_keyword;       // ("message",)
    PyObject* raw_keyword;           // ("raw",)
    PyObject* request_raw_keywords;  // ("request", "raw")
    PyObject* zero;                  // 0
    PyObject* zero_float;            // 0.0
    PyObject* empty_record;          // the StockHolding keys, all None, in record order
    PyObject* missing_credentials;   // "Both 'username' and 'password' must be provided."
    PyObject* no_email_sign_in;
    PyObject* no_token_sign_in;
    PyObject* failed_connect_prefix;
    PyObject* no_client_details;
    PyObject* no_options;            // {}: never changed
    // The client library logs a failed request and answers None.
    PyObject* portfolio_unanswered;
    PyObject* products_info_unanswered;
    PyObject* products_config_unanswered;
};
Constants k = {};

int make_constants() noexcept {
    if (k.credentials_keywords != nullptr) return 0;
    Ref record = Ref::steal(PyDict_New());
    if (!record) return -1;
    for (const Name* key : {&internal_id, &isin, &ticker, &ticker_suffix, &company, &exchange_id, &exchange_name,
                            &exchange_city, &exchange_country, &currency, &quantity}) {
        if (PyDict_SetItem(record.get(), key->get(), Py_None) < 0) return -1;
    }
    Constants made = {
        keyword_names({"username", "password", "int_account"}).release(),
        keyword_names({"option", "last_updated"}).release(),
        keyword_names({"request_list"}).release(),
        keyword_names({"message"}).release(),
        keyword_names({"raw"}).release(),
        keyword_names({"request", "raw"}).release(),
        PyLong_FromLong(0),
        PyFloat_FromDouble(0.0),
        record.release(),
        PyUnicode_FromString("Both 'username' and 'password' must be provided."),
        PyUnicode_FromString("DEGIRO does not support authentication with email and password."),
        PyUnicode_FromString("DEGIRO does not support authentication with tokens."),
        PyUnicode_FromString("Failed to authenticate with Degiro API: "),
        PyUnicode_FromString("DEGIRO did not answer the client details request (the session may have expired, "
                             "or DEGIRO could not be reached): sign in again"),
        PyDict_New(),
        PyUnicode_FromString("DEGIRO did not answer the portfolio request (the session may have expired, or the "
                             "account number is wrong): sign in again"),
        PyUnicode_FromString("DEGIRO did not answer the product details request (the session may have expired, or "
                             "the account number is wrong): sign in again"),
        PyUnicode_FromString("DEGIRO did not answer the product configuration request (the session may have "
                             "expired): sign in again"),
    };
    PyObject* const* all = &made.credentials_keywords;
    const std::size_t count = sizeof(Constants) / sizeof(PyObject*);
    for (std::size_t i = 0; i < count; ++i) {
        if (all[i] == nullptr) {
            for (std::size_t j = 0; j < count; ++j) Py_XDECREF(all[j]);
            return -1;
        }
    }
    k = made;
    return 0;
}

Ref global(const Name& n) noexcept { return lookup_global(frame_.ns, n.get()); }

// `raise ConnectionError(message)`, the class looked up as a global name.
PyObject* raise_connection_error(PyObject* message) noexcept {
    Ref exc_class = global(ConnectionError);
    if (!exc_class) return nullptr;
    return raise_new(exc_class.get(), message);
}

// self.<method>(args...): the attribute is read first, then called.
Ref call_method(PyObject* obj, const Name& method, std::initializer_list<PyObject*> args,
                PyObject* kwnames = nullptr) noexcept {
    Method callable(obj, method.get());
    if (!callable.ok()) return {};
    return callable(args, kwnames);
}

// The builtin int at call time (a global name like any other): int(obj).
Ref convert_with(PyObject* int_type, PyObject* obj) noexcept {
    if (int_type == reinterpret_cast<PyObject*>(&PyLong_Type)) return Ref::steal(PyNumber_Long(obj));
    return Ref::steal(PyObject_CallOneArg(int_type, obj));
}

Ref to_int(PyObject* obj) noexcept {
    Ref int_type = global(int_);
    if (!int_type) return {};
    return convert_with(int_type.get(), obj);
}

// ---------------------------------------------------------------- sign-in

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
    PyObject* key = nullptr;
    PyObject* option_value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(sign_in_options, &position, &key, &option_value)) {
        const int taken = PyDict_Contains(keywords.get(), key);
        if (taken < 0) return {};
        if (taken) {
            // As the interpreter words a keyword given twice in one call.
            Ref callee = Ref::steal(_PyObject_FunctionStr(credentials_class));
            if (callee) {
                PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", callee.get(), key);
            }
            return {};
        }
        if (PyDict_SetItem(keywords.get(), key, option_value) < 0) return {};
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
        if (PyDict_SetItem(options.get(), option->get(), given) < 0) return {};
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

// Whether the user let this session in: a one-time code was given, or the
// API object says DEGIRO's app approved it (`getattr(api, "approved_in_app", False)`).
int signed_in_by_the_user(PyObject* api, PyObject* sign_in_options) noexcept {
    const int with_code = PyDict_Contains(sign_in_options, one_time_password.get());
    if (with_code != 0) return with_code;
    Ref approved;
    const int has = get_optional_attribute(api, approved_in_app.get(), approved);
    if (has <= 0) return has;
    return truth(approved.get());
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
        if (!client_details_table) return nullptr;
        if (client_details_table.get() == Py_None) {
            Ref exc_class = global(ConnectionError);
            return exc_class ? raise_new(exc_class.get(), k.no_client_details) : nullptr;
        }
        Ref details = subscript(client_details_table.get(), data.get());
        if (!details) return nullptr;
        Ref number = subscript(details.get(), intAccount.get());
        if (!number || set_attribute(self, int_account.get(), number.get()) < 0) return nullptr;
        const int keep_session = signed_in_by_the_user(api.get(), sign_in_options.get());
        if (keep_session < 0) return nullptr;
        if (keep_session) {
            // A second sign-in would ask the user again, or fail with a used
            // code: the session is kept and given the number.
            Ref api_credentials = get_attribute(api.get(), credentials.get());
            if (!api_credentials) return nullptr;
            number = get_attribute(self, int_account.get());
            if (!number || set_attribute(api_credentials.get(), int_account.get(), number.get()) < 0) return nullptr;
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

// ---------------------------------------------------------------- holdings

PyObject* get_current_stock_holdings(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    Ref update_class = global(Update);
    if (!update_class) return nullptr;
    Ref request_list = call_method(update_class.get(), RequestList, {});
    if (!request_list) return nullptr;
    Ref request_values = get_attribute(request_list.get(), values.get());
    if (!request_values) return nullptr;
    Ref extend_values = get_attribute(request_values.get(), extend.get());
    if (!extend_values) return nullptr;

    update_class = global(Update);
    if (!update_class) return nullptr;
    Ref request_class = get_attribute(update_class.get(), Request.get());
    if (!request_class) return nullptr;
    update_class = global(Update);
    if (!update_class) return nullptr;
    Ref options = get_attribute(update_class.get(), Option.get());
    if (!options) return nullptr;
    Ref portfolio_option = get_attribute(options.get(), PORTFOLIO.get());
    if (!portfolio_option) return nullptr;
    Ref request = call(request_class.get(), {portfolio_option.get(), k.zero}, k.request_keywords);
    if (!request) return nullptr;
    Ref requests = Ref::steal(PyList_New(1));
    if (!requests) return nullptr;
    PyList_SET_ITEM(requests.get(), 0, request.release());
    if (!call(extend_values.get(), {requests.get()})) return nullptr;

    Ref api = get_attribute(self, trading_api.get());
    if (!api) return nullptr;
    Ref update_reply = call_method(api.get(), get_update, {request_list.get()}, k.request_list_keyword);
    if (!update_reply) return nullptr;
    if (update_reply.get() == Py_None) return raise_connection_error(k.portfolio_unanswered);

    Ref json_module = global(json);
    if (!json_module) return nullptr;
    Ref to_json = get_attribute(json_module.get(), dumps.get());
    if (!to_json) return nullptr;
    Method aggregate(self, _aggregated_active_holdings.get());
    if (!aggregate.ok()) return nullptr;

    Ref handler = global(pb_handler);
    if (!handler) return nullptr;
    Ref converted = call_method(handler.get(), message_to_dict, {update_reply.get()}, k.message_keyword);
    if (!converted) return nullptr;
    Ref portfolio_section = subscript(converted.get(), portfolio.get());
    if (!portfolio_section) return nullptr;
    Ref positions = subscript(portfolio_section.get(), values.get());
    if (!positions) return nullptr;

    Ref holdings = aggregate({positions.get()});
    if (!holdings) return nullptr;
    return call(to_json.get(), {holdings.get()}).release();
}

// `entry["value"] == 0.0`
int is_zero_value(PyObject* entry) noexcept {
    Ref amount = subscript(entry, value.get());
    if (!amount) return -1;
    if (PyFloat_CheckExact(amount.get())) return PyFloat_AS_DOUBLE(amount.get()) == 0.0;
    return equals(amount.get(), k.zero_float);
}

// One portfolio entry: appends its record and its int id when it is active.
int aggregate_entry(PyObject* self, PyObject* entry, PyObject* active_holdings, PyObject* active_holding_ids) noexcept {
    const int zero = is_zero_value(entry);
    if (zero != 0) return zero < 0 ? -1 : 0;

    Method can_cast(self, _can_cast_to_int.get());
    if (!can_cast.ok()) return -1;
    Ref position_id = subscript(entry, id.get());
    if (!position_id) return -1;
    Ref castable = can_cast({position_id.get()});
    if (!castable) return -1;
    const int keep = truth(castable.get());
    if (keep <= 0) return keep;

    Method create(self, _create_new_active_holding.get());
    if (!create.ok()) return -1;
    position_id = subscript(entry, id.get());
    if (!position_id) return -1;
    Ref position_size = subscript(entry, size.get());
    if (!position_size) return -1;
    Ref record = create({position_id.get(), position_size.get()});
    if (!record || PyList_Append(active_holdings, record.get()) < 0) return -1;

    position_id = subscript(entry, id.get());
    if (!position_id) return -1;
    Ref product_id = to_int(position_id.get());
    if (!product_id) return -1;
    return PyList_Append(active_holding_ids, product_id.get());
}

PyObject* aggregated_active_holdings(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    PyObject* all_holdings = args[1];
    Ref active_holdings = Ref::steal(PyList_New(0));
    if (!active_holdings) return nullptr;
    Ref active_holding_ids = Ref::steal(PyList_New(0));
    if (!active_holding_ids) return nullptr;

    if (PyList_CheckExact(all_holdings)) {
        // As a list iterator does it: the length is read anew at each step.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all_holdings); ++i) {
            Ref entry = Ref::borrow(PyList_GET_ITEM(all_holdings, i));
            if (aggregate_entry(self, entry.get(), active_holdings.get(), active_holding_ids.get()) < 0) {
                return nullptr;
            }
        }
    } else {
        Ref iterator = Ref::steal(PyObject_GetIter(all_holdings));
        if (!iterator) return nullptr;
        while (Ref entry = Ref::steal(PyIter_Next(iterator.get()))) {
            if (aggregate_entry(self, entry.get(), active_holdings.get(), active_holding_ids.get()) < 0) {
                return nullptr;
            }
        }
        if (PyErr_Occurred()) return nullptr;
    }

    Ref stock_info = call_method(self, _get_stock_info, {active_holding_ids.get()});
    if (!stock_info) return nullptr;
    Ref active_holdings_info = subscript(stock_info.get(), data.get());
    if (!active_holdings_info) return nullptr;
    Ref api = get_attribute(self, trading_api.get());
    if (!api) return nullptr;
    Ref config = call_method(api.get(), get_products_config, {Py_True}, k.raw_keyword);
    if (!config) return nullptr;
    if (config.get() == Py_None) return raise_connection_error(k.products_config_unanswered);
    Ref exchange_info = subscript(config.get(), exchanges.get());
    if (!exchange_info) return nullptr;
    return call_method(self, _map_holdings_with_info,
                       {active_holdings.get(), active_holdings_info.get(), exchange_info.get()})
        .release();
}

PyObject* create_new_active_holding(PyObject* const* args) noexcept {
    // A copy of the template keeps the key order and shares its key table.
    Ref record = Ref::steal(PyDict_Copy(k.empty_record));
    if (!record) return nullptr;
    if (PyDict_SetItem(record.get(), internal_id.get(), args[1]) < 0) return nullptr;
    if (PyDict_SetItem(record.get(), quantity.get(), args[2]) < 0) return nullptr;
    return record.release();
}

// ---------------------------------------------------------------- product details

PyObject* get_stock_info(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    Ref info_class = global(ProductsInfo);
    if (!info_class) return nullptr;
    Ref request = call_method(info_class.get(), Request, {});
    if (!request) return nullptr;
    Ref request_products = get_attribute(request.get(), products.get());
    if (!request_products || !call_method(request_products.get(), extend, {args[1]})) return nullptr;
    Ref api = get_attribute(self, trading_api.get());
    if (!api) return nullptr;
    Ref products_info = call_method(api.get(), get_products_info, {request.get(), Py_True}, k.request_raw_keywords);
    if (products_info.get() == Py_None) return raise_connection_error(k.products_info_unanswered);
    return products_info.release();
}

PyObject* own_ticker_function = nullptr;  // BrokerDeGiro._get_ticker_with_suffix as made at import

// One call of _map_holdings_with_info. While `pure` holds, no user code
// can have run since the call began: every object read so far was of an
// exact builtin type, and the product table is an exact dict whose keys are
// all exact text or ints (so that looking a key up runs no __hash__ or
// __eq__ of a caller's). Only then may the exchange search skip repeating
// its product lookup and exchange id conversion. The first step that could
// run user code clears `pure` for the rest of the call.
struct Mapping {
    PyObject* self;
    PyObject* holdings_info;
    PyObject* exchanges_info;
    PyObject* suffixes;
    bool plain_suffixes;  // an exact dict of plain keys and values
    bool pure;
    // While pure: the position of the first exchange entry for each id, made
    // at the first search when every entry is an exact dict with an exact int
    // "id" (null when it is not, or not made yet).
    Ref first_position_by_id;
    bool positions_tried = false;
    // Dicts already found plain during this call. Valid while pure: nothing
    // but user code could have changed their keys or freed them.
    PyObject* known_plain[16] = {};
};

bool plain_key(PyObject* obj) noexcept { return PyUnicode_CheckExact(obj) || PyLong_CheckExact(obj); }

// Values whose hashing, comparison, truth and formatting run no user code.
bool plain_scalar(PyObject* obj) noexcept {
    return plain_key(obj) || PyFloat_CheckExact(obj) || obj == Py_None || PyBool_Check(obj);
}

// An exact dict whose keys (and, when asked, values) are all plain.
bool plain_table(PyObject* table, bool values_too) noexcept {
    if (!PyDict_CheckExact(table)) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(table, &position, &key, &value)) {
        if (!plain_key(key) || (values_too && !plain_scalar(value))) return false;
    }
    return true;
}

// container[key], noting whether the lookup could have run user code.
// A dict lookup runs no user code only when every stored key is plain: a
// key of a caller's type whose hash collides with ours would be compared
// through its own __eq__.
bool plain_dict(PyObject* obj) noexcept { return plain_table(obj, false); }

bool known_plain_dict(Mapping& m, PyObject* container) noexcept {
    PyObject*& slot = m.known_plain[(reinterpret_cast<std::uintptr_t>(container) >> 4) % std::size(m.known_plain)];
    if (slot == container) return true;
    if (!plain_dict(container)) return false;
    slot = container;
    return true;
}

Ref read(Mapping& m, PyObject* container, PyObject* key) noexcept {
    if (m.pure && !known_plain_dict(m, container)) m.pure = false;
    return subscript(container, key);
}

// holdings_info[holding["internal_id"]]
Ref product_entry(Mapping& m, PyObject* holding) noexcept {
    Ref key = read(m, holding, internal_id.get());
    if (!key) return {};
    // The product table's keys were checked once for the whole call.
    if (!plain_key(key.get())) m.pure = false;
    return subscript(m.holdings_info, key.get());
}

// int(<value>) with the builtin int at call time.
Ref read_int(Mapping& m, PyObject* value) noexcept {
    Ref int_type = global(int_);
    if (!int_type) return {};
    if (int_type.get() != reinterpret_cast<PyObject*>(&PyLong_Type) || !plain_key(value)) m.pure = false;
    return convert_with(int_type.get(), value);
}

// int(holdings_info[holding["internal_id"]]["exchangeId"])
Ref product_exchange_id(Mapping& m, PyObject* holding) noexcept {
    Ref product = product_entry(m, holding);
    if (!product) return {};
    Ref exchange = read(m, product.get(), exchangeId.get());
    if (!exchange) return {};
    return read_int(m, exchange.get());
}

// One step of the search: entry["id"] == int(<the product's exchangeId>).
// `wanted` keeps the converted id while nothing could have changed it.
int ids_equal(Mapping& m, PyObject* entry_id, PyObject* wanted) noexcept {
    if (PyLong_CheckExact(entry_id) && PyLong_CheckExact(wanted)) {
        return PyObject_RichCompareBool(entry_id, wanted, Py_EQ);
    }
    if (!plain_scalar(entry_id)) m.pure = false;
    return equals(entry_id, wanted);
}

int exchange_matches(Mapping& m, PyObject* entry_id, PyObject* holding, Ref& wanted) noexcept {
    if (!m.pure || !wanted) {
        wanted = product_exchange_id(m, holding);
        if (!wanted) return -1;
    }
    return ids_equal(m, entry_id, wanted.get());
}

// The exchange list indexed by id, when its entries allow it.
void index_exchanges(Mapping& m) noexcept {
    m.positions_tried = true;
    Ref positions = Ref::steal(PyDict_New());
    if (!positions) {
        PyErr_Clear();  // only an optimisation
        return;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(m.exchanges_info); ++i) {
        PyObject* entry = PyList_GET_ITEM(m.exchanges_info, i);
        PyObject* entry_id = plain_dict(entry) ? PyDict_GetItemWithError(entry, id.get()) : nullptr;
        if (entry_id == nullptr || !PyLong_CheckExact(entry_id)) {
            PyErr_Clear();
            return;
        }
        Ref position = Ref::steal(PyLong_FromSsize_t(i));
        if (!position || PyDict_SetDefault(positions.get(), entry_id, position.get()) == nullptr) {
            PyErr_Clear();
            return;
        }
    }
    m.first_position_by_id = std::move(positions);
}

// The position of the first exchange entry whose "id" equals the product's
// exchange id; None when there is none. -1 with an exception on failure.
int find_exchange(Mapping& m, PyObject* holding, Ref& exchange_index) noexcept {
    Ref wanted;
    if (PyList_CheckExact(m.exchanges_info)) {
        Py_ssize_t start = 0;
        if (m.pure && !m.positions_tried) index_exchanges(m);
        if (m.pure && m.first_position_by_id && PyList_GET_SIZE(m.exchanges_info) > 0) {
            // The walk's first step, then the index answers for the rest as
            // long as the conversion ran no user code.
            Ref first_entry = Ref::borrow(PyList_GET_ITEM(m.exchanges_info, 0));
            Ref first_id = read(m, first_entry.get(), id.get());
            if (!first_id) return -1;
            wanted = product_exchange_id(m, holding);
            if (!wanted) return -1;
            if (m.pure && PyLong_CheckExact(wanted.get())) {
                PyObject* position = PyDict_GetItemWithError(m.first_position_by_id.get(), wanted.get());
                if (position == nullptr && PyErr_Occurred()) return -1;
                exchange_index = position != nullptr ? Ref::borrow(position) : none();
                return 0;
            }
            const int found = ids_equal(m, first_id.get(), wanted.get());
            if (found != 0) {
                if (found > 0) exchange_index = Ref::steal(PyLong_FromSsize_t(0));
                return found < 0 || !exchange_index ? -1 : 0;
            }
            start = 1;
        }
        for (Py_ssize_t i = start; i < PyList_GET_SIZE(m.exchanges_info); ++i) {
            Ref entry = Ref::borrow(PyList_GET_ITEM(m.exchanges_info, i));
            Ref entry_id = read(m, entry.get(), id.get());
            if (!entry_id) return -1;
            const int found = exchange_matches(m, entry_id.get(), holding, wanted);
            if (found < 0) return -1;
            if (found) {
                exchange_index = Ref::steal(PyLong_FromSsize_t(i));
                return exchange_index ? 0 : -1;
            }
        }
        exchange_index = none();
        return 0;
    }
    m.pure = false;
    Ref numbered = Ref::steal(PyObject_CallOneArg(held[held_enumerate], m.exchanges_info));
    if (!numbered) return -1;
    while (Ref pair = Ref::steal(PyIter_Next(numbered.get()))) {
        Ref entry_id = read(m, PyTuple_GET_ITEM(pair.get(), 1), id.get());
        if (!entry_id) return -1;
        const int found = exchange_matches(m, entry_id.get(), holding, wanted);
        if (found < 0) return -1;
        if (found) {
            exchange_index = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 0));
            return 0;
        }
    }
    if (PyErr_Occurred()) return -1;
    exchange_index = none();
    return 0;
}

// The ten values written into a record, in the order they are computed.
enum Field {
    f_isin, f_ticker, f_company, f_exchange_id, f_exchange_name, f_exchange_city, f_exchange_country, f_currency,
    f_ticker_suffix, f_internal_id, field_count
};
const Name* const field_keys[field_count] = {&isin,          &ticker,           &company,  &exchange_id,
                                             &exchange_name, &exchange_city,    &exchange_country,
                                             &currency,      &ticker_suffix,    &internal_id};

// exchanges_info[exchange_index], subscripted anew at each use.
Ref exchange_entry(Mapping& m, PyObject* exchange_index) noexcept {
    if (PyList_CheckExact(m.exchanges_info) && PyLong_CheckExact(exchange_index)) {
        return Ref::steal(PySequence_GetItem(m.exchanges_info, PyLong_AsSsize_t(exchange_index)));
    }
    m.pure = false;
    return Ref::steal(PyObject_GetItem(m.exchanges_info, exchange_index));
}

// `try: detail = exchanges_info[exchange_index][key]` / `except KeyError:`
// A listed exchange may lack a detail (FundShare Matching, where DEGIRO's
// funds trade, has no MIC code), which then reads as None. 1 when present,
// 0 when missing, -1 with an exception set.
int exchange_detail(Mapping& m, PyObject* exchange_index, const Name& key, Ref& detail) noexcept {
    Ref entry = exchange_entry(m, exchange_index);
    if (!entry) return -1;
    detail = read(m, entry.get(), key.get());
    if (detail) return 1;
    m.pure = false;
    ExceptClause handler;
    if (handler.matches(frame_.ns, KeyError.get()) <= 0) return -1;
    detail = none();
    return 0;
}

// self._get_ticker_with_suffix(symbol, mic, country, table), or the bare
// symbol when the exchange has no MIC code.
Ref ticker_with_suffix(Mapping& m, PyObject* holding_info, PyObject* exchange_index) noexcept {
    Method to_ticker(m.self, _get_ticker_with_suffix.get());
    if (!to_ticker.ok()) return {};
    Ref product_symbol = read(m, holding_info, symbol.get());
    if (!product_symbol) return {};
    Ref mic;
    const int has_mic = exchange_detail(m, exchange_index, micCode, mic);
    if (has_mic <= 0) return has_mic < 0 ? Ref() : product_symbol;
    Ref exchange_country_code;
    if (exchange_detail(m, exchange_index, country, exchange_country_code) < 0) return {};
    // Our own method on plain values runs no user code; anything else might.
    if (!to_ticker.is_unbound(own_ticker_function) || !m.plain_suffixes ||
        !plain_scalar(product_symbol.get()) || !plain_scalar(mic.get()) || !plain_scalar(exchange_country_code.get())) {
        m.pure = false;
    }
    Ref result = to_ticker({product_symbol.get(), mic.get(), exchange_country_code.get(), m.suffixes});
    if (result && !plain_scalar(result.get())) m.pure = false;
    return result;
}

int compute_fields(Mapping& m, PyObject* holding, PyObject* holding_info, PyObject* exchange_index,
                   Ref (&field)[field_count]) noexcept {
    const bool known_exchange = exchange_index != Py_None;
    if (!(field[f_isin] = read(m, holding_info, isin.get()))) return -1;
    if (!(field[f_ticker] = read(m, holding_info, symbol.get()))) return -1;
    if (!(field[f_company] = read(m, holding_info, name.get()))) return -1;
    if (!(field[f_exchange_id] = read(m, holding_info, exchangeId.get()))) return -1;
    if (known_exchange) {
        if (exchange_detail(m, exchange_index, name, field[f_exchange_name]) < 0 ||
            exchange_detail(m, exchange_index, city, field[f_exchange_city]) < 0 ||
            exchange_detail(m, exchange_index, country, field[f_exchange_country]) < 0) {
            return -1;
        }
    } else {
        // An exchange missing from the list leaves the exchange details
        // empty instead of failing the whole portfolio.
        field[f_exchange_name] = field[f_exchange_city] = field[f_exchange_country] = none();
    }
    if (!(field[f_currency] = read(m, holding_info, currency.get()))) return -1;
    field[f_ticker_suffix] =
        known_exchange ? ticker_with_suffix(m, holding_info, exchange_index) : read(m, holding_info, symbol.get());
    if (!field[f_ticker_suffix]) return -1;
    Ref position_id = read(m, holding, internal_id.get());
    if (!position_id) return -1;
    field[f_internal_id] = read_int(m, position_id.get());
    return field[f_internal_id] ? 0 : -1;
}

int map_holding(Mapping& m, PyObject* holding) noexcept {
    Ref holding_info = product_entry(m, holding);
    if (!holding_info) return -1;
    Ref exchange_index;
    if (find_exchange(m, holding, exchange_index) < 0) return -1;
    // An exact dict's update cannot be replaced, so it is applied directly.
    const bool plain_record = PyDict_CheckExact(holding);
    Ref update_record;
    if (!plain_record) {
        m.pure = false;
        update_record = get_attribute(holding, update.get());
        if (!update_record) return -1;
    }
    Ref field[field_count];
    if (compute_fields(m, holding, holding_info.get(), exchange_index.get(), field) < 0) return -1;
    PyObject* target = holding;
    Ref changes;
    if (!plain_record) {
        changes = Ref::steal(PyDict_New());
        if (!changes) return -1;
        target = changes.get();
    }
    for (int i = 0; i < field_count; ++i) {
        if (PyDict_SetItem(target, field_keys[i]->get(), field[i].get()) < 0) return -1;
    }
    if (!plain_record && !call(update_record.get(), {changes.get()})) return -1;
    return 0;
}

PyObject* map_holdings_with_info(PyObject* const* args) noexcept {
    PyObject* holdings = args[1];
    Ref make_table = global(get_exchange_mic_to_suffix_dict);
    if (!make_table) return nullptr;
    Ref exchange_mic_to_suffix_dict = call(make_table.get(), {});
    if (!exchange_mic_to_suffix_dict) return nullptr;
    PyObject* suffixes = exchange_mic_to_suffix_dict.get();
    Mapping m = {args[0], args[2], args[3], suffixes, plain_table(suffixes, true), plain_table(args[2], false)};

    if (PyList_CheckExact(holdings)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(holdings); ++i) {
            Ref holding = Ref::borrow(PyList_GET_ITEM(holdings, i));
            if (map_holding(m, holding.get()) < 0) return nullptr;
        }
    } else {
        m.pure = false;
        Ref iterator = Ref::steal(PyObject_GetIter(holdings));
        if (!iterator) return nullptr;
        while (Ref holding = Ref::steal(PyIter_Next(iterator.get()))) {
            if (map_holding(m, holding.get()) < 0) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    return Py_NewRef(holdings);
}

// ticker + "." + suffix; tickers and suffixes are nearly always ASCII,
// which is copied directly.
PyObject* dotted_ticker(PyObject* ticker_text, PyObject* suffix_text) noexcept {
    if (PyUnicode_IS_ASCII(ticker_text) && PyUnicode_IS_ASCII(suffix_text)) {
        const Py_ssize_t ticker_length = PyUnicode_GET_LENGTH(ticker_text);
        const Py_ssize_t suffix_length = PyUnicode_GET_LENGTH(suffix_text);
        PyObject* joined = PyUnicode_New(ticker_length + 1 + suffix_length, 127);
        if (joined == nullptr) return nullptr;
        Py_UCS1* out = PyUnicode_1BYTE_DATA(joined);
        std::memcpy(out, PyUnicode_1BYTE_DATA(ticker_text), static_cast<std::size_t>(ticker_length));
        out[ticker_length] = '.';
        std::memcpy(out + ticker_length + 1, PyUnicode_1BYTE_DATA(suffix_text), static_cast<std::size_t>(suffix_length));
        return joined;
    }
    return PyUnicode_FromFormat("%U.%U", ticker_text, suffix_text);
}

PyObject* get_ticker_with_suffix(PyObject* const* args) noexcept {
    PyObject* ticker_name = args[1];
    PyObject* exchange_mic = args[2];
    PyObject* exchange_country = args[3];
    PyObject* table = args[4];
    Ref suffix;
    if (PyDict_CheckExact(table)) {
        PyObject* found = PyDict_GetItemWithError(table, exchange_mic);
        if (found == nullptr && PyErr_Occurred()) return nullptr;
        suffix = found != nullptr ? Ref::borrow(found) : none();
    } else {
        suffix = call_method(table, get, {exchange_mic});
        if (!suffix) return nullptr;
    }
    const int has_suffix = truth(suffix.get());
    if (has_suffix <= 0) return has_suffix < 0 ? nullptr : Py_NewRef(ticker_name);
    const int in_us = equals(exchange_country, US.get());
    if (in_us != 0) return in_us < 0 ? nullptr : Py_NewRef(ticker_name);
    Ref ticker_text = format_plain(ticker_name);
    if (!ticker_text) return nullptr;
    Ref suffix_text = format_plain(suffix.get());
    if (!suffix_text) return nullptr;
    return dotted_ticker(ticker_text.get(), suffix_text.get());
}

// Whether the builtin int surely accepts `value` without being asked: an
// exact int, or exact text of ASCII digits alone, short enough for any
// setting of sys.set_int_max_str_digits (which cannot go below 640).
bool surely_converts(PyObject* value) noexcept {
    if (PyLong_CheckExact(value)) return true;
    if (!PyUnicode_CheckExact(value) || !PyUnicode_IS_ASCII(value)) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(value);
    if (length == 0 || length > 640) return false;
    const Py_UCS1* text = PyUnicode_1BYTE_DATA(value);
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

PyObject* can_cast_to_int(PyObject* const* args) noexcept {
    // The converted number is discarded, so where the builtin int would
    // certainly succeed it need not be made.
    Ref int_type = global(int_);
    if (!int_type) return nullptr;
    if (int_type.get() == reinterpret_cast<PyObject*>(&PyLong_Type) && surely_converts(args[1])) Py_RETURN_TRUE;
    Ref converted = convert_with(int_type.get(), args[1]);
    if (converted) Py_RETURN_TRUE;
    if (!PyErr_ExceptionMatches(held[held_ValueError])) return nullptr;
    PyErr_Clear();
    Py_RETURN_FALSE;
}

// ---------------------------------------------------------------- the class

constexpr const char* p_self[] = {"self"};
constexpr const char* p_self_kwargs[] = {"self", "kwargs"};
constexpr const char* p_connect[] = {"self", "username", "password", "sign_in_options"};
constexpr const char* l_connect[] = {"trading_api", "e"};
constexpr const char* l_authenticate[] = {"username", "password", "option", "sign_in_options", "trading_api",
                                           "client_details_table"};
constexpr const char* l_holdings[] = {"request_list", "update"};
constexpr const char* p_aggregate[] = {"self", "all_holdings"};
constexpr const char* l_aggregate[] = {"active_holdings", "active_holding_ids", "holding", "active_holdings_info",
                                       "products_config", "exchange_info"};
constexpr const char* p_new_holding[] = {"self", "id", "size"};
constexpr const char* p_stock_info[] = {"self", "ids"};
constexpr const char* l_stock_info[] = {"request", "products_info"};
constexpr const char* p_map[] = {"self", "holdings", "holdings_info", "exchanges_info"};
constexpr const char* l_map[] = {"exchange_mic_to_suffix_dict", "holding", "holding_info", "exchange_index",
                                 "update_holding", "values", "key", "detail", "exchange", "to_ticker", "ticker_name",
                                 "exchange_mic", "exchange_country"};
constexpr const char* p_ticker[] = {"self", "ticker_name", "exchange_mic", "exchange_country",
                                    "exchange_mic_to_suffix_dict"};
constexpr const char* l_ticker[] = {"suffix"};
constexpr const char* p_can_cast[] = {"self", "value"};
constexpr Annotation returns_none[] = {{"return", "None"}};

constexpr FunctionSpec methods[] = {
    {"__init__", "BrokerDeGiro.__init__", p_self, false, {}, {}, init},
    {"_create_and_connect_api", "BrokerDeGiro._create_and_connect_api", p_connect, true, l_connect, {},
     create_and_connect_api},
    {"authenticate_with_username_password", "BrokerDeGiro.authenticate_with_username_password", p_self_kwargs, true,
     l_authenticate, returns_none, authenticate_with_username_password},
    {"authenticate_with_email_password", "BrokerDeGiro.authenticate_with_email_password", p_self_kwargs, true, {}, {},
     authenticate_with_email_password},
    {"authenticate_with_token", "BrokerDeGiro.authenticate_with_token", p_self_kwargs, true, {}, {},
     authenticate_with_token},
    {"logout_with_username_password", "BrokerDeGiro.logout_with_username_password", p_self_kwargs, true, {}, {},
     logout_with_username_password},
    {"get_current_stock_holdings", "BrokerDeGiro.get_current_stock_holdings", p_self, false, l_holdings, {},
     get_current_stock_holdings},
    {"_aggregated_active_holdings", "BrokerDeGiro._aggregated_active_holdings", p_aggregate, false, l_aggregate, {},
     aggregated_active_holdings},
    {"_create_new_active_holding", "BrokerDeGiro._create_new_active_holding", p_new_holding, false, {}, {},
     create_new_active_holding},
    {"_get_stock_info", "BrokerDeGiro._get_stock_info", p_stock_info, false, l_stock_info, {}, get_stock_info},
    {"_map_holdings_with_info", "BrokerDeGiro._map_holdings_with_info", p_map, false, l_map, {},
     map_holdings_with_info},
    {"_get_ticker_with_suffix", "BrokerDeGiro._get_ticker_with_suffix", p_ticker, false, l_ticker, {},
     get_ticker_with_suffix},
    {"_can_cast_to_int", "BrokerDeGiro._can_cast_to_int", p_can_cast, false, {}, {}, can_cast_to_int},
};

// Whether the pending error is a ModuleNotFoundError for a module inside the
// client library (not for the library itself): the installed release is one
// without the protobuf messages.
int library_lacks_messages(PyObject* caught) noexcept {
    if (!PyErr_GivenExceptionMatches(caught, PyExc_ModuleNotFoundError)) return 0;
    Ref missing = get_attribute(caught, name.get());
    if (!missing) return -1;
    if (!PyUnicode_Check(missing.get())) return 0;
    const Py_ssize_t starts =
        PyUnicode_Tailmatch(missing.get(), library_submodule_prefix.get(), 0, PY_SSIZE_T_MAX, -1);
    return starts < 0 ? -1 : starts != 0;
}

// With the import of pb_handler failed: velmora's own layer binds the same
// names when the release lacks them, imported inside the handler of that
// error (its context); any other failure propagates.
int import_layer(PyObject* globals) noexcept {
    Ref caught = Ref::steal(PyErr_GetRaisedException());
    const int lacks = library_lacks_messages(caught.get());
    if (lacks <= 0) {
        if (lacks == 0) {
            PyErr_SetRaisedException(caught.release());
        } else {
            Ref raised = Ref::steal(PyErr_GetRaisedException());
            PyException_SetContext(raised.get(), caught.release());
            PyErr_SetRaisedException(raised.release());
        }
        return -1;
    }
    Ref handler = import_module(globals, layer_pb_handler_module.get());
    if (!handler || PyDict_SetItem(globals, pb_handler.get(), handler.get()) < 0 ||
        import_from(globals, layer_api_module.get(), {{API, &DegiroAPI}}) < 0 ||
        import_from(globals, layer_models_module.get(), {{Credentials}, {ProductsInfo}, {Update}}) < 0) {
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        if (raised.get() != caught.get()) PyException_SetContext(raised.get(), caught.release());
        PyErr_SetRaisedException(raised.release());
        return -1;
    }
    return 0;
}

int body(PyObject* module) noexcept {
    PyObject* globals = frame_.ns.globals;
    if (make_constants() < 0) return -1;

    Ref json_module = import_module(globals, json.get());
    if (!json_module || PyDict_SetItem(globals, json.get(), json_module.get()) < 0) return -1;
    Ref handler = import_module(globals, pb_handler_module.get());
    if (handler) {
        if (PyDict_SetItem(globals, pb_handler.get(), handler.get()) < 0 ||
            import_from(globals, api_module.get(), {{API, &DegiroAPI}}) < 0 ||
            import_from(globals, models_module.get(), {{Credentials}, {ProductsInfo}, {Update}}) < 0) {
            return -1;
        }
    } else if (import_layer(globals) < 0) {
        return -1;
    }
    if (import_from(globals, velmora_contract.get(), {{BrokerBase}}) < 0 ||
        import_from(globals, velmora_utils.get(), {{get_exchange_mic_to_suffix_dict}}) < 0) {
        return -1;
    }

    Ref bases = single_base(frame_.ns, BrokerBase);
    if (!bases) return -1;
    ClassStatement statement(module, "BrokerDeGiro", bases.get());
    if (!statement.ok()) return -1;
    for (const FunctionSpec& method : methods) {
        Ref function = make_function(method, module);
        if (!function || statement.add(method.name, function.get()) < 0) return -1;
        if (method.body == get_ticker_with_suffix) Py_XSETREF(own_ticker_function, function.new_ref());
    }
    return statement.finish_into(globals);
}

}  // namespace
}  // namespace velmora

PyMODINIT_FUNC PyInit_dutchlink() { return velmora::frame_.init(); }
