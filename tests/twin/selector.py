from __future__ import annotations

from twin.contract import BrokerBase
from twin.dutchlink import BrokerDeGiro
from velmora.brokers import Brokers


class BrokerFactory:
    @staticmethod
    def create_broker(broker_name: Brokers) -> BrokerBase:
        if broker_name == Brokers.DEGIRO:
            return BrokerDeGiro()
        raise ValueError(f"Unsupported broker: {broker_name}")


__test__ = {}
