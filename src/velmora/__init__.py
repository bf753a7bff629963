"""Read DEGIRO stock holdings from Python through native extension modules.

The names below are the front door::

    from velmora import BrokerFactory, Brokers, StockHolding, harmonic_mean
    from velmora import read_stock_holdings, signed_in
    from velmora import Valuation, read_valuation, totals_text, value_portfolio
    from velmora import read_transactions, read_cash_movements, read_dividends, read_performance, xirr
    from velmora import export_portfolio_performance, export_ghostfolio
    from velmora import write_report

Importing the package itself loads none of its extension modules: each name is
imported from its module when it is first used.
"""

import importlib
from typing import TYPE_CHECKING, Any

__version__ = "0.1.0"

# Each name, and the module that defines it.
_LAZY_NAMES = {
    "BrokerFactory": "velmora.selector",
    "Brokers": "velmora.brokers",
    "StockHolding": "velmora.records",
    "harmonic_mean": "velmora.compiled",
    "read_stock_holdings": "velmora.session",
    "read_valuation": "velmora.session",
    "signed_in": "velmora.session",
    "totals_text": "velmora.valuation",
    "Valuation": "velmora.valuation",
    "value_portfolio": "velmora.valuation",
    # What happened in the account (velmora.history).
    "CashMovement": "velmora.history",
    "DividendPayment": "velmora.history",
    "Dividends": "velmora.history",
    "Performance": "velmora.history",
    "Transaction": "velmora.history",
    "read_cash_movements": "velmora.history",
    "read_dividends": "velmora.history",
    "read_performance": "velmora.history",
    "read_transactions": "velmora.history",
    "xirr": "velmora.history",
    # The history as the portfolio trackers import it (velmora.export).
    "export_ghostfolio": "velmora.export",
    "export_portfolio_performance": "velmora.export",
    # The account as one HTML page with charts (velmora.report; its charts need matplotlib).
    "write_report": "velmora.report",
}

__all__ = ["__version__", *_LAZY_NAMES]

if TYPE_CHECKING:
    from velmora.brokers import Brokers as Brokers
    from velmora.compiled import harmonic_mean as harmonic_mean
    from velmora.records import StockHolding as StockHolding
    from velmora.selector import BrokerFactory as BrokerFactory
    from velmora.session import read_stock_holdings as read_stock_holdings
    from velmora.session import read_valuation as read_valuation
    from velmora.session import signed_in as signed_in
    from velmora.valuation import Valuation as Valuation
    from velmora.valuation import totals_text as totals_text
    from velmora.valuation import value_portfolio as value_portfolio
    from velmora.history import CashMovement as CashMovement
    from velmora.history import DividendPayment as DividendPayment
    from velmora.history import Dividends as Dividends
    from velmora.history import Performance as Performance
    from velmora.history import Transaction as Transaction
    from velmora.history import read_cash_movements as read_cash_movements
    from velmora.history import read_dividends as read_dividends
    from velmora.history import read_performance as read_performance
    from velmora.history import read_transactions as read_transactions
    from velmora.history import xirr as xirr
    from velmora.export import export_ghostfolio as export_ghostfolio
    from velmora.export import export_portfolio_performance as export_portfolio_performance
    from velmora.report import write_report as write_report


def __getattr__(name: str) -> Any:
    module = _LAZY_NAMES.get(name)
    if module is None:
        raise AttributeError(f"module 'velmora' has no attribute {name!r}")
    value = getattr(importlib.import_module(module), name)
    # Bound once found, so that later lookups do not come back here.
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    # The public names only: not the helpers of this module, nor the submodules imported so far.
    return sorted(__all__)
