/*
 * Defines the key objects that the broker modules share and builds the all-None dict they copy.
 */
#include "record_keys.hpp"

#include <initializer_list>

namespace velmora {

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

Ref empty_holding_record() noexcept {
    Ref record = Ref::steal(PyDict_New());
    if (!record) return {};
    // Insertion order here becomes the key order of the record and its copies.
    for (const Name* key : {&internal_id, &isin, &ticker, &ticker_suffix, &company, &exchange_id, &exchange_name,
                            &exchange_city, &exchange_country, &currency, &quantity}) {
        // On failure the half-filled dict is freed by its Ref and the exception stays set.
        if (PyDict_SetItem(record.get(), key->get(), Py_None) < 0) return {};
    }
    return record;
}

}  // namespace velmora
