// _map_positions' fast routine and the one eligibility check that admits it.
//
// The fast routine gives the transcription's result from fewer steps: the
// ticker split on its characters instead of through two rpartition tuples,
// and the instrument and exchange lists indexed once (by ticker, by working
// schedule id) instead of walked for each position whose venue the ticker
// does not tell. That is only sound while nothing else can run, so the check
// admits a call only when every object the work touches is of an exact
// builtin type that runs no code of a caller's (no __eq__, __hash__,
// __format__, __float__, __del__ or weakref callback, no rebound global),
// and the routine itself calls nothing of a caller's and frees no caller's
// object. Otherwise the transcription runs (mapping.cpp).
#include "t212link.hpp"
#include "fast_path_guards.hpp"

#include <cmath>
#include <vector>

namespace velmora::t212link {

namespace {

// --- the eligibility check

// A plain scalar that a dict finds exactly where == finds it: NaN, which a
// dict also finds by identity, is left out.
bool comparable_scalar(PyObject* obj) noexcept {
    return plain_scalar(obj) && !(PyFloat_CheckExact(obj) && std::isnan(PyFloat_AS_DOUBLE(obj)));
}

// The value under `key` of a plain-keyed dict; null when absent (no error).
PyObject* item_of(PyObject* dict, const Name& key) noexcept { return PyDict_GetItemWithError(dict, key.get()); }

// The global `n` as found in the plain namespaces, without running anything.
PyObject* plain_global(const Name& n) noexcept {
    PyObject* found = PyDict_GetItemWithError(frame_.ns.globals, n.get());
    return found != nullptr ? found : PyDict_GetItemWithError(frame_.ns.builtins, n.get());
}

// A venue table as the mapping reads it: plain keys, each listing an exact
// tuple of four plain scalars.
bool plain_listings(PyObject* table) noexcept {
    if (table == nullptr || !plain_keyed(table)) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* listing = nullptr;
    while (PyDict_Next(table, &position, &key, &listing)) {
        if (!PyTuple_CheckExact(listing) || PyTuple_GET_SIZE(listing) != 4) return false;
        for (Py_ssize_t i = 0; i < 4; ++i) {
            if (!plain_scalar(PyTuple_GET_ITEM(listing, i))) return false;
        }
    }
    return true;
}

// What the routine reads of one position, read once by the check (borrowed:
// the positions list holds them, and nothing can change it meanwhile).
struct Read {
    PyObject* ticker;
    PyObject* isin;
    PyObject* name;
    PyObject* currency;
    PyObject* quantity;
};

bool plain_position(PyObject* position, Read& read) noexcept {
    if (!plain_keyed(position)) return false;
    PyObject* listed = item_of(position, instrument);
    read.quantity = item_of(position, quantity);
    if (listed == nullptr || read.quantity == nullptr || !plain_scalar(read.quantity) || !plain_keyed(listed)) {
        return false;
    }
    read.ticker = item_of(listed, ticker);
    read.isin = item_of(listed, isin);
    read.name = item_of(listed, name);
    read.currency = item_of(listed, currency);
    return read.ticker != nullptr && PyUnicode_CheckExact(read.ticker) && read.isin != nullptr &&
           read.name != nullptr && read.currency != nullptr;
}

bool plain_instrument(PyObject* item) noexcept {
    if (!plain_keyed(item)) return false;
    PyObject* code = item_of(item, ticker);
    PyObject* schedule_id = item_of(item, workingScheduleId);
    return code != nullptr && comparable_scalar(code) && schedule_id != nullptr && comparable_scalar(schedule_id);
}

bool plain_exchange(PyObject* exchange) noexcept {
    if (!plain_keyed(exchange)) return false;
    PyObject* exchange_title = item_of(exchange, name);
    PyObject* schedules = item_of(exchange, workingSchedules);
    if (exchange_title == nullptr || !plain_scalar(exchange_title) || schedules == nullptr ||
        !PyList_CheckExact(schedules)) {
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(schedules); ++i) {
        PyObject* schedule = PyList_GET_ITEM(schedules, i);
        if (!plain_keyed(schedule)) return false;
        PyObject* schedule_id = item_of(schedule, id);
        if (schedule_id == nullptr || !comparable_scalar(schedule_id)) return false;
    }
    return true;
}

// Steps (positions, instruments, exchanges) between two checks for signals
// in the check and the routine: a step takes well under a microsecond here.
constexpr Py_ssize_t fast_steps_per_check = 2048;

int eligible(const MapCall& c, std::vector<Read>& reads, SignalPoint& signals) noexcept {
    if (!PyList_CheckExact(c.positions)) return 0;
    const bool with_metadata = c.instruments != Py_None;
    if (with_metadata && (!PyList_CheckExact(c.instruments) || !PyList_CheckExact(c.exchanges))) return 0;
    if (!plain_keyed(frame_.ns.globals) || !plain_keyed(frame_.ns.builtins)) return 0;
    if (plain_global(float_) != reinterpret_cast<PyObject*>(&PyFloat_Type)) return 0;
    if (!plain_listings(plain_global(VENUES)) || !plain_table(c.suffixes)) return 0;
    reads.resize(static_cast<std::size_t>(PyList_GET_SIZE(c.positions)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.positions); ++i) {
        if (signals.step() < 0) return -1;
        if (!plain_position(PyList_GET_ITEM(c.positions, i), reads[static_cast<std::size_t>(i)])) return 0;
    }
    if (!with_metadata) return 1;
    if (!plain_listings(plain_global(EXCHANGE_VENUES))) return 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.instruments); ++i) {
        if (signals.step() < 0) return -1;
        if (!plain_instrument(PyList_GET_ITEM(c.instruments, i))) return 0;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.exchanges); ++i) {
        if (signals.step() < 0) return -1;
        if (!plain_exchange(PyList_GET_ITEM(c.exchanges, i))) return 0;
    }
    return 1;
}

// --- the fast routine

// The instrument list by ticker and the exchange list by working schedule
// id, each keeping the first entry, which the walks of the transcription
// find first. Made when a position first needs them.
struct Indexes {
    Ref by_ticker;
    Ref by_schedule;
};

int make_indexes(const MapCall& c, Indexes& x, SignalPoint& signals) noexcept {
    x.by_ticker = Ref::steal(PyDict_New());
    x.by_schedule = Ref::steal(PyDict_New());
    if (!x.by_ticker || !x.by_schedule) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.instruments); ++i) {
        if (signals.step() < 0) return -1;
        PyObject* item = PyList_GET_ITEM(c.instruments, i);
        if (PyDict_SetDefault(x.by_ticker.get(), item_of(item, ticker), item) == nullptr) return -1;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.exchanges); ++i) {
        if (signals.step() < 0) return -1;
        PyObject* exchange = PyList_GET_ITEM(c.exchanges, i);
        PyObject* schedules = item_of(exchange, workingSchedules);
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(schedules); ++j) {
            PyObject* schedule_id = item_of(PyList_GET_ITEM(schedules, j), id);
            if (PyDict_SetDefault(x.by_schedule.get(), schedule_id, exchange) == nullptr) return -1;
        }
    }
    return 0;
}

// The listing of a position whose venue the ticker does not tell, from the
// indexes; None when not found.
Ref listing_from_indexes(PyObject* code, PyObject* known_names, const Indexes& x) noexcept {
    PyObject* item = PyDict_GetItemWithError(x.by_ticker.get(), code);
    if (item == nullptr) return none();
    PyObject* schedule_id = item_of(item, workingScheduleId);
    if (schedule_id == Py_None) return none();
    PyObject* exchange = PyDict_GetItemWithError(x.by_schedule.get(), schedule_id);
    if (exchange == nullptr) return none();
    PyObject* exchange_title = item_of(exchange, name);
    PyObject* known = PyDict_GetItemWithError(known_names, exchange_title);
    if (known != nullptr) return Ref::borrow(known);
    return Ref::steal(PyTuple_Pack(4, Py_None, exchange_title, Py_None, Py_None));
}

// symbol and venue of an exact str ticker, as the transcription's
// rpartition steps give them.
int split(PyObject* code, Ref& symbol, Ref& venue) noexcept {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(code);
    const Py_ssize_t kind_at = PyUnicode_FindChar(code, '_', 0, length, -1);
    if (kind_at == -2) return -1;
    const Py_ssize_t head_end = kind_at < 0 ? 0 : kind_at;
    const Py_ssize_t venue_at = head_end == 0 ? -1 : PyUnicode_FindChar(code, '_', 0, head_end, -1);
    if (venue_at == -2) return -1;
    if (venue_at >= 0) {
        symbol = Ref::steal(PyUnicode_Substring(code, 0, venue_at));
        venue = Ref::steal(PyUnicode_Substring(code, venue_at + 1, head_end));
        return symbol && venue ? 0 : -1;
    }
    const Py_UCS4 last = head_end > 0 ? PyUnicode_READ_CHAR(code, head_end - 1) : 0;
    if (last >= 'a' && last <= 'z') {
        symbol = Ref::steal(PyUnicode_Substring(code, 0, head_end - 1));
        venue = Ref::steal(PyUnicode_Substring(code, head_end - 1, head_end));
        return symbol && venue ? 0 : -1;
    }
    symbol = Ref::steal(PyUnicode_Substring(code, 0, head_end));
    venue = none();
    return symbol ? 0 : -1;
}

int fast_map_position(const MapCall& c, const Read& read, PyObject* holdings, PyObject* venues, Indexes& x,
                      SignalPoint& signals) noexcept {
    PyObject* code = read.ticker;
    Ref symbol, venue;
    if (split(code, symbol, venue) < 0) return -1;
    PyObject* found = PyDict_GetItemWithError(venues, venue.get());
    Ref listing = found != nullptr ? Ref::borrow(found) : none();
    if (found == nullptr && c.instruments != Py_None) {
        if (!x.by_ticker && make_indexes(c, x, signals) < 0) return -1;
        listing = listing_from_indexes(code, plain_global(EXCHANGE_VENUES), x);
        if (!listing) return -1;
    }
    if (listing.get() == Py_None) listing = Ref::borrow(k.unknown_listing);
    PyObject* mic = PyTuple_GET_ITEM(listing.get(), 0);
    PyObject* suffix = PyDict_GetItemWithError(c.suffixes, mic);
    if (suffix == nullptr) suffix = Py_None;
    const int has_suffix = truth(suffix);
    if (has_suffix < 0) return -1;
    Ref with_suffix = has_suffix ? dotted(symbol.get(), suffix) : symbol;
    if (!with_suffix) return -1;
    Ref units = Ref::steal(PyNumber_Float(read.quantity));
    if (!units) return -1;
    PyObject* const values[11] = {code,
                                  read.isin,
                                  symbol.get(),
                                  with_suffix.get(),
                                  read.name,
                                  mic,
                                  PyTuple_GET_ITEM(listing.get(), 1),
                                  PyTuple_GET_ITEM(listing.get(), 2),
                                  PyTuple_GET_ITEM(listing.get(), 3),
                                  read.currency,
                                  units.get()};
    Ref record = make_record(values);
    return record ? PyList_Append(holdings, record.get()) : -1;
}

}  // namespace

int map_fast_if_eligible(const MapCall& c, PyObject* holdings) noexcept {
    // A check for signals may run code of a caller's: a handler, or a
    // finalizer of the garbage collection it runs when one is due. So a call
    // long enough to meet one takes the fast routine only while no handler
    // of a caller's is installed, and with the collector paused, after a
    // first check has run whatever was already due. A call with the
    // metadata lists counts as long: their schedules are not counted first.
    if (!PyList_CheckExact(c.positions)) return 0;
    const bool long_call = c.instruments != Py_None || 2 * PyList_GET_SIZE(c.positions) >= fast_steps_per_check;
    if (long_call && PyErr_CheckSignals() < 0) return -1;
    if (long_call && !only_builtin_signal_handlers()) return 0;
    CollectorPause pause(long_call);
    SignalPoint signals(static_cast<unsigned>(fast_steps_per_check));
    std::vector<Read> reads;
    const int admitted = eligible(c, reads, signals);
    if (admitted <= 0) return admitted;
    PyObject* venues = plain_global(VENUES);
    Indexes x;
    for (const Read& read : reads) {
        if (signals.step() < 0 || fast_map_position(c, read, holdings, venues, x, signals) < 0) return -1;
    }
    return 1;
}

}  // namespace velmora::t212link
