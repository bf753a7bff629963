// velmora.dutchlink: BrokerDeGiro, the DEGIRO broker, reached through the
// client library degiro_connector (through velmora's own layer,
// velmora.connector, for releases without the protobuf messages).
//
// Every step happens in the order a Python transcription of the class would
// perform it, with global names resolved at each call. The one place that
// skips repeated work, _map_holdings_with_info, first checks that no code
// of a caller's can run during the work, and otherwise runs the
// transcription itself (see "_map_holdings_with_info" below).
#include "boundary.hpp"
#include "class_builder.hpp"
#include "function.hpp"
#include "module_frame.hpp"
#include "operations.hpp"
#include "version_specific.hpp"

#include <cstring>
#include <iterator>
#include <vector>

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

Ref make_empty_record() noexcept {
    Ref record = Ref::steal(PyDict_New());
    if (!record) return {};
    for (const Name* key : {&internal_id, &isin, &ticker, &ticker_suffix, &company, &exchange_id, &exchange_name,
                            &exchange_city, &exchange_country, &currency, &quantity}) {
        if (PyDict_SetItem(record.get(), key->get(), Py_None) < 0) return {};
    }
    return record;
}

Ref text(const char* utf8) noexcept { return Ref::steal(PyUnicode_FromString(utf8)); }

// Made one after the other, stopping at the first failure, so that no C API
// call is made while an exception is pending. Nothing is kept unless all
// were made.
int make_constants() noexcept {
    if (k.credentials_keywords != nullptr) return 0;
    struct Made {
        PyObject** slot;
        Ref (*make)() noexcept;
    };
    const Made table[] = {
        {&k.credentials_keywords, [] () noexcept { return keyword_names({"username", "password", "int_account"}); }},
        {&k.request_keywords, [] () noexcept { return keyword_names({"option", "last_updated"}); }},
        {&k.request_list_keyword, [] () noexcept { return keyword_names({"request_list"}); }},
        {&k.message_keyword, [] () noexcept { return keyword_names({"message"}); }},
        {&k.raw_keyword, [] () noexcept { return keyword_names({"raw"}); }},
        {&k.request_raw_keywords, [] () noexcept { return keyword_names({"request", "raw"}); }},
        {&k.zero, [] () noexcept { return Ref::steal(PyLong_FromLong(0)); }},
        {&k.zero_float, [] () noexcept { return Ref::steal(PyFloat_FromDouble(0.0)); }},
        {&k.empty_record, make_empty_record},
        {&k.missing_credentials, [] () noexcept { return text("Both 'username' and 'password' must be provided."); }},
        {&k.no_email_sign_in,
         [] () noexcept { return text("DEGIRO does not support authentication with email and password."); }},
        {&k.no_token_sign_in, [] () noexcept { return text("DEGIRO does not support authentication with tokens."); }},
        {&k.failed_connect_prefix, [] () noexcept { return text("Failed to authenticate with Degiro API: "); }},
        {&k.no_client_details,
         [] () noexcept {
             return text("DEGIRO did not answer the client details request (the session may have expired, or DEGIRO "
                         "could not be reached): sign in again");
         }},
        {&k.no_options, [] () noexcept { return Ref::steal(PyDict_New()); }},
        {&k.portfolio_unanswered,
         [] () noexcept {
             return text("DEGIRO did not answer the portfolio request (the session may have expired, or the "
                         "account number is wrong): sign in again");
         }},
        {&k.products_info_unanswered,
         [] () noexcept {
             return text("DEGIRO did not answer the product details request (the session may have expired, or the "
                         "account number is wrong): sign in again");
         }},
        {&k.products_config_unanswered,
         [] () noexcept {
             return text("DEGIRO did not answer the product configuration request (the session may have expired): "
                         "sign in again");
         }},
    };
    Ref made[std::size(table)];
    for (std::size_t i = 0; i < std::size(table); ++i) {
        made[i] = table[i].make();
        if (!made[i]) return -1;
    }
    for (std::size_t i = 0; i < std::size(table); ++i) *table[i].slot = made[i].release();
    return 0;
}

Ref global(const Name& n) noexcept { return lookup_global(frame_.ns, n.get()); }

// `raise ConnectionError(message)`, the class looked up as a global name.
PyObject* raise_connection_error(PyObject* message) noexcept {
    Ref exc_class = global(ConnectionError);
    if (!exc_class) return nullptr;
    return raise_new(exc_class.get(), message);
}

// obj.<method>(args...) with the arguments already evaluated: the lookup
// and the call happen together, and a method found on the type is called
// without a bound-method object.
Ref call_method(PyObject* obj, const Name& method, std::initializer_list<PyObject*> args,
                PyObject* kwnames = nullptr) noexcept {
    constexpr std::size_t max_args = 8;
    if (args.size() > max_args) {
        PyErr_SetString(PyExc_SystemError, "too many arguments for a method call");
        return {};
    }
    PyObject* stack[max_args + 2];
    stack[1] = obj;
    std::size_t count = 1;
    for (PyObject* arg : args) stack[1 + count++] = arg;
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    const std::size_t npos = static_cast<std::size_t>(static_cast<Py_ssize_t>(count) - nkw);
    return Ref::steal(
        PyObject_VectorcallMethod(method.get(), stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

// The builtin int at call time (a global name like any other): int(obj).
Ref convert_with(PyObject* int_type, PyObject* obj) noexcept {
    if (int_type == reinterpret_cast<PyObject*>(&PyLong_Type)) return Ref::steal(PyNumber_Long(obj));
    return Ref::steal(PyObject_CallOneArg(int_type, obj));
}

// int(<what read() gives>): as in Python, the name int is looked up before
// its argument is evaluated.
template <class Read>
Ref int_of(Read read) noexcept {
    Ref int_type = global(int_);
    if (!int_type) return {};
    Ref argument = read();
    if (!argument) return {};
    return convert_with(int_type.get(), argument.get());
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
            keyword_given_twice(credentials_class, key);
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
        if (client_details_table.get() == Py_None) return raise_connection_error(k.no_client_details);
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

    Ref product_id = int_of([&] { return subscript(entry, id.get()); });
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

// The body of _get_ticker_with_suffix once the suffix has been looked up.
PyObject* ticker_for_suffix(PyObject* ticker_name, PyObject* suffix, PyObject* country_code) noexcept {
    const int has_suffix = truth(suffix);
    if (has_suffix <= 0) return has_suffix < 0 ? nullptr : Py_NewRef(ticker_name);
    const int in_us = equals(country_code, US.get());
    if (in_us != 0) return in_us < 0 ? nullptr : Py_NewRef(ticker_name);
    Ref ticker_text = format_plain(ticker_name);
    if (!ticker_text) return nullptr;
    Ref suffix_text = format_plain(suffix);
    if (!suffix_text) return nullptr;
    return dotted_ticker(ticker_text.get(), suffix_text.get());
}

// The ten values written into a record, in the order they are computed.
enum Field {
    f_isin, f_ticker, f_company, f_exchange_id, f_exchange_name, f_exchange_city, f_exchange_country, f_currency,
    f_ticker_suffix, f_internal_id, field_count
};
const Name* const field_keys[field_count] = {&isin,          &ticker,           &company,  &exchange_id,
                                             &exchange_name, &exchange_city,    &exchange_country,
                                             &currency,      &ticker_suffix,    &internal_id};

// Writes the ten values into the record, in order, as `holding.update(values)`
// does. An exact dict's update cannot be replaced and writes each pair in
// turn, so such a record is written directly; any other record gets the call.
int write_record(PyObject* holding, PyObject* update_record, Ref (&field)[field_count]) noexcept {
    PyObject* target = holding;
    Ref changes;
    if (update_record != nullptr) {
        changes = Ref::steal(PyDict_New());
        if (!changes) return -1;
        target = changes.get();
    }
    for (int i = 0; i < field_count; ++i) {
        if (PyDict_SetItem(target, field_keys[i]->get(), field[i].get()) < 0) return -1;
    }
    if (update_record != nullptr && !call(update_record, {changes.get()})) return -1;
    return 0;
}

// ------------------------------------------------ _map_holdings_with_info
//
// Two routines do the work. The plain one is the transcription: every read,
// lookup, conversion and call in the order the Python code makes them. The
// fast one gives the same result from fewer steps (the product's exchange id
// converted once per record instead of once per exchange entry examined,
// the exchange list indexed by id), which is only sound while nothing else
// can run. So one check comes first (eligible_for_fast_routine): it admits a
// call only when every object the work will touch is of an exact builtin
// type that runs no code of a caller's (no __eq__, __hash__, __index__,
// __format__, __del__ or weakref callback, no rebound global), and the fast
// routine itself calls nothing of a caller's and frees no caller's object.

struct MapCall {
    PyObject* self;
    PyObject* holdings;
    PyObject* holdings_info;
    PyObject* exchanges_info;
    PyObject* suffixes;  // the result of get_exchange_mic_to_suffix_dict()
};

// --- the plain transcription

// holdings_info[holding["internal_id"]]
Ref product_entry(const MapCall& c, PyObject* holding) noexcept {
    Ref key = subscript(holding, internal_id.get());
    if (!key) return {};
    return subscript(c.holdings_info, key.get());
}

// exchange["id"] == int(holdings_info[holding["internal_id"]]["exchangeId"])
int exchange_matches(const MapCall& c, PyObject* exchange, PyObject* holding) noexcept {
    Ref entry_id = subscript(exchange, id.get());
    if (!entry_id) return -1;
    Ref wanted = int_of([&]() -> Ref {
        Ref product = product_entry(c, holding);
        return product ? subscript(product.get(), exchangeId.get()) : Ref();
    });
    if (!wanted) return -1;
    return equals(entry_id.get(), wanted.get());
}

// The position of the first exchange entry that matches, walked with the
// enumerate held since import; None when none does.
int find_exchange(const MapCall& c, PyObject* holding, Ref& exchange_index) noexcept {
    Ref numbered = call(held[held_enumerate], {c.exchanges_info});
    if (!numbered) return -1;
    Ref pairs = Ref::steal(PyObject_GetIter(numbered.get()));
    if (!pairs) return -1;
    while (Ref pair = Ref::steal(PyIter_Next(pairs.get()))) {
        Ref position, exchange;
        if (unpack_pair(pair.get(), position, exchange) < 0) return -1;
        const int found = exchange_matches(c, exchange.get(), holding);
        if (found < 0) return -1;
        if (found) {
            exchange_index = std::move(position);
            return 0;
        }
    }
    if (PyErr_Occurred()) return -1;
    exchange_index = none();
    return 0;
}

// `try: detail = exchanges_info[exchange_index][key]` / `except KeyError:`
// A listed exchange may lack a detail (FundShare Matching, where DEGIRO's
// funds trade, has no MIC code), which then reads as None. 1 when present,
// 0 when missing, -1 with an exception set.
int exchange_detail(const MapCall& c, PyObject* exchange_index, const Name& key, Ref& detail) noexcept {
    Ref exchange = Ref::steal(PyObject_GetItem(c.exchanges_info, exchange_index));
    if (!exchange) return -1;
    detail = subscript(exchange.get(), key.get());
    if (detail) return 1;
    ExceptClause handler;
    if (handler.matches(frame_.ns, KeyError.get()) <= 0) return -1;
    detail = none();
    return 0;
}

// self._get_ticker_with_suffix(symbol, mic, country, table), or the bare
// symbol when the exchange has no MIC code.
Ref listed_ticker(const MapCall& c, PyObject* holding_info, PyObject* exchange_index) noexcept {
    Method to_ticker(c.self, _get_ticker_with_suffix.get());
    if (!to_ticker.ok()) return {};
    Ref ticker_name = subscript(holding_info, symbol.get());
    if (!ticker_name) return {};
    Ref exchange_mic;
    const int has_mic = exchange_detail(c, exchange_index, micCode, exchange_mic);
    if (has_mic <= 0) return has_mic < 0 ? Ref() : ticker_name;
    Ref exchange_country_code;
    if (exchange_detail(c, exchange_index, country, exchange_country_code) < 0) return {};
    return to_ticker({ticker_name.get(), exchange_mic.get(), exchange_country_code.get(), c.suffixes});
}

int plain_map_holding(const MapCall& c, PyObject* holding) noexcept {
    Ref holding_info = product_entry(c, holding);
    if (!holding_info) return -1;
    Ref exchange_index;
    if (find_exchange(c, holding, exchange_index) < 0) return -1;
    const bool listed = exchange_index.get() != Py_None;
    Ref update_record;
    if (!PyDict_CheckExact(holding)) {
        update_record = get_attribute(holding, update.get());
        if (!update_record) return -1;
    }
    PyObject* info = holding_info.get();
    Ref field[field_count];
    if (!(field[f_isin] = subscript(info, isin.get())) || !(field[f_ticker] = subscript(info, symbol.get())) ||
        !(field[f_company] = subscript(info, name.get())) ||
        !(field[f_exchange_id] = subscript(info, exchangeId.get()))) {
        return -1;
    }
    if (listed) {
        if (exchange_detail(c, exchange_index.get(), name, field[f_exchange_name]) < 0 ||
            exchange_detail(c, exchange_index.get(), city, field[f_exchange_city]) < 0 ||
            exchange_detail(c, exchange_index.get(), country, field[f_exchange_country]) < 0) {
            return -1;
        }
    } else {
        // An exchange missing from the list leaves the exchange details
        // empty instead of failing the whole portfolio.
        field[f_exchange_name] = field[f_exchange_city] = field[f_exchange_country] = none();
    }
    if (!(field[f_currency] = subscript(info, currency.get()))) return -1;
    field[f_ticker_suffix] = listed ? listed_ticker(c, info, exchange_index.get()) : subscript(info, symbol.get());
    if (!field[f_ticker_suffix]) return -1;
    field[f_internal_id] = int_of([&] { return subscript(holding, internal_id.get()); });
    if (!field[f_internal_id]) return -1;
    return write_record(holding, update_record.get(), field);
}

int plain_map(const MapCall& c) noexcept {
    if (PyList_CheckExact(c.holdings)) {
        // As a list iterator does it: the length is read anew at each step.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.holdings); ++i) {
            Ref holding = Ref::borrow(PyList_GET_ITEM(c.holdings, i));
            if (plain_map_holding(c, holding.get()) < 0) return -1;
        }
        return 0;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(c.holdings));
    if (!iterator) return -1;
    while (Ref holding = Ref::steal(PyIter_Next(iterator.get()))) {
        if (plain_map_holding(c, holding.get()) < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// --- the eligibility check

// Values whose hashing, comparison, truth, formatting and freeing run no
// user code: exact str, int, float, bool, and None.
bool plain_scalar(PyObject* obj) noexcept {
    return PyUnicode_CheckExact(obj) || PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) || PyBool_Check(obj) ||
           obj == Py_None;
}

// An exact dict in which looking up an exact str runs no user code: every
// stored key is a plain scalar (a key of a caller's type whose hash
// collides with ours would have its __eq__ called).
bool plain_keyed(PyObject* obj) noexcept {
    if (!PyDict_CheckExact(obj)) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(obj, &position, &key, &item)) {
        if (!plain_scalar(key)) return false;
    }
    return true;
}

// The value under `key` in a plain-keyed dict (null when absent), which
// must be a plain scalar to count as `plain`.
bool plain_or_absent(PyObject* dict, const Name& key) noexcept {
    PyObject* found = PyDict_GetItemWithError(dict, key.get());  // cannot fail: plain keys, str key
    return found == nullptr || plain_scalar(found);
}

bool one_of_the_written_keys(PyObject* key) noexcept {
    for (const Name* written : field_keys) {
        if (key == written->get() || PyUnicode_Compare(key, written->get()) == 0) return true;
    }
    return false;
}

// A record the fast routine may write: an exact dict that only the holdings
// list refers to (so it is neither listed twice nor one of the details
// read), with plain keys, where every value a write replaces is a plain
// scalar, whose freeing runs nothing.
bool writable_record(PyObject* holding) noexcept {
    if (!PyDict_CheckExact(holding) || Py_REFCNT(holding) != 1) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(holding, &position, &key, &item)) {
        if (!PyUnicode_CheckExact(key)) return false;
        if (!plain_scalar(item) && one_of_the_written_keys(key)) return false;
    }
    return true;
}

// The global `name` resolves to `expected`, found without running user
// code (both namespaces checked plain beforehand).
bool global_is(const Name& n, PyObject* expected) noexcept {
    PyObject* found = PyDict_GetItemWithError(frame_.ns.globals, n.get());
    if (found == nullptr) found = PyDict_GetItemWithError(frame_.ns.builtins, n.get());
    return found == expected;
}

// The instance's _get_ticker_with_suffix is our own, found without user code.
bool own_ticker_method(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    if (type->tp_dictoffset != 0) {
        Ref instance_dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
        if (!instance_dict) {
            PyErr_Clear();
            return false;
        }
        if (!plain_keyed(instance_dict.get())) return false;
    }
    // The lookup walks the dicts of the classes in the MRO, which a class
    // statement may have given keys of a caller's type.
    PyObject* mro = type->tp_mro;
    if (mro == nullptr) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        Ref namespace_dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
        if (!namespace_dict || !plain_keyed(namespace_dict.get())) return false;
    }
    Method found(self, _get_ticker_with_suffix.get());
    if (!found.ok()) {
        PyErr_Clear();
        return false;
    }
    return found.is_bound(own_ticker_function);
}

// Everything the fast routine will touch, checked once, before any work.
// `products` receives each record's product entry, in order.
bool eligible_for_fast_routine(const MapCall& c, std::vector<PyObject*>& product_entries) noexcept {
    if (!PyList_CheckExact(c.holdings) || !PyList_CheckExact(c.exchanges_info)) return false;
    if (!plain_keyed(frame_.ns.globals) || !plain_keyed(frame_.ns.builtins)) return false;
    if (!global_is(int_, reinterpret_cast<PyObject*>(&PyLong_Type)) || !global_is(KeyError, PyExc_KeyError)) {
        return false;
    }
    if (held[held_enumerate] != reinterpret_cast<PyObject*>(&PyEnum_Type)) return false;
    if (!own_ticker_method(c.self)) return false;
    // The suffix table is read through get, truth and format of its values.
    if (!plain_keyed(c.suffixes)) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* suffix = nullptr;
    while (PyDict_Next(c.suffixes, &position, &key, &suffix)) {
        if (!plain_scalar(suffix)) return false;
    }
    // Every exchange entry has a plain id, so that the index answers as the
    // walk with == would; its MIC code and country are read and compared.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.exchanges_info); ++i) {
        PyObject* exchange = PyList_GET_ITEM(c.exchanges_info, i);
        if (!plain_keyed(exchange)) return false;
        PyObject* entry_id = PyDict_GetItemWithError(exchange, id.get());
        if (entry_id == nullptr || !plain_scalar(entry_id)) return false;
        if (!plain_or_absent(exchange, micCode) || !plain_or_absent(exchange, country)) return false;
    }
    if (!plain_keyed(c.holdings_info)) return false;
    const Py_ssize_t count = PyList_GET_SIZE(c.holdings);
    product_entries.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* holding = PyList_GET_ITEM(c.holdings, i);
        if (!writable_record(holding)) return false;
        PyObject* product_id = PyDict_GetItemWithError(holding, internal_id.get());
        if (product_id == nullptr || !plain_scalar(product_id)) return false;
        PyObject* product = PyDict_GetItemWithError(c.holdings_info, product_id);
        if (product == nullptr || !plain_keyed(product)) return false;
        // The exchange id is converted with int, and the symbol formatted.
        PyObject* product_exchange = PyDict_GetItemWithError(product, exchangeId.get());
        if (product_exchange != nullptr && !plain_scalar(product_exchange)) return false;
        if (!plain_or_absent(product, symbol)) return false;
        product_entries.push_back(product);
    }
    return true;
}

// --- the fast routine

// The position of the first entry for each exchange id. The ids are plain
// scalars, for which a dict lookup finds exactly the first entry whose id
// == compares equal, as the walk would.
Ref index_exchanges(PyObject* exchanges_info) noexcept {
    Ref positions = Ref::steal(PyDict_New());
    if (!positions) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(exchanges_info); ++i) {
        PyObject* entry_id = PyDict_GetItemWithError(PyList_GET_ITEM(exchanges_info, i), id.get());
        Ref position = Ref::steal(PyLong_FromSsize_t(i));
        if (!position || PyDict_SetDefault(positions.get(), entry_id, position.get()) == nullptr) return {};
    }
    return positions;
}

// dict[key] of a plain-keyed dict, raising KeyError(key) when absent.
PyObject* fast_item(PyObject* dict, const Name& key) noexcept {
    PyObject* found = PyDict_GetItemWithError(dict, key.get());
    if (found == nullptr) {
        Ref args = Ref::steal(PyTuple_Pack(1, key.get()));
        if (args) PyErr_SetObject(PyExc_KeyError, args.get());
    }
    return found;
}

// A detail of a listed exchange, None when missing (the builtin KeyError is
// caught, and none needs to be made).
PyObject* fast_detail(PyObject* exchange, const Name& key) noexcept {
    PyObject* found = PyDict_GetItemWithError(exchange, key.get());
    return found != nullptr ? found : Py_None;
}

int fast_map_holding(const MapCall& c, PyObject* holding, PyObject* product, PyObject* positions) noexcept {
    PyObject* exchange = nullptr;
    if (PyList_GET_SIZE(c.exchanges_info) > 0) {
        PyObject* product_exchange = fast_item(product, exchangeId);
        if (product_exchange == nullptr) return -1;
        Ref wanted = Ref::steal(PyNumber_Long(product_exchange));
        if (!wanted) return -1;
        PyObject* position = PyDict_GetItemWithError(positions, wanted.get());
        if (position != nullptr) exchange = PyList_GET_ITEM(c.exchanges_info, PyLong_AsSsize_t(position));
    }
    Ref field[field_count];
    const Field from_product[] = {f_isin, f_ticker, f_company, f_exchange_id};
    const Name* const product_keys[] = {&isin, &symbol, &name, &exchangeId};
    for (std::size_t i = 0; i < std::size(from_product); ++i) {
        PyObject* found = fast_item(product, *product_keys[i]);
        if (found == nullptr) return -1;
        field[from_product[i]] = Ref::borrow(found);
    }
    if (exchange != nullptr) {
        field[f_exchange_name] = Ref::borrow(fast_detail(exchange, name));
        field[f_exchange_city] = Ref::borrow(fast_detail(exchange, city));
        field[f_exchange_country] = Ref::borrow(fast_detail(exchange, country));
    } else {
        field[f_exchange_name] = field[f_exchange_city] = field[f_exchange_country] = none();
    }
    PyObject* found_currency = fast_item(product, currency);
    if (found_currency == nullptr) return -1;
    field[f_currency] = Ref::borrow(found_currency);
    PyObject* ticker_name = fast_item(product, symbol);
    if (ticker_name == nullptr) return -1;
    PyObject* exchange_mic = exchange != nullptr ? PyDict_GetItemWithError(exchange, micCode.get()) : nullptr;
    if (exchange_mic == nullptr) {
        field[f_ticker_suffix] = Ref::borrow(ticker_name);
    } else {
        PyObject* suffix = PyDict_GetItemWithError(c.suffixes, exchange_mic);
        field[f_ticker_suffix] = Ref::steal(
            ticker_for_suffix(ticker_name, suffix != nullptr ? suffix : Py_None, fast_detail(exchange, country)));
        if (!field[f_ticker_suffix]) return -1;
    }
    PyObject* position_id = fast_item(holding, internal_id);
    if (position_id == nullptr) return -1;
    field[f_internal_id] = Ref::steal(PyNumber_Long(position_id));
    if (!field[f_internal_id]) return -1;
    return write_record(holding, nullptr, field);
}

int fast_map(const MapCall& c, const std::vector<PyObject*>& product_entries) noexcept {
    Ref positions = index_exchanges(c.exchanges_info);
    if (!positions) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.holdings); ++i) {
        PyObject* holding = PyList_GET_ITEM(c.holdings, i);
        if (fast_map_holding(c, holding, product_entries[static_cast<std::size_t>(i)], positions.get()) < 0) return -1;
    }
    return 0;
}

PyObject* map_holdings_with_info(PyObject* const* args) noexcept {
    Ref make_table = global(get_exchange_mic_to_suffix_dict);
    if (!make_table) return nullptr;
    Ref exchange_mic_to_suffix_dict = call(make_table.get(), {});
    if (!exchange_mic_to_suffix_dict) return nullptr;
    const MapCall c = {args[0], args[1], args[2], args[3], exchange_mic_to_suffix_dict.get()};
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::vector<PyObject*> product_entries;
        const int done =
            eligible_for_fast_routine(c, product_entries) ? fast_map(c, product_entries) : plain_map(c);
        return done < 0 ? nullptr : Py_NewRef(c.holdings);
    });
}

PyObject* get_ticker_with_suffix(PyObject* const* args) noexcept {
    PyObject* ticker_name = args[1];
    PyObject* exchange_mic = args[2];
    PyObject* table = args[4];
    Ref suffix;
    if (PyDict_CheckExact(table)) {
        // dict.get cannot be replaced on an exact dict.
        PyObject* found = PyDict_GetItemWithError(table, exchange_mic);
        if (found == nullptr && PyErr_Occurred()) return nullptr;
        suffix = found != nullptr ? Ref::borrow(found) : none();
    } else {
        suffix = call_method(table, get, {exchange_mic});
        if (!suffix) return nullptr;
    }
    return ticker_for_suffix(ticker_name, suffix.get(), args[3]);
}

// Whether the builtin int surely accepts `candidate` without being asked: an
// exact int, or exact text of ASCII digits alone, short enough for any
// setting of sys.set_int_max_str_digits (which cannot go below 640).
bool surely_converts(PyObject* candidate) noexcept {
    if (PyLong_CheckExact(candidate)) return true;
    if (!PyUnicode_CheckExact(candidate) || !PyUnicode_IS_ASCII(candidate)) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(candidate);
    if (length == 0 || length > 640) return false;
    const Py_UCS1* text = PyUnicode_1BYTE_DATA(candidate);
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
    ClassStatement statement(module, "BrokerDeGiro", bases.get(), {"int_account", "trading_api"});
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
