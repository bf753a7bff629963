// The docstrings of the public native functions, in one place: the plain-Python
// twin (tests/twin/) carries the same texts, and a test holds the two equal.
#pragma once

namespace velmora::docstrings {

// Adjacent literals join with nothing between them, so each piece carries its own space or
// newline. Example: [2.0, 4.0, 4.0] has reciprocals summing to 1.0, giving 3 / 1.0 = 3.0. An empty
// list fails in the last division, 0 / 0, since sum() of nothing is 0; [1.0, -1.0] fails there
// too, while a zero element fails at its own reciprocal. The list check is exact, so a list
// subclass raises TypeError.
inline constexpr const char* harmonic_mean =
    "The harmonic mean of the numbers in the list nums: len(nums) / sum(1 / x for x in nums).\n"
    "\n"
    "When the same amount is invested at each of several prices, the average price paid\n"
    "per share is the harmonic mean of those prices. nums must be a list; an empty list,\n"
    "a zero element or reciprocals summing to zero raise ZeroDivisionError.";

inline constexpr const char* broker_factory =
    "Creates brokers by their identifier (velmora.brokers.Brokers).";

inline constexpr const char* create_broker =
    "A new broker, not signed in, for the identifier broker_name.\n"
    "\n"
    "Brokers.DEGIRO (or the text \"DEGIRO\") gives a BrokerDeGiro; any other value raises\n"
    "ValueError(\"Unsupported broker: ...\").";

// Required means true in Python's sense: an empty username or password raises ValueError just as a
// missing one does. When int_account is empty, the number is read after connecting; the session is
// then kept if a one-time code was given or the app approved it, otherwise it is closed and a
// second sign-in is made with the number. Only a ConnectionError from connecting gets the quoted
// prefix.
inline constexpr const char* authenticate_with_username_password =
    "Sign in at DEGIRO.\n"
    "\n"
    "Keywords: username and password (both required); int_account, the account number,\n"
    "read from DEGIRO when not given; with degiro-connector 3.0.36 or later also\n"
    "totp_secret_key (an authenticator app's setup key) or one_time_password (its current\n"
    "code), approval_timeout and on_approval_request (for an approval in the DEGIRO app),\n"
    "and request_timeout. A keyword given as None counts as not given. A refused sign-in\n"
    "raises ConnectionError(\"Failed to authenticate with Degiro API: ...\").";

// The method raises without looking at its arguments.
inline constexpr const char* authenticate_with_email_password =
    "Not supported by DEGIRO: always raises NotImplementedError.";

inline constexpr const char* authenticate_with_token =
    "Not supported by DEGIRO: always raises NotImplementedError.";

inline constexpr const char* logout_with_username_password =
    "Sign out of DEGIRO, ending the session the sign-in opened.";

// Positions whose value equals zero, or whose id int() rejects with ValueError, are left out: id
// "123" is kept, "ABC" is not.
inline constexpr const char* get_current_stock_holdings =
    "The JSON text of the current stock holdings: a list with one object per position\n"
    "(the keys of velmora.records.StockHolding), in portfolio order.";

// velmora.t212link's BrokerTrading212.
namespace t212 {

// Shares its name with the DEGIRO text; the nested namespace keeps them apart, and an unqualified
// use inside t212 finds this one.
inline constexpr const char* authenticate_with_username_password =
    "Not supported by Trading 212: always raises NotImplementedError (use authenticate_with_token).";

inline constexpr const char* authenticate_with_email_password =
    "Not supported by Trading 212: always raises NotImplementedError (use authenticate_with_token).";

inline constexpr const char* authenticate_with_token =
    "Sign in at Trading 212 with an API key.\n"
    "\n"
    "Keywords: api_key and api_secret (both required); environment, \"live\" (the default)\n"
    "or \"demo\" (practice money); request_timeout, base_url, on_rate_limit and adapter,\n"
    "handed on to velmora.trading212.api.Trading212API. The key is checked with one\n"
    "account summary request, kept as account_summary; a refused key raises\n"
    "PermissionError in one line, and the broker stays signed out.";

inline constexpr const char* logout_with_username_password =
    "Forget the API key (Trading 212 has no sign-out): the connection is closed and dropped.";

// A null field is still present in its object, so readers can rely on the key and need only test
// the value.
inline constexpr const char* get_current_stock_holdings =
    "The JSON text of the current stock holdings: a list with one object per position\n"
    "(the keys of velmora.records.StockHolding), in Trading 212's order. internal_id is\n"
    "Trading 212's ticker (AAPL_US_EQ); the venue comes from the ticker's venue code, else\n"
    "from the instrument and exchange lists. A venue not known there gives the bare symbol\n"
    "and null exchange fields: a suffix is never guessed. US listings give the bare symbol\n"
    "and exchange_country \"US\" alone, since the ticker does not say which US exchange.";

}  // namespace t212

}  // namespace velmora::docstrings
