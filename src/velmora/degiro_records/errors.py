"""The errors of DEGIRO's readers."""


class HistoryUnavailableError(ConnectionError):
    """The broker's client library cannot ask DEGIRO for the account's history (a release before 3.0.36)."""
