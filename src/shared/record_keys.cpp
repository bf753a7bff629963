#include "record_keys.hpp"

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

}  // namespace velmora
