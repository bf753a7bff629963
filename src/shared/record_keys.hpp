// The keys of a holdings record (velmora.records.StockHolding), in record
// order: the same eleven for every broker's module.
#pragma once

#include "names.hpp"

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

}  // namespace velmora
