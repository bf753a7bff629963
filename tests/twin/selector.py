from __future__ import annotations

from twin.contract import BrokerBase
from twin.dutchlink import BrokerDeGiro
from twin import docstrings
from velmora.brokers import Brokers


class BrokerFactory:
    """Creates brokers by their identifier (velmora.brokers.Brokers)."""

    @staticmethod
    def create_broker(broker_name: Brokers) -> BrokerBase:
        if broker_name == Brokers.DEGIRO:
            return BrokerDeGiro()
        raise ValueError(f"Unsupported broker: {broker_name}")


BrokerFactory.create_broker.__doc__ = docstrings.CREATE_BROKER
del docstrings

__test__ = {}
