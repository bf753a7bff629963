// The declarations the files of velmora.t212link share: the interned names,
// the held built-ins, the constants made at import, and the bodies of
// BrokerTrading212's methods.
#pragma once

#include "module_frame.hpp"
#include "operations.hpp"
#include "record_keys.hpp"

#include <initializer_list>

namespace velmora::t212link {

// --- names (defined in module.cpp)

extern Name json;
extern Name dumps;
extern Name velmora_contract;
extern Name BrokerBase;
extern Name trading212_api_module;
extern Name Trading212API;
extern Name velmora_utils;
extern Name get_exchange_mic_to_suffix_dict;
extern Name VENUES;
extern Name EXCHANGE_VENUES;
extern Name BaseException;
extern Name float_;
extern Name get;
extern Name rpartition;
extern Name trading_api;
extern Name environment;
extern Name account_summary;
extern Name api_key;
extern Name api_secret;
extern Name request_timeout;
extern Name base_url;
extern Name on_rate_limit;
extern Name adapter;
extern Name close;
extern Name positions;
extern Name instruments;
extern Name exchanges;
extern Name _map_positions;
extern Name instrument;
extern Name workingScheduleId;
extern Name workingSchedules;
extern Name id;
extern Name name;
extern Name underscore;
extern Name letter_a;
extern Name letter_z;
extern Name live;

enum Held { held_ValueError, held_NotImplementedError, held_count };
extern PyObject* held[held_count];
extern ModuleFrame frame_;

// Objects made once at import and owned for the life of the process.
struct Constants {
    PyObject* zero;                    // 0
    PyObject* last_character;          // slice(-1, None): head[-1:]
    PyObject* all_but_last;            // slice(None, -1): head[:-1]
    PyObject* environments;            // ("live", "demo")
    PyObject* unknown_listing;         // (None, None, None, None)
    PyObject* empty_record;            // the StockHolding keys, all None, in record order
    PyObject* api_keywords;            // the keyword names of the Trading212API call
    PyObject* no_username_sign_in;
    PyObject* no_email_sign_in;
    PyObject* missing_key;
};
extern Constants k;

// A global name of the module at this moment: the namespace, then builtins.
Ref global(const Name& n) noexcept;

// `table.get(key)`: read directly from an exact dict, whose get cannot be replaced.
Ref get_from(PyObject* table, PyObject* key) noexcept;

// The venue tables VENUES and EXCHANGE_VENUES, bound into the module namespace (venues.cpp).
int bind_venue_tables(PyObject* globals) noexcept;

// --- the bodies of the methods, one per file of its concern

// sign_in.cpp
PyObject* init(PyObject* const* args) noexcept;
PyObject* authenticate_with_username_password(PyObject* const* args) noexcept;
PyObject* authenticate_with_email_password(PyObject* const* args) noexcept;
PyObject* authenticate_with_token(PyObject* const* args) noexcept;
PyObject* logout_with_username_password(PyObject* const* args) noexcept;

// holdings.cpp
PyObject* get_current_stock_holdings(PyObject* const* args) noexcept;

// mapping.cpp (the plain transcription) and mapping_fast.cpp (its check and fast routine)
PyObject* map_positions(PyObject* const* args) noexcept;

struct MapCall {
    PyObject* positions;
    PyObject* instruments;
    PyObject* exchanges;
    PyObject* suffixes;  // what get_exchange_mic_to_suffix_dict() gave
};
// The fast routine when the call is eligible: 1 with `holdings` filled, 0
// when the transcription must run (nothing done), -1 with an exception set.
int map_fast_if_eligible(const MapCall& c, PyObject* holdings) noexcept;
// The record of one position from its values, in the order a dict display evaluates them.
Ref make_record(PyObject* const (&values)[11]) noexcept;
// f"{symbol}.{suffix}"
Ref dotted(PyObject* symbol, PyObject* suffix) noexcept;

}  // namespace velmora::t212link
