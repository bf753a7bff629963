"""Identifiers of the brokers that ``BrokerFactory.create_broker`` knows."""

import enum


class Brokers(enum.StrEnum):
    """Broker identifiers.

    Members are text-valued: ``Brokers.DEGIRO == "DEGIRO"`` holds, so an
    identifier read from a configuration file as the exact text "DEGIRO" is
    accepted by the factory as well. The comparison is case-sensitive.
    """

    DEGIRO = "DEGIRO"
