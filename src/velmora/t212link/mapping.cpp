// BrokerTrading212._map_positions: Trading 212's positions into records.
// This file holds the entry point and the plain transcription, every read,
// comparison and call in the order the Python code makes them;
// mapping_fast.cpp the eligibility check and the fast routine it admits.
#include "t212link.hpp"

#include "boundary.hpp"
#include "version_specific.hpp"

#include <cstring>
#include <iterator>

namespace velmora::t212link {

Ref make_record(PyObject* const (&values)[11]) noexcept {
    // A copy of the template keeps the key order and shares its key table.
    static const Name* const keys[11] = {&internal_id,   &isin,          &ticker,           &ticker_suffix,
                                         &company,       &exchange_id,   &exchange_name,    &exchange_city,
                                         &exchange_country, &currency,   &quantity};
    Ref record = Ref::steal(PyDict_Copy(k.empty_record));
    if (!record) return {};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (PyDict_SetItem(record.get(), keys[i]->get(), values[i]) < 0) return {};
    }
    return record;
}

Ref dotted(PyObject* symbol, PyObject* suffix) noexcept {
    Ref symbol_text = format_plain(symbol);
    if (!symbol_text) return {};
    Ref suffix_text = format_plain(suffix);
    if (!suffix_text) return {};
    if (PyUnicode_IS_ASCII(symbol_text.get()) && PyUnicode_IS_ASCII(suffix_text.get())) {
        const Py_ssize_t symbol_length = PyUnicode_GET_LENGTH(symbol_text.get());
        const Py_ssize_t suffix_length = PyUnicode_GET_LENGTH(suffix_text.get());
        Ref joined = Ref::steal(PyUnicode_New(symbol_length + 1 + suffix_length, 127));
        if (!joined) return {};
        Py_UCS1* out = PyUnicode_1BYTE_DATA(joined.get());
        std::memcpy(out, PyUnicode_1BYTE_DATA(symbol_text.get()), static_cast<std::size_t>(symbol_length));
        out[symbol_length] = '.';
        std::memcpy(out + symbol_length + 1, PyUnicode_1BYTE_DATA(suffix_text.get()),
                    static_cast<std::size_t>(suffix_length));
        return joined;
    }
    return Ref::steal(PyUnicode_FromFormat("%U.%U", symbol_text.get(), suffix_text.get()));
}

namespace {

// --- the plain transcription

// Steps (positions, instruments, exchanges and schedules examined) between
// two checks for signals: a step takes about a microsecond when no code of
// a caller's runs, so Ctrl-C is seen within a millisecond or so.
SignalPoint plain_steps(1024);

// The locals of the method, as Python's frame keeps them: each lives until
// it is rebound, the rest until the call returns.
struct Locals {
    Ref position, instrument, ticker, head, symbol, separator, venue, listing, schedule_id, item, exchange,
        schedule, name, mic, exchange_name, exchange_city, exchange_country, suffix;
};

// `a, b, ... = value` for `count` targets, with Python's errors.
// The value is let go once unpacked, before the targets are bound.
int unpack(Ref value_held, Ref* const* targets, int count) noexcept {
    PyObject* value = value_held.get();
    Ref values[4];
    Ref items = Ref::steal(PyObject_GetIter(value));
    if (!items) {
        PyTypeObject* type = Py_TYPE(value);
        if (PyErr_ExceptionMatches(PyExc_TypeError) && type->tp_iter == nullptr && !PySequence_Check(value)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        }
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        values[i] = Ref::steal(PyIter_Next(items.get()));
        if (!values[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)", count, i);
            }
            return -1;
        }
    }
    Ref extra = Ref::steal(PyIter_Next(items.get()));
    if (extra) {
        too_many_values_to_unpack(value, count);
        return -1;
    }
    if (PyErr_Occurred()) return -1;
    items.reset();
    value_held.reset();
    for (int i = 0; i < count; ++i) *targets[i] = std::move(values[i]);
    return 0;
}

// The truth of `left <op> right`; -1 with an exception set.
int compares(PyObject* left, PyObject* right, int op) noexcept {
    Ref result = Ref::steal(PyObject_RichCompare(left, right, op));
    if (!result) return -1;
    return truth(result.get());
}

// `for x in iterable:` with a body that returns 1 to break, 0 to go on, -1 on an error.
template <class Body>
int for_each(PyObject* iterable, Ref& target, Body body) noexcept {
    if (PyList_CheckExact(iterable)) {
        // As a list iterator does it: the length is read anew at each step.
        Ref held_list = Ref::borrow(iterable);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(iterable); ++i) {
            target = Ref::borrow(PyList_GET_ITEM(iterable, i));
            if (plain_steps.step() < 0) return -1;
            const int done = body();
            if (done != 0) return done < 0 ? -1 : 0;
        }
        return 0;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(iterable));
    if (!iterator) return -1;
    while (Ref next_item = Ref::steal(PyIter_Next(iterator.get()))) {
        target = std::move(next_item);
        if (plain_steps.step() < 0) return -1;
        const int done = body();
        if (done != 0) return done < 0 ? -1 : 0;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// symbol, separator, venue from the ticker: AAPL_US_EQ and VUSA_LSE_EQ spell
// the venue out, ADYENa_EQ gives it as a lower-case letter.
int split_ticker(Locals& l) noexcept {
    Ref parts = call_method(l.ticker.get(), rpartition, {underscore.get()});
    if (!parts) return -1;
    Ref first = subscript(parts.get(), k.zero);
    parts.reset();  // the temporary goes before the old head, as in Python
    if (!first) return -1;
    l.head = std::move(first);
    parts = call_method(l.head.get(), rpartition, {underscore.get()});
    if (!parts) return -1;
    Ref* const targets[] = {&l.symbol, &l.separator, &l.venue};
    if (unpack(std::move(parts), targets, 3) < 0) return -1;
    const int separated = truth(l.separator.get());
    if (separated != 0) return separated < 0 ? -1 : 0;
    l.symbol = l.head;
    l.venue = none();
    // "a" <= head[-1:] <= "z"
    Ref last = Ref::steal(PyObject_GetItem(l.head.get(), k.last_character));
    if (!last) return -1;
    int letter = compares(letter_a.get(), last.get(), Py_LE);
    if (letter > 0) letter = compares(last.get(), letter_z.get(), Py_LE);
    if (letter <= 0) return letter;
    l.symbol = Ref::steal(PyObject_GetItem(l.head.get(), k.all_but_last));
    if (!l.symbol) return -1;
    l.venue = Ref::steal(PyObject_GetItem(l.head.get(), k.last_character));
    return l.venue ? 0 : -1;
}

// The venue from the instrument list's working schedule and the exchange
// list, as listing (left None when not found).
int listing_from_metadata(const MapCall& c, Locals& l) noexcept {
    l.schedule_id = none();
    const int searched = for_each(c.instruments, l.item, [&]() -> int {
        Ref listed_ticker = subscript(l.item.get(), ticker.get());
        if (!listed_ticker) return -1;
        const int same = equals(listed_ticker.get(), l.ticker.get());
        if (same <= 0) return same;
        l.schedule_id = subscript(l.item.get(), workingScheduleId.get());
        return l.schedule_id ? 1 : -1;
    });
    if (searched < 0) return -1;
    if (l.schedule_id.get() == Py_None) return 0;
    return for_each(c.exchanges, l.exchange, [&]() -> int {
        Ref schedules = subscript(l.exchange.get(), workingSchedules.get());
        if (!schedules) return -1;
        const int found = for_each(schedules.get(), l.schedule, [&]() -> int {
            Ref schedule_key = subscript(l.schedule.get(), id.get());
            if (!schedule_key) return -1;
            const int same = equals(schedule_key.get(), l.schedule_id.get());
            if (same <= 0) return same;
            l.name = subscript(l.exchange.get(), name.get());
            if (!l.name) return -1;
            // EXCHANGE_VENUES.get(name) or (None, name, None, None)
            Ref table = global(EXCHANGE_VENUES);
            if (!table) return -1;
            Ref known = get_from(table.get(), l.name.get());
            if (!known) return -1;
            const int is_known = truth(known.get());
            if (is_known < 0) return -1;
            l.listing = is_known ? std::move(known)
                                 : Ref::steal(PyTuple_Pack(4, Py_None, l.name.get(), Py_None, Py_None));
            return l.listing ? 1 : -1;
        });
        if (found < 0) return -1;
        return l.listing.get() != Py_None ? 1 : 0;
    });
}

int plain_map_position(const MapCall& c, Locals& l, PyObject* holdings) noexcept {
    l.instrument = subscript(l.position.get(), instrument.get());
    if (!l.instrument) return -1;
    l.ticker = subscript(l.instrument.get(), ticker.get());
    if (!l.ticker || split_ticker(l) < 0) return -1;
    Ref table = global(VENUES);
    if (!table) return -1;
    l.listing = get_from(table.get(), l.venue.get());
    if (!l.listing) return -1;
    if (l.listing.get() == Py_None && c.instruments != Py_None && listing_from_metadata(c, l) < 0) return -1;
    if (l.listing.get() == Py_None) l.listing = Ref::borrow(k.unknown_listing);
    Ref* const targets[] = {&l.mic, &l.exchange_name, &l.exchange_city, &l.exchange_country};
    if (unpack(l.listing, targets, 4) < 0) return -1;
    l.suffix = get_from(c.suffixes, l.mic.get());
    if (!l.suffix) return -1;

    // The record's values, in the order the dict display evaluates them.
    Ref listed_isin = subscript(l.instrument.get(), isin.get());
    if (!listed_isin) return -1;
    const int has_suffix = truth(l.suffix.get());
    if (has_suffix < 0) return -1;
    Ref with_suffix = has_suffix ? dotted(l.symbol.get(), l.suffix.get()) : l.symbol;
    if (!with_suffix) return -1;
    Ref listed_name = subscript(l.instrument.get(), name.get());
    if (!listed_name) return -1;
    Ref listed_currency = subscript(l.instrument.get(), currency.get());
    if (!listed_currency) return -1;
    Ref float_type = global(float_);
    if (!float_type) return -1;
    Ref held_quantity = subscript(l.position.get(), quantity.get());
    if (!held_quantity) return -1;
    Ref units = float_type.get() == reinterpret_cast<PyObject*>(&PyFloat_Type)
                    ? Ref::steal(PyNumber_Float(held_quantity.get()))
                    : call(float_type.get(), {held_quantity.get()});
    if (!units) return -1;
    PyObject* const values[11] = {l.ticker.get(),        listed_isin.get(),     l.symbol.get(),
                                  with_suffix.get(),     listed_name.get(),     l.mic.get(),
                                  l.exchange_name.get(), l.exchange_city.get(), l.exchange_country.get(),
                                  listed_currency.get(), units.get()};
    Ref record = make_record(values);
    return record ? PyList_Append(holdings, record.get()) : -1;
}

int plain_map(const MapCall& c, Locals& l, PyObject* holdings) noexcept {
    return for_each(c.positions, l.position, [&]() -> int { return plain_map_position(c, l, holdings); });
}

}  // namespace

PyObject* map_positions(PyObject* const* args) noexcept {
    Ref make_table = global(get_exchange_mic_to_suffix_dict);
    if (!make_table) return nullptr;
    Ref suffixes = call(make_table.get(), {});
    if (!suffixes) return nullptr;
    Ref holdings = Ref::steal(PyList_New(0));
    if (!holdings) return nullptr;
    const MapCall c = {args[1], args[2], args[3], suffixes.get()};
    Locals locals;
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const int fast = map_fast_if_eligible(c, holdings.get());
        if (fast < 0) return nullptr;
        if (fast == 0 && plain_map(c, locals, holdings.get()) < 0) return nullptr;
        return holdings.release();
    });
}

}  // namespace velmora::t212link
