// The venue tables of velmora.t212link, bound as module globals that the
// mapping reads at each call: Trading 212's venue codes (VENUES) and the
// exchange names of its exchange list (EXCHANGE_VENUES), each to a listing
// (MIC, exchange name, city, country). The MIC's ticker suffix comes from
// velmora.utils' table, as for DEGIRO.
#include "t212link.hpp"

#include <iterator>

namespace velmora::t212link {

namespace {

struct Listing {
    const char* key;
    const char* mic;  // null: no MIC known
    const char* exchange;
    const char* city;
    const char* country;
};

// Trading 212's tickers carry the venue as a lower-case letter right after
// the symbol (ADYENa_EQ) or spelled out between underscores (AAPL_US_EQ,
// VUSA_LSE_EQ). A US listing does not say which US exchange: only the country.
constexpr Listing venue_codes[] = {
    {"US", nullptr, nullptr, nullptr, "US"},
    {"a", "XAMS", "Euronext Amsterdam", "Amsterdam", "NL"},
    {"b", "XBRU", "Euronext Brussels", "Brussels", "BE"},
    {"d", "XETR", "Xetra", "Frankfurt", "DE"},
    {"l", "XLON", "London Stock Exchange", "London", "GB"},
    {"p", "XPAR", "Euronext Paris", "Paris", "FR"},
    {"LSE", "XLON", "London Stock Exchange", "London", "GB"},
};

// Exchanges of Trading 212's exchange list whose name says the venue. An
// exchange named otherwise keeps its name, with no MIC and so no suffix.
constexpr Listing exchange_names[] = {
    {"NYSE", "XNYS", "NYSE", "New York", "US"},
    {"NASDAQ", "XNAS", "NASDAQ", "New York", "US"},
    {"London Stock Exchange", "XLON", "London Stock Exchange", "London", "GB"},
    {"Euronext Amsterdam", "XAMS", "Euronext Amsterdam", "Amsterdam", "NL"},
    {"Euronext Brussels", "XBRU", "Euronext Brussels", "Brussels", "BE"},
    {"Euronext Paris", "XPAR", "Euronext Paris", "Paris", "FR"},
    {"Euronext Lisbon", "XLIS", "Euronext Lisbon", "Lisbon", "PT"},
    {"Xetra", "XETR", "Xetra", "Frankfurt", "DE"},
    {"Deutsche B\xc3\xb6rse Xetra", "XETR", "Deutsche B\xc3\xb6rse Xetra", "Frankfurt", "DE"},
    {"SIX Swiss Exchange", "XSWX", "SIX Swiss Exchange", "Zurich", "CH"},
    {"Toronto Stock Exchange", "XTSE", "Toronto Stock Exchange", "Toronto", "CA"},
};

Ref text_or_none(const char* utf8) noexcept {
    if (utf8 == nullptr) return none();
    return Ref::steal(PyUnicode_FromString(utf8));
}

template <std::size_t N>
Ref make_table(const Listing (&rows)[N]) noexcept {
    Ref table = Ref::steal(PyDict_New());
    if (!table) return {};
    for (const Listing& row : rows) {
        Ref key = text_or_none(row.key);
        Ref mic = text_or_none(row.mic);
        Ref exchange = text_or_none(row.exchange);
        Ref city = text_or_none(row.city);
        Ref country = text_or_none(row.country);
        if (!key || !mic || !exchange || !city || !country) return {};
        Ref listing = Ref::steal(PyTuple_Pack(4, mic.get(), exchange.get(), city.get(), country.get()));
        if (!listing || PyDict_SetItem(table.get(), key.get(), listing.get()) < 0) return {};
    }
    return table;
}

}  // namespace

int bind_venue_tables(PyObject* globals) noexcept {
    Ref venues = make_table(venue_codes);
    if (!venues || PyDict_SetItem(globals, VENUES.get(), venues.get()) < 0) return -1;
    Ref names = make_table(exchange_names);
    if (!names || PyDict_SetItem(globals, EXCHANGE_VENUES.get(), names.get()) < 0) return -1;
    return 0;
}

}  // namespace velmora::t212link
