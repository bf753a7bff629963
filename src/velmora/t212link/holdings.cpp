// BrokerTrading212's holdings: the positions read, mapped into records, and
// the instrument and exchange lists read only when some position's venue is
// not told by its ticker.
#include "t212link.hpp"

namespace velmora::t212link {

namespace {

// `holding["exchange_country"] is None`
int venue_unknown(PyObject* holding) noexcept {
    Ref country = subscript(holding, exchange_country.get());
    if (!country) return -1;
    return country.get() == Py_None;
}

// The loop `for holding in holdings: if <venue unknown>: ...; break`: 1 when
// some holding's venue is unknown, 0 when none is, -1 with an exception set.
// The loop variable lives until the call returns, as in Python.
int some_venue_unknown(PyObject* holdings, Ref& holding) noexcept {
    Ref iterator = Ref::steal(PyObject_GetIter(holdings));
    if (!iterator) return -1;
    while (Ref next_holding = Ref::steal(PyIter_Next(iterator.get()))) {
        holding = std::move(next_holding);
        const int unknown = venue_unknown(holding.get());
        if (unknown != 0) return unknown;
    }
    return PyErr_Occurred() ? -1 : 0;
}

}  // namespace

PyObject* get_current_stock_holdings(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    Ref api = get_attribute(self, trading_api.get());
    if (!api) return nullptr;
    Ref held_positions = call_method(api.get(), positions, {});
    if (!held_positions) return nullptr;
    Ref holdings = call_method(self, _map_positions, {held_positions.get(), Py_None, Py_None});
    if (!holdings) return nullptr;
    Ref holding;
    const int unknown = some_venue_unknown(holdings.get(), holding);
    if (unknown < 0) return nullptr;
    if (unknown) {
        api = get_attribute(self, trading_api.get());
        if (!api) return nullptr;
        Ref instrument_list = call_method(api.get(), instruments, {});
        if (!instrument_list) return nullptr;
        api = get_attribute(self, trading_api.get());
        if (!api) return nullptr;
        Ref exchange_list = call_method(api.get(), exchanges, {});
        if (!exchange_list) return nullptr;
        holdings = call_method(self, _map_positions, {held_positions.get(), instrument_list.get(), exchange_list.get()});
        if (!holdings) return nullptr;
    }
    Ref json_module = global(json);
    if (!json_module) return nullptr;
    return call_method(json_module.get(), dumps, {holdings.get()}).release();
}

}  // namespace velmora::t212link
