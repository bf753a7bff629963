// velmora.t212link's start-up and names: the interned names, the held
// built-ins, the constants, the imports of the module body and the class
// statement of BrokerTrading212.
//
// velmora.t212link: BrokerTrading212, the Trading 212 broker, reached through
// velmora.trading212.api.Trading212API. Every step happens in the order a
// Python transcription of the class would perform it, with global names
// resolved at each call. The one place that skips repeated work,
// _map_positions (mapping_fast.cpp), first checks that no code of a caller's
// can run during the work, and otherwise runs the transcription (mapping.cpp).
#include "t212link.hpp"

#include "../docstrings.hpp"
#include "class_builder.hpp"
#include "function.hpp"

#include <iterator>

namespace velmora::t212link {

// --- names

Name json("json");
Name dumps("dumps");
Name velmora_contract("velmora.contract");
Name BrokerBase("BrokerBase");
Name trading212_api_module("velmora.trading212.api");
Name Trading212API("Trading212API");
Name velmora_utils("velmora.utils");
Name get_exchange_mic_to_suffix_dict("get_exchange_mic_to_suffix_dict");
Name VENUES("VENUES");
Name EXCHANGE_VENUES("EXCHANGE_VENUES");
Name BaseException("BaseException");
// The trailing underscore is there because float is a C++ keyword; the Python name looked up is
// plain "float".
Name float_("float");
Name get("get");
Name rpartition("rpartition");
Name trading_api("trading_api");
Name environment("environment");
Name account_summary("account_summary");
Name api_key("api_key");
Name api_secret("api_secret");
Name request_timeout("request_timeout");
Name base_url("base_url");
Name on_rate_limit("on_rate_limit");
Name adapter("adapter");
Name close("close");
Name positions("positions");
Name instruments("instruments");
Name exchanges("exchanges");
Name _map_positions("_map_positions");
Name instrument("instrument");
Name workingScheduleId("workingScheduleId");
Name workingSchedules("workingSchedules");
Name id("id");
Name name("name");
// The separator split_ticker hands to rpartition twice: AAPL_US_EQ gives the head AAPL_US, then
// the symbol AAPL and the venue US.
Name underscore("_");
// With letter_z, the inclusive bounds for a venue given as one lower-case letter at the end of the
// ticker's head, such as the a of ADYENa.
Name letter_a("a");
Name letter_z("z");
Name live("live");

Name ValueError("ValueError");
Name NotImplementedError("NotImplementedError");

// An entry's place here is the place of its object in held, so the two must keep the same order
// and length.
const Name* const held_names[held_count] = {&ValueError, &NotImplementedError};
PyObject* held[held_count] = {};

namespace {
// Declared ahead because frame_ needs its address while the definition further down reads frame_.
int body(PyObject* module) noexcept;
}
ModuleFrame frame_ = {.def = module_definition("t212link"), .held_names = held_names, .held = held, .body = body};

// All null until make_constants succeeds. The mapping code uses these members without a null
// check, so no method may run before that.
Constants k = {};

namespace {

Ref text(const char* utf8) noexcept { return Ref::steal(PyUnicode_FromString(utf8)); }

// A bound whose flag is false becomes None and its number is ignored. So (-1, true, 0, false) is
// [-1:] and (0, false, -1, true) is [:-1]; on the head ADYENa they give "a" and "ADYEN". An empty
// Ref means an exception is set.
Ref slice_of(Py_ssize_t start, bool has_start, Py_ssize_t stop, bool has_stop) noexcept {
    Ref from = has_start ? Ref::steal(PyLong_FromSsize_t(start)) : none();
    Ref to = has_stop ? Ref::steal(PyLong_FromSsize_t(stop)) : none();
    if (!from || !to) return {};
    return Ref::steal(PySlice_New(from.get(), to.get(), nullptr));
}

// Made one after the other, stopping at the first failure; nothing is kept
// unless all were made.
int make_constants() noexcept {
    // One member can stand for the whole set because the slots are filled together at the end. A
    // repeated run of body stops here and keeps the existing objects.
    if (k.zero != nullptr) return 0;
    // Pairs a member of k with its maker. The lambdas capture nothing, so they convert to plain
    // function pointers; an empty Ref from a maker reports failure.
    struct Made {
        PyObject** slot;
        Ref (*make)() noexcept;
    };
    const Made table[] = {
        {&k.zero, [] () noexcept { return Ref::steal(PyLong_FromLong(0)); }},
        {&k.last_character, [] () noexcept { return slice_of(-1, true, 0, false); }},
        {&k.all_but_last, [] () noexcept { return slice_of(0, false, -1, true); }},
        {&k.environments, [] () noexcept { return Ref::steal(Py_BuildValue("(ss)", "live", "demo")); }},
        {&k.unknown_listing,
         [] () noexcept { return Ref::steal(PyTuple_Pack(4, Py_None, Py_None, Py_None, Py_None)); }},
        {&k.empty_record, empty_holding_record},
        {&k.api_keywords,
         [] () noexcept {
             return keyword_names({"environment", "request_timeout", "base_url", "on_rate_limit", "adapter"});
         }},
        {&k.no_username_sign_in,
         [] () noexcept {
             return text("Trading 212 does not support authentication with username and password: use "
                         "authenticate_with_token.");
         }},
        {&k.no_email_sign_in,
         [] () noexcept {
             return text("Trading 212 does not support authentication with email and password: use "
                         "authenticate_with_token.");
         }},
        {&k.missing_key, [] () noexcept { return text("Both 'api_key' and 'api_secret' must be provided."); }},
    };
    // Owns the new objects until the last one exists. On an early return the destructors let go of
    // those already made, and k stays untouched.
    Ref made[std::size(table)];
    for (std::size_t i = 0; i < std::size(table); ++i) {
        made[i] = table[i].make();
        if (!made[i]) return -1;
    }
    // Nothing in this loop can fail, so k is never left half filled; release passes each reference
    // on to its slot.
    for (std::size_t i = 0; i < std::size(table); ++i) *table[i].slot = made[i].release();
    return 0;
}

}  // namespace

// Nothing is cached here, so a VENUES or float rebound in the module's namespace takes effect at
// the next lookup.
Ref global(const Name& n) noexcept { return lookup_global(frame_.ns, n.get()); }

// Does table.get(key): a missing key yields None, so an empty Ref can only mean an exception.
// plain_map_position relies on this for a ticker that tells no venue, where the key itself is
// None.
Ref get_from(PyObject* table, PyObject* key) noexcept {
    // A dict subclass or another mapping may define its own get, which must then be the one that
    // runs; only an exact dict takes the direct lookup.
    if (!PyDict_CheckExact(table)) return call_method(table, get, {key});
    PyObject* found = PyDict_GetItemWithError(table, key);
    // The lookup returns a borrowed reference. Taking a reference of our own keeps the value alive
    // if later code changes the table.
    if (found != nullptr) return Ref::borrow(found);
    // Null stands both for an absent key and for a failed hash or comparison; only the pending
    // exception tells them apart. It follows that no exception may be pending on entry.
    return PyErr_Occurred() ? Ref() : none();
}

namespace {

// ---------------------------------------------------------------- the class

constexpr const char* p_self[] = {"self"};
constexpr const char* p_self_kwargs[] = {"self", "kwargs"};
constexpr const char* l_authenticate[] = {"api_key", "api_secret", "environment", "trading_api", "account_summary"};
constexpr const char* l_logout[] = {"trading_api"};
constexpr const char* l_holdings[] = {"positions", "holdings", "holding", "instruments", "exchanges"};
// map_positions reads its arguments by index, args[1] to args[3], so this order is fixed.
// get_current_stock_holdings passes None for the last two on its first attempt.
constexpr const char* p_map[] = {"self", "positions", "instruments", "exchanges"};
// After suffixes and holdings come the fields of Locals in mapping.cpp, in their order of
// declaration; keep the two in step.
constexpr const char* l_map[] = {"suffixes", "holdings", "position", "instrument", "ticker", "head", "symbol",
                                 "separator", "venue", "listing", "schedule_id", "item", "exchange", "schedule",
                                 "name", "mic", "exchange_name", "exchange_city", "exchange_country", "suffix"};
constexpr Annotation returns_none[] = {{"return", "None"}};

// An entry gives the name, qualified name, parameters, keyword flag, locals, annotations, C++
// function and docstring; __init__ and _map_positions leave the docstring out. body adds them to
// the class in this order.
constexpr FunctionSpec methods[] = {
    {"__init__", "BrokerTrading212.__init__", p_self, false, {}, {}, init},
    {"authenticate_with_username_password", "BrokerTrading212.authenticate_with_username_password", p_self_kwargs,
     true, {}, {}, authenticate_with_username_password, docstrings::t212::authenticate_with_username_password},
    {"authenticate_with_email_password", "BrokerTrading212.authenticate_with_email_password", p_self_kwargs, true,
     {}, {}, authenticate_with_email_password, docstrings::t212::authenticate_with_email_password},
    {"authenticate_with_token", "BrokerTrading212.authenticate_with_token", p_self_kwargs, true, l_authenticate,
     returns_none, authenticate_with_token, docstrings::t212::authenticate_with_token},
    {"logout_with_username_password", "BrokerTrading212.logout_with_username_password", p_self_kwargs, true,
     l_logout, {}, logout_with_username_password, docstrings::t212::logout_with_username_password},
    {"get_current_stock_holdings", "BrokerTrading212.get_current_stock_holdings", p_self, false, l_holdings, {},
     get_current_stock_holdings, docstrings::t212::get_current_stock_holdings},
    {"_map_positions", "BrokerTrading212._map_positions", p_map, false, l_map, {}, map_positions},
};

int body(PyObject* module) noexcept {
    PyObject* globals = frame_.ns.globals;
    // Comes first because the methods added below depend on k; a failure here ends the import
    // before any other module is loaded.
    if (make_constants() < 0) return -1;

    // Binds the module object itself, not a name out of it: get_current_stock_holdings looks json
    // up again and calls its dumps.
    Ref json_module = import_module(globals, json.get());
    if (!json_module || PyDict_SetItem(globals, json.get(), json_module.get()) < 0) return -1;
    // Runs from left to right and stops at the first failure, leaving the names bound so far in
    // globals.
    if (import_from(globals, velmora_contract.get(), {{BrokerBase}}) < 0 ||
        import_from(globals, trading212_api_module.get(), {{Trading212API}}) < 0 ||
        import_from(globals, velmora_utils.get(), {{get_exchange_mic_to_suffix_dict}}) < 0 ||
        bind_venue_tables(globals) < 0) {
        return -1;
    }

    // Reads BrokerBase back from the namespace, so it has to follow the import that binds it.
    Ref bases = single_base(frame_.ns, BrokerBase);
    if (!bases) return -1;
    ClassStatement statement(module, "BrokerTrading212", bases.get(),
                             {"account_summary", "environment", "trading_api"});
    if (!statement.ok()) return -1;
    // A failure part way returns before finish_into, so globals never receive a class that lacks
    // some of its methods.
    for (const FunctionSpec& method : methods) {
        Ref function = make_function(method, module);
        if (!function || statement.add(method.name, function.get()) < 0) return -1;
    }
    return statement.finish_into(globals);
}

}  // namespace
}  // namespace velmora::t212link

// Stands outside the namespaces because Python's import finds it by its exact name, PyInit_
// followed by the module's last name part.
PyMODINIT_FUNC PyInit_t212link() { return velmora::t212link::frame_.init(); }
