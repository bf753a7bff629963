// The docstrings of the public native functions, in one place: the plain-Python
// twin (tests/twin/) carries the same texts, and a test holds the two equal.
#pragma once

namespace velmora::docstrings {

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

inline constexpr const char* authenticate_with_username_password =
    "Sign in at DEGIRO.\n"
    "\n"
    "Keywords: username and password (both required); int_account, the account number,\n"
    "read from DEGIRO when not given; with degiro-connector 3.0.36 or later also\n"
    "totp_secret_key (an authenticator app's setup key) or one_time_password (its current\n"
    "code), approval_timeout and on_approval_request (for an approval in the DEGIRO app),\n"
    "and request_timeout. A keyword given as None counts as not given. A refused sign-in\n"
    "raises ConnectionError(\"Failed to authenticate with Degiro API: ...\").";

inline constexpr const char* authenticate_with_email_password =
    "Not supported by DEGIRO: always raises NotImplementedError.";

inline constexpr const char* authenticate_with_token =
    "Not supported by DEGIRO: always raises NotImplementedError.";

inline constexpr const char* logout_with_username_password =
    "Sign out of DEGIRO, ending the session the sign-in opened.";

inline constexpr const char* get_current_stock_holdings =
    "The JSON text of the current stock holdings: a list with one object per position\n"
    "(the keys of velmora.records.StockHolding), in portfolio order.";

}  // namespace velmora::docstrings
