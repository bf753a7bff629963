from typing import Any

from velmora.brokers import Brokers as Brokers
from velmora.contract import BrokerBase as BrokerBase
from velmora.dutchlink import BrokerDeGiro as BrokerDeGiro

class BrokerFactory:
    # Identifiers are compared by equality, so the plain text "DEGIRO" works as well.
    @staticmethod
    def create_broker(broker_name: Brokers | str) -> BrokerBase: ...

__test__: dict[str, Any]
