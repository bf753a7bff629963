// BrokerDeGiro's holdings: the portfolio request, the active positions
// aggregated into records, the conversion test of a position id.
#include "dutchlink.hpp"

namespace velmora::dutchlink {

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

// Portfolio entries between two checks for signals: an entry takes about a
// microsecond when no code of a caller's runs.
SignalPoint entry_steps(1024);

PyObject* aggregated_active_holdings(PyObject* const* args) noexcept {
    PyObject* self = args[0];
    PyObject* all_holdings = args[1];
    Ref active_holdings = Ref::steal(PyList_New(0));
    if (!active_holdings) return nullptr;
    Ref active_holding_ids = Ref::steal(PyList_New(0));
    if (!active_holding_ids) return nullptr;

    // The loop variable lives until the next entry rebinds it, the last one
    // until the call returns, as in Python.
    Ref entry;
    if (PyList_CheckExact(all_holdings)) {
        // As a list iterator does it: the length is read anew at each step.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all_holdings); ++i) {
            entry = Ref::borrow(PyList_GET_ITEM(all_holdings, i));
            if (entry_steps.step() < 0 ||
                aggregate_entry(self, entry.get(), active_holdings.get(), active_holding_ids.get()) < 0) {
                return nullptr;
            }
        }
    } else {
        Ref iterator = Ref::steal(PyObject_GetIter(all_holdings));
        if (!iterator) return nullptr;
        while (Ref next_entry = Ref::steal(PyIter_Next(iterator.get()))) {
            entry = std::move(next_entry);
            if (entry_steps.step() < 0 ||
                aggregate_entry(self, entry.get(), active_holdings.get(), active_holding_ids.get()) < 0) {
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

}  // namespace velmora::dutchlink
