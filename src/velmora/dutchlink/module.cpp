// velmora.dutchlink's start-up and names: the interned names, the held
// built-ins, the constants, the imports of the module body and the class
// statement of BrokerDeGiro.
//
// velmora.dutchlink: BrokerDeGiro, the DEGIRO broker, reached through the
// client library degiro_connector (through velmora's own layer,
// velmora.connector, for releases without the protobuf messages). Every step
// happens in the order a Python transcription of the class would perform it,
// with global names resolved at each call. The one place that skips repeated
// work, _map_holdings_with_info (products.cpp), first checks that no code of
// a caller's can run during the work, and otherwise runs the transcription.
#include "dutchlink.hpp"

#include "../docstrings.hpp"
#include "class_builder.hpp"
#include "function.hpp"

#include <cstring>
#include <iterator>

namespace velmora::dutchlink {

// --- names

Name json("json");
Name pb_handler_module("degiro_connector.core.helpers.pb_handler");
Name pb_handler("pb_handler");
Name api_module("degiro_connector.trading.api");
Name API("API");
// Both api modules, the client library's and velmora's layer's, call their class API. The module
// globals hold it under this name, so code that looks it up needs no knowledge of which one
// supplied it.
Name DegiroAPI("DegiroAPI");
Name models_module("degiro_connector.trading.models.trading_pb2");
Name Credentials("Credentials");
Name ProductsInfo("ProductsInfo");
Name Update("Update");
// velmora's own layer, in the place of releases without the protobuf messages.
Name layer_pb_handler_module("velmora.connector.pb_handler");
Name layer_api_module("velmora.connector.api");
Name layer_models_module("velmora.connector.models");
Name redaction_module("velmora.connector.redaction");
Name route_old_library("route_old_library");
// The closing dot matters: "degiro_connector.trading" starts with this prefix, but a missing
// "degiro_connector" does not, so an absent library is told apart from a release that lacks a
// submodule.
Name library_submodule_prefix("degiro_connector.");
Name velmora_contract("velmora.contract");
Name BrokerBase("BrokerBase");
Name velmora_utils("velmora.utils");
Name get_exchange_mic_to_suffix_dict("get_exchange_mic_to_suffix_dict");
Name ConnectionError("ConnectionError");
Name KeyError("KeyError");
// The underscore is needed because int is a C++ keyword; the interned Python name is plain "int".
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
Name BaseException("BaseException");
Name first_session_module("velmora.connector.first_session");
Name sign_out_quietly("sign_out_quietly");
Name wait_for_next_code_window("wait_for_next_code_window");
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
// listed_ticker looks this method up on self for each listed exchange, so an override in a
// subclass takes effect. The fast routine runs only after own_ticker_method has found no such
// override.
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
// Key of a product entry. Its value goes through int before it is compared with an exchange
// entry's "id", so a product with "663" finds the exchange whose id is the number 663.
Name exchangeId("exchangeId");
Name city("city");
Name country("country");
Name micCode("micCode");
// Country code for which ticker_for_suffix leaves the ticker bare: "ASML" with suffix "AS" and
// country "NL" becomes "ASML.AS", while country "US" gives "ASML".
Name US("US");
Name dot(".");
Name empty_text("");

Name ValueError("ValueError");
Name NotImplementedError("NotImplementedError");
Name enumerate("enumerate");
// Resolved anew by find_exchange for each record. The search is stepped directly just when the
// name still leads to the builtin; any other object is called with the search and None.
Name next_("next");
Name getattr_("getattr");

// The order must agree with the held_ indexes: products.cpp reads held[held_enumerate] to number
// the exchange entries, so moving a name here without its index would call the wrong built-in.
const Name* const held_names[held_count] = {&ValueError, &NotImplementedError, &enumerate};
PyObject* held[held_count] = {};

namespace {
// Declared ahead of its definition because frame_ below stores its address.
int body(PyObject* module) noexcept;
}
// Shared state of the whole module: global lookups, is_builtin and the eligibility check in
// products.cpp read the namespaces in frame_.ns. They must be set before body runs, since body
// takes its globals from there.
ModuleFrame frame_ = {.def = module_definition("dutchlink"), .held_names = held_names, .held = held, .body = body};

// Null pointers until make_constants fills them all together. Each slot then owns one reference,
// and users borrow from it.
Constants k = {};
// Owned reference to the function object that body makes for _get_ticker_with_suffix.
// own_ticker_method compares by identity with it, so a wrapper or a copy with the same behaviour
// still sends the call to the plain transcription.
PyObject* own_ticker_function = nullptr;

namespace {

Ref text(const char* utf8) noexcept { return Ref::steal(PyUnicode_FromString(utf8)); }

// Made one after the other, stopping at the first failure, so that no C API
// call is made while an exception is pending. Nothing is kept unless all
// were made.
int make_constants() noexcept {
    // One slot can stand for all of them because they are filled together at the end. A repeated
    // run of body therefore keeps the existing objects instead of overwriting, and leaking, them.
    if (k.credentials_keywords != nullptr) return 0;
    // Pairs a slot with the function that makes its value. The lambdas capture nothing and so
    // convert to plain function pointers; building the table creates no Python object.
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
        {&k.empty_record, empty_holding_record},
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
             // Raised by get_stock_info when the client returns None. A call that failed with an
             // exception keeps that exception instead.
             return text("DEGIRO did not answer the product details request (the session may have expired, or the "
                         "account number is wrong): sign in again");
         }},
        {&k.products_config_unanswered,
         [] () noexcept {
             return text("DEGIRO did not answer the product configuration request (the session may have expired): "
                         "sign in again");
         }},
    };
    // Owns the new objects until the last one exists. If the fifth fails, the destructors free the
    // first four and k is still all null, so a later attempt starts from the beginning.
    Ref made[std::size(table)];
    for (std::size_t i = 0; i < std::size(table); ++i) {
        made[i] = table[i].make();
        if (!made[i]) return -1;
    }
    // Nothing in this loop can fail, so k is never left half filled; release() hands each
    // reference over to its slot.
    for (std::size_t i = 0; i < std::size(table); ++i) *table[i].slot = made[i].release();
    return 0;
}

}  // namespace

// An empty result means an exception is already set, so callers just return their own failure
// value.
Ref global(const Name& n) noexcept { return lookup_global(frame_.ns, n.get()); }

// `raise ConnectionError(message)`, the class looked up as a global name.
PyObject* raise_connection_error(PyObject* message) noexcept {
    // If the name itself cannot be resolved, that lookup's error propagates in place of the
    // ConnectionError.
    Ref exc_class = global(ConnectionError);
    if (!exc_class) return nullptr;
    return raise_new(exc_class.get(), message);
}

// Tells the real builtin from a lookalike without running any Python code, which lets the
// eligibility check use it. A Python function named next fails the first test, and a C function
// named next from another module fails the comparison of namespaces.
bool is_builtin(PyObject* candidate, const char* builtin_name) noexcept {
    if (!PyCFunction_Check(candidate)) return false;
    PyObject* owner = PyCFunction_GET_SELF(candidate);
    // The order of the tests matters: a C function may have no self, or one that is not a module,
    // and PyModule_GetDict needs a module. The dict is compared by identity, then the name
    // separates next from, say, iter.
    return owner != nullptr && PyModule_Check(owner) && PyModule_GetDict(owner) == frame_.ns.builtins &&
           std::strcmp(reinterpret_cast<PyCFunctionObject*>(candidate)->m_ml->ml_name, builtin_name) == 0;
}

// The builtin int at call time (a global name like any other): int(obj).
Ref convert_with(PyObject* int_type, PyObject* obj) noexcept {
    // For the exact int type PyNumber_Long gives the result of int(obj), strings included: "663"
    // becomes 663 and 2.9 becomes 2. Any other object bound to the name is called as it stands.
    if (int_type == reinterpret_cast<PyObject*>(&PyLong_Type)) return Ref::steal(PyNumber_Long(obj));
    return Ref::steal(PyObject_CallOneArg(int_type, obj));
}


namespace {

// ---------------------------------------------------------------- the class

constexpr const char* p_self[] = {"self"};
// Used with the flag set to true in the method table, which marks the last parameter as the one
// that gathers keyword arguments; p_connect ends in such a parameter too.
constexpr const char* p_self_kwargs[] = {"self", "kwargs"};
constexpr const char* p_connect[] = {"self", "username", "password", "sign_in_options"};
constexpr const char* l_connect[] = {"trading_api", "e"};
constexpr const char* l_authenticate[] = {"username", "password", "option", "sign_in_options", "trading_api",
                                           "client_details_table", "first_session"};
constexpr const char* l_holdings[] = {"request_list", "update"};
constexpr const char* p_aggregate[] = {"self", "all_holdings"};
constexpr const char* l_aggregate[] = {"active_holdings", "active_holding_ids", "holding", "active_holdings_info",
                                       "products_config", "exchange_info"};
constexpr const char* p_new_holding[] = {"self", "id", "size"};
constexpr const char* p_stock_info[] = {"self", "ids"};
constexpr const char* l_stock_info[] = {"request", "products_info"};
// The order fixes the positions in args: map_holdings_with_info reads the holdings from args[1],
// their details from args[2] and the exchanges from args[3]. Reordering the names means changing
// those indexes as well.
constexpr const char* p_map[] = {"self", "holdings", "holdings_info", "exchanges_info"};
constexpr const char* l_map[] = {"exchange_mic_to_suffix_dict", "holding", "holding_info", "exchange_index",
                                 "update_holding", "values", "key", "detail", "exchange", "to_ticker", "ticker_name",
                                 "exchange_mic", "exchange_country"};
// get_ticker_with_suffix reads these by position, args[1] to args[4], and listed_ticker passes its
// four arguments in the same order after the bound self.
constexpr const char* p_ticker[] = {"self", "ticker_name", "exchange_mic", "exchange_country",
                                    "exchange_mic_to_suffix_dict"};
constexpr const char* l_ticker[] = {"suffix"};
constexpr const char* p_can_cast[] = {"self", "value"};
constexpr Annotation returns_none[] = {{"return", "None"}};

// body turns each row into a function and adds it to the class in this order. The first string is
// the attribute name, the second the qualified name, and the body pointer also serves body to
// recognise the ticker method.
constexpr FunctionSpec methods[] = {
    {"__init__", "BrokerDeGiro.__init__", p_self, false, {}, {}, init},
    {"_create_and_connect_api", "BrokerDeGiro._create_and_connect_api", p_connect, true, l_connect, {},
     create_and_connect_api},
    {"authenticate_with_username_password", "BrokerDeGiro.authenticate_with_username_password", p_self_kwargs, true,
     l_authenticate, returns_none, authenticate_with_username_password,
     docstrings::authenticate_with_username_password},
    {"authenticate_with_email_password", "BrokerDeGiro.authenticate_with_email_password", p_self_kwargs, true, {}, {},
     authenticate_with_email_password,
     docstrings::authenticate_with_email_password},
    {"authenticate_with_token", "BrokerDeGiro.authenticate_with_token", p_self_kwargs, true, {}, {},
     authenticate_with_token,
     docstrings::authenticate_with_token},
    {"logout_with_username_password", "BrokerDeGiro.logout_with_username_password", p_self_kwargs, true, {}, {},
     logout_with_username_password,
     docstrings::logout_with_username_password},
    {"get_current_stock_holdings", "BrokerDeGiro.get_current_stock_holdings", p_self, false, l_holdings, {},
     get_current_stock_holdings,
     docstrings::get_current_stock_holdings},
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
    // The name attribute of an import error holds the module that was not found, which may be a
    // dependency and not the module whose import was asked for.
    Ref missing = get_attribute(caught, name.get());
    if (!missing) return -1;
    // The attribute can be None or another object when the error was raised by hand; that counts
    // as an unrelated failure.
    if (!PyUnicode_Check(missing.get())) return 0;
    // A direction of -1 tests the start of the string. "degiro_connector.core.helpers" gives 1,
    // while "google.protobuf" gives 0, so a missing dependency is reported and not hidden behind
    // the layer.
    const Py_ssize_t starts =
        PyUnicode_Tailmatch(missing.get(), library_submodule_prefix.get(), 0, PY_SSIZE_T_MAX, -1);
    return starts < 0 ? -1 : starts != 0;
}

// With the import of pb_handler failed: velmora's own layer binds the same
// names when the release lacks them, imported inside the handler of that
// error (its context); any other failure propagates.
int import_layer(PyObject* globals) noexcept {
    // Takes the error out of the thread state, so that the attribute read and the imports below
    // run with no exception pending. From here on caught is its owner.
    Ref caught = Ref::steal(PyErr_GetRaisedException());
    const int lacks = library_lacks_messages(caught.get());
    if (lacks <= 0) {
        if (lacks == 0) {
            // An unrelated failure goes back unchanged, as if it had never been caught; the call
            // takes over the reference.
            PyErr_SetRaisedException(caught.release());
        } else {
            // Examining the error raised a new one. It propagates with the first as its context,
            // as an error inside a Python except block would.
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
        // An import may raise the very same exception object again; making it its own context
        // would form a cycle, so the link is set only between two different objects.
        if (raised.get() != caught.get()) PyException_SetContext(raised.get(), caught.release());
        PyErr_SetRaisedException(raised.release());
        return -1;
    }
    // The caught error is dropped here with caught, and body continues with no exception pending.
    return 0;
}

// Runs once the namespaces exist: constants, search type, imports, then the class. The class comes
// last because its base is read from the globals that the imports fill. Each failure returns -1
// with the exception set.
int body(PyObject* module) noexcept {
    PyObject* globals = frame_.ns.globals;
    // search_type is a static type and must be readied before make_search allocates an instance of
    // it, so this precedes anything that could call a method of the class.
    if (make_constants() < 0 || ready_search_type() < 0) return -1;

    Ref json_module = import_module(globals, json.get());
    if (!json_module || PyDict_SetItem(globals, json.get(), json_module.get()) < 0) return -1;
    // The outcome of this one import chooses the source of all the client names: the library when
    // it succeeds, import_layer when it fails.
    Ref handler = import_module(globals, pb_handler_module.get());
    if (handler) {
        // Past this point the library is committed to: a failure in its api or models module ends
        // the import without trying the layer, so one run does not mix the classes of both.
        if (PyDict_SetItem(globals, pb_handler.get(), handler.get()) < 0 ||
            import_from(globals, api_module.get(), {{API, &DegiroAPI}}) < 0 ||
            import_from(globals, models_module.get(), {{Credentials}, {ProductsInfo}, {Update}}) < 0) {
            return -1;
        }
        // The old release logs through its own loggers: its records go to velmora's, redacted.
        Ref redaction = import_module(globals, redaction_module.get());
        // Only success matters; the returned object is released at once.
        if (!redaction || !call_method(redaction.get(), route_old_library, {})) return -1;
    } else if (import_layer(globals) < 0) {
        return -1;
    }
    // Both names become ordinary module globals. single_base reads BrokerBase just below, and
    // map_holdings_with_info looks the table function up at each call, so rebinding it here
    // changes the suffixes used.
    if (import_from(globals, velmora_contract.get(), {{BrokerBase}}) < 0 ||
        import_from(globals, velmora_utils.get(), {{get_exchange_mic_to_suffix_dict}}) < 0) {
        return -1;
    }

    Ref bases = single_base(frame_.ns, BrokerBase);
    if (!bases) return -1;
    ClassStatement statement(module, "BrokerDeGiro", bases.get(), {"int_account", "trading_api"});
    // A constructor cannot return an error, so its failure has to be read here, before any method
    // is added.
    if (!statement.ok()) return -1;
    for (const FunctionSpec& method : methods) {
        Ref function = make_function(method, module);
        if (!function || statement.add(method.name, function.get()) < 0) return -1;
        // The row is recognised by its C++ function, not by its name. The extra reference keeps
        // the object alive even if the class attribute is later replaced, so its address cannot be
        // reused by another function and pass the identity check. A reference from an earlier run
        // is dropped.
        if (method.body == get_ticker_with_suffix) Py_XSETREF(own_ticker_function, function.new_ref());
    }
    // The class reaches the globals only after all its methods were added, so a failure above
    // leaves no partial class bound.
    return statement.finish_into(globals);
}

}  // namespace
}  // namespace velmora::dutchlink

// The interpreter finds this symbol by name: the part after PyInit_ must equal the last component
// of the module's name. It stands outside the namespace and only starts the frame, which holds
// body.
PyMODINIT_FUNC PyInit_dutchlink() { return velmora::dutchlink::frame_.init(); }
