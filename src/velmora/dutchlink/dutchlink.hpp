// The declarations the files of velmora.dutchlink share: the interned names,
// the held built-ins, the constants made at import, the helpers every step
// uses, and the bodies of BrokerDeGiro's methods.
#pragma once

#include "module_frame.hpp"
#include "operations.hpp"
#include "record_keys.hpp"
#include "version_specific.hpp"

#include <initializer_list>

namespace velmora::dutchlink {

// --- names (defined in module.cpp)

extern Name json;
extern Name pb_handler_module;
extern Name pb_handler;
extern Name api_module;
extern Name API;
extern Name DegiroAPI;
extern Name models_module;
extern Name Credentials;
extern Name ProductsInfo;
extern Name Update;
extern Name layer_pb_handler_module;
extern Name layer_api_module;
extern Name layer_models_module;
extern Name library_submodule_prefix;
extern Name velmora_contract;
extern Name BrokerBase;
extern Name velmora_utils;
extern Name get_exchange_mic_to_suffix_dict;
extern Name ConnectionError;
extern Name KeyError;
extern Name int_;
extern Name int_account;
extern Name trading_api;
extern Name username;
extern Name password;
extern Name connect;
extern Name get_client_details;
extern Name logout;
extern Name data;
extern Name intAccount;
extern Name credentials;
extern Name approved_in_app;
extern Name totp_secret_key;
extern Name one_time_password;
extern Name approval_timeout;
extern Name on_approval_request;
extern Name request_timeout;
extern Name _create_and_connect_api;
extern Name BaseException;
extern Name first_session_module;
extern Name sign_out_quietly;
extern Name wait_for_next_code_window;
extern Name RequestList;
extern Name Request;
extern Name values;
extern Name extend;
extern Name Option;
extern Name PORTFOLIO;
extern Name get_update;
extern Name dumps;
extern Name message_to_dict;
extern Name portfolio;
extern Name _aggregated_active_holdings;
extern Name _can_cast_to_int;
extern Name _create_new_active_holding;
extern Name _get_stock_info;
extern Name _map_holdings_with_info;
extern Name _get_ticker_with_suffix;
extern Name get_products_config;
extern Name get_products_info;
extern Name exchanges;
extern Name products;
extern Name get;
extern Name update;
extern Name value;
extern Name id;
extern Name size;
extern Name symbol;
extern Name name;
extern Name exchangeId;
extern Name city;
extern Name country;
extern Name micCode;
extern Name US;
extern Name dot;
extern Name empty_text;
extern Name ValueError;
extern Name NotImplementedError;
extern Name enumerate;
extern Name next_;
extern Name getattr_;

enum Held { held_ValueError, held_NotImplementedError, held_enumerate, held_count };
extern PyObject* held[held_count];
extern ModuleFrame frame_;

// Objects made once at import and owned for the life of the process.
struct Constants {
    PyObject* credentials_keywords;  // ("username", "password", "int_account")
    PyObject* request_keywords;      // ("option", "last_updated")
    PyObject* request_list_keyword;  // ("request_list",)
    PyObject* message_keyword;       // ("message",)
    PyObject* raw_keyword;           // ("raw",)
    PyObject* request_raw_keywords;  // ("request", "raw")
    PyObject* zero;                  // 0
    PyObject* zero_float;            // 0.0
    PyObject* empty_record;          // the StockHolding keys, all None, in record order
    PyObject* missing_credentials;   // "Both 'username' and 'password' must be provided."
    PyObject* no_email_sign_in;
    PyObject* no_token_sign_in;
    PyObject* failed_connect_prefix;
    PyObject* no_client_details;
    PyObject* no_options;            // {}: never changed
    // The client library logs a failed request and answers None.
    PyObject* portfolio_unanswered;
    PyObject* products_info_unanswered;
    PyObject* products_config_unanswered;
};
extern Constants k;

// BrokerDeGiro._get_ticker_with_suffix as made at import (owned).
extern PyObject* own_ticker_function;

// A global name of the module at this moment: the namespace, then builtins.
Ref global(const Name& n) noexcept;

// `raise ConnectionError(message)`, the class looked up as a global name.
PyObject* raise_connection_error(PyObject* message) noexcept;

// Whether `candidate` is the interpreter's builtin function of that name
// (a global name may be bound to anything else, builtins included).
bool is_builtin(PyObject* candidate, const char* builtin_name) noexcept;

// The builtin int at call time (a global name like any other): int(obj).
Ref convert_with(PyObject* int_type, PyObject* obj) noexcept;

// int(<what read() gives>): as in Python, the name int is looked up before
// its argument is evaluated.
template <class Read>
Ref int_of(Read read) noexcept {
    Ref int_type = global(int_);
    if (!int_type) return {};
    Ref argument = read();
    if (!argument) return {};
    return convert_with(int_type.get(), argument.get());
}

// --- the bodies of the methods, one per file of its concern

// sign_in.cpp
PyObject* init(PyObject* const* args) noexcept;
PyObject* create_and_connect_api(PyObject* const* args) noexcept;
PyObject* authenticate_with_username_password(PyObject* const* args) noexcept;
PyObject* authenticate_with_email_password(PyObject* const* args) noexcept;
PyObject* authenticate_with_token(PyObject* const* args) noexcept;
PyObject* logout_with_username_password(PyObject* const* args) noexcept;

// holdings.cpp
PyObject* get_current_stock_holdings(PyObject* const* args) noexcept;
PyObject* aggregated_active_holdings(PyObject* const* args) noexcept;
PyObject* create_new_active_holding(PyObject* const* args) noexcept;
PyObject* can_cast_to_int(PyObject* const* args) noexcept;

// products.cpp
PyObject* get_stock_info(PyObject* const* args) noexcept;
PyObject* map_holdings_with_info(PyObject* const* args) noexcept;
PyObject* get_ticker_with_suffix(PyObject* const* args) noexcept;
// Readies the type of the exchange search, which `next` may be handed.
int ready_search_type() noexcept;

}  // namespace velmora::dutchlink
