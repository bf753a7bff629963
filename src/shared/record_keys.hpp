// The keys of a holdings record (velmora.records.StockHolding), in record
// order: the same eleven for every broker's module.
#pragma once

#include "names.hpp"
#include "ref.hpp"

namespace velmora {

extern Name internal_id;
extern Name isin;
extern Name ticker;
extern Name ticker_suffix;
extern Name company;
extern Name exchange_id;
extern Name exchange_name;
extern Name exchange_city;
extern Name exchange_country;
extern Name currency;
extern Name quantity;

// A record with every key and None for each value: the template a module
// copies for each record, keeping the key order and sharing its key table.
Ref empty_holding_record() noexcept;

}  // namespace velmora
