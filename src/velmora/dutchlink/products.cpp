// BrokerDeGiro's product details: the product details request, the exchange
// search that maps them into the records (its eligibility check, its fast
// routine and its plain transcription) and the ticker with its suffix.
#include "dutchlink.hpp"
#include "fast_path_guards.hpp"

#include "boundary.hpp"

#include <cstring>
#include <iterator>
#include <vector>

namespace velmora::dutchlink {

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

// Steps of the transcription (records, exchange entries examined) between
// two checks for signals: a step takes well under a microsecond when no code
// of a caller's runs, so Ctrl-C is seen within a millisecond or so.
SignalPoint plain_steps(1024);

// The exchange search of one record as the object `next` receives: the
// positions of the matching exchange entries, one per step, walked with the
// enumerate held since import, as the generator expression yields them.
struct ExchangeSearch {
    PyObject_HEAD
    PyObject* holdings_info;   // owned
    PyObject* exchanges_info;  // owned
    PyObject* holding;         // owned
    PyObject* pairs;           // owned: the enumerate's iterator, from the first step to the end
    bool started;
    bool finished;
};

ExchangeSearch* as_search(PyObject* self) { return reinterpret_cast<ExchangeSearch*>(self); }

// A StopIteration that escapes the search becomes the RuntimeError a
// generator raises in its place.
void stop_iteration_to_runtime_error() noexcept {
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return;
    PyObject* stop = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError, "generator raised StopIteration");
    PyObject* replacement = PyErr_GetRaisedException();
    PyException_SetCause(replacement, Py_NewRef(stop));
    PyException_SetContext(replacement, stop);
    PyErr_SetRaisedException(replacement);
}

PyObject* search_next(PyObject* self) noexcept {
    ExchangeSearch* search = as_search(self);
    if (search->finished) return nullptr;
    if (!search->started) {
        search->started = true;
        Ref numbered = call(held[held_enumerate], {search->exchanges_info});
        search->pairs = numbered ? PyObject_GetIter(numbered.get()) : nullptr;
        if (search->pairs == nullptr) {
            search->finished = true;
            return nullptr;
        }
    }
    const MapCall c = {nullptr, nullptr, search->holdings_info, search->exchanges_info, nullptr};
    Ref position;
    // `pair` and `exchange` live until the next step rebinds them, as the
    // generator's locals do.
    Ref pair, exchange;
    while ((pair = Ref::steal(PyIter_Next(search->pairs)))) {
        int found = plain_steps.step();
        if (found == 0) found = unpack_pair(pair.get(), position, exchange);
        if (found == 0) found = exchange_matches(c, exchange.get(), search->holding);
        if (found < 0) break;
        if (found) return position.release();
    }
    search->finished = true;
    stop_iteration_to_runtime_error();
    Py_CLEAR(search->pairs);
    return nullptr;
}

int search_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    ExchangeSearch* search = as_search(self);
    Py_VISIT(search->holdings_info);
    Py_VISIT(search->exchanges_info);
    Py_VISIT(search->holding);
    Py_VISIT(search->pairs);
    return 0;
}

int search_clear(PyObject* self) noexcept {
    ExchangeSearch* search = as_search(self);
    Py_CLEAR(search->holdings_info);
    Py_CLEAR(search->exchanges_info);
    Py_CLEAR(search->holding);
    Py_CLEAR(search->pairs);
    return 0;
}

void search_dealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    search_clear(self);
    PyObject_GC_Del(self);
}

// A static type: readied by the module body, never instantiable from Python.
PyTypeObject search_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.dutchlink.exchange_search",
    .tp_basicsize = sizeof(ExchangeSearch),
    .tp_dealloc = search_dealloc,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = search_traverse,
    .tp_clear = search_clear,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = search_next,
};

int ready_search_type() noexcept { return PyType_Ready(&search_type); }

Ref make_search(const MapCall& c, PyObject* holding) noexcept {
    ExchangeSearch* search = PyObject_GC_New(ExchangeSearch, &search_type);
    if (search == nullptr) return {};
    search->holdings_info = Py_NewRef(c.holdings_info);
    search->exchanges_info = Py_NewRef(c.exchanges_info);
    search->holding = Py_NewRef(holding);
    search->pairs = nullptr;
    search->started = search->finished = false;
    PyObject_GC_Track(search);
    return Ref::steal(reinterpret_cast<PyObject*>(search));
}

// `next(<the search>, None)`: `next` is looked up as a global name first,
// then the search is made; the builtin takes its first step, anything else
// bound to the name is called with it.
int find_exchange(const MapCall& c, PyObject* holding, Ref& exchange_index) noexcept {
    Ref next_function = global(next_);
    if (!next_function) return -1;
    Ref search = make_search(c, holding);
    if (!search) return -1;
    if (!is_builtin(next_function.get(), "next")) {
        exchange_index = call(next_function.get(), {search.get(), Py_None});
        return exchange_index ? 0 : -1;
    }
    Ref first = Ref::steal(search_next(search.get()));
    if (first) {
        exchange_index = std::move(first);
        return 0;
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

// The locals of the loop's body that outlive a record, as in Python: each
// is released when the next record rebinds it, the rest when the call ends.
struct RecordLocals {
    Ref holding;
    Ref holding_info;
    Ref exchange_index;
};

int plain_map_holding(const MapCall& c, PyObject* holding, RecordLocals& locals) noexcept {
    locals.holding_info = product_entry(c, holding);
    if (!locals.holding_info) return -1;
    if (find_exchange(c, holding, locals.exchange_index) < 0) return -1;
    const Ref& holding_info = locals.holding_info;
    const Ref& exchange_index = locals.exchange_index;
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

int plain_map(const MapCall& c, RecordLocals& locals) noexcept {
    if (PyList_CheckExact(c.holdings)) {
        // As a list iterator does it: the length is read anew at each step.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.holdings); ++i) {
            locals.holding = Ref::borrow(PyList_GET_ITEM(c.holdings, i));
            if (plain_steps.step() < 0 || plain_map_holding(c, locals.holding.get(), locals) < 0) return -1;
        }
        return 0;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(c.holdings));
    if (!iterator) return -1;
    while (Ref next_holding = Ref::steal(PyIter_Next(iterator.get()))) {
        locals.holding = std::move(next_holding);
        if (plain_steps.step() < 0 || plain_map_holding(c, locals.holding.get(), locals) < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// --- the eligibility check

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

// The instance's _get_ticker_with_suffix is our own: looked up as the
// generic attribute lookup does it, but without calling any descriptor or
// __getattr__, so that the check runs no code of a caller's. The lookup takes
// the first class in the MRO whose namespace has the name; our function is a
// non-data descriptor, so an entry in the instance dict would win over it.
bool own_ticker_method(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    // The walk looks the name up in the class namespaces, which a class
    // statement may have given keys of a caller's type.
    PyObject* mro = type->tp_mro;
    if (mro == nullptr) return false;
    PyObject* found = nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro) && found == nullptr; ++i) {
        Ref namespace_dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
        if (!namespace_dict || !plain_keyed(namespace_dict.get())) return false;
        found = PyDict_GetItemWithError(namespace_dict.get(), _get_ticker_with_suffix.get());  // plain keys: no error
    }
    if (found == nullptr || found != own_ticker_function) return false;
    if (type->tp_dictoffset != 0) {
        Ref instance_dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
        if (!instance_dict) {
            PyErr_Clear();
            return false;
        }
        if (!plain_keyed(instance_dict.get())) return false;
        if (PyDict_GetItemWithError(instance_dict.get(), _get_ticker_with_suffix.get()) != nullptr) return false;
    }
    return true;
}

// Steps (records and exchange entries) of the fast routine and of its
// eligibility check between two checks for signals. A step takes well under
// a microsecond there (a record about one in all, measured), so a check comes
// every millisecond or so; a shorter call has none.
constexpr Py_ssize_t fast_steps_per_check = 2048;

// Everything the fast routine will touch, checked once, before any work.
// `products` receives each record's product entry, in order. 1 when the
// fast routine may run, 0 when the transcription must, -1 with an exception
// set (a signal's).
int eligible_for_fast_routine(const MapCall& c, std::vector<PyObject*>& product_entries,
                              SignalPoint& signals) noexcept {
    if (!PyList_CheckExact(c.holdings) || !PyList_CheckExact(c.exchanges_info)) return false;
    if (!plain_keyed(frame_.ns.globals) || !plain_keyed(frame_.ns.builtins)) return false;
    if (!global_is(int_, reinterpret_cast<PyObject*>(&PyLong_Type)) || !global_is(KeyError, PyExc_KeyError)) {
        return false;
    }
    PyObject* next_function = PyDict_GetItemWithError(frame_.ns.globals, next_.get());
    if (next_function == nullptr) next_function = PyDict_GetItemWithError(frame_.ns.builtins, next_.get());
    if (next_function == nullptr || !is_builtin(next_function, "next")) return false;
    if (held[held_enumerate] != reinterpret_cast<PyObject*>(&PyEnum_Type)) return false;
    if (!own_ticker_method(c.self)) return false;
    // The suffix table is read through get, truth and format of its values.
    if (!plain_table(c.suffixes)) return false;
    // Every exchange entry has a plain id, so that the index answers as the
    // walk with == would; its MIC code and country are read and compared.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.exchanges_info); ++i) {
        if (signals.step() < 0) return -1;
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
        if (signals.step() < 0) return -1;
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
Ref index_exchanges(PyObject* exchanges_info, SignalPoint& signals) noexcept {
    Ref positions = Ref::steal(PyDict_New());
    if (!positions) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(exchanges_info); ++i) {
        if (signals.step() < 0) return {};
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

int fast_map(const MapCall& c, const std::vector<PyObject*>& product_entries, SignalPoint& signals) noexcept {
    Ref positions = index_exchanges(c.exchanges_info, signals);
    if (!positions) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.holdings); ++i) {
        if (signals.step() < 0) return -1;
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
    RecordLocals locals;
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::vector<PyObject*> product_entries;
        int eligible = 0;
        {
            // A check for signals may run code of a caller's: a handler, or
            // a finalizer of the garbage collection that it runs when one is
            // due. So a call long enough to meet one takes the fast routine
            // only while no handler of a caller's is installed, and with the
            // collector paused, after a first check has run whatever was
            // already due (as the interpreter would on entering the method).
            // Each record and each exchange entry is a step of the check and
            // one of the work.
            const bool meets_checks = PyList_CheckExact(c.holdings) && PyList_CheckExact(c.exchanges_info) &&
                                      2 * (PyList_GET_SIZE(c.holdings) + PyList_GET_SIZE(c.exchanges_info)) >=
                                          fast_steps_per_check;
            if (meets_checks && PyErr_CheckSignals() < 0) return nullptr;
            if (!meets_checks || only_builtin_signal_handlers()) {
                CollectorPause pause(meets_checks);
                SignalPoint signals(static_cast<unsigned>(fast_steps_per_check));
                eligible = eligible_for_fast_routine(c, product_entries, signals);
                if (eligible < 0) return nullptr;
                if (eligible) return fast_map(c, product_entries, signals) < 0 ? nullptr : Py_NewRef(c.holdings);
            }
        }
        return plain_map(c, locals) < 0 ? nullptr : Py_NewRef(c.holdings);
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

}  // namespace velmora::dutchlink
