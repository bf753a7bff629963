"""What a refused or failed request to Trading 212 raises: one line each, never the API key or secret.

Trading 212 refuses a key with 401 (a wrong key or secret, or a key of the other
environment) and a key without the permission an endpoint needs with 403. Both
are ``PermissionError``s, which the command reports as it does a failed
connection: one line, exit 1. Everything else that goes wrong on the way (no
answer, an HTTP error, a reply that is not the JSON promised, a rate limit
that asks for too long a wait) is a ``Trading212RequestError``, a
``ConnectionError``; a reply that did not come within the time allowed is its
``Trading212Timeout``, also a ``TimeoutError``.
"""

from __future__ import annotations


class KeyRefusedError(PermissionError):
    """Trading 212 answered 401: a wrong key or secret, or a key of the other environment."""


class ScopeMissingError(PermissionError):
    """Trading 212 answered 403: the API key lacks the permission the endpoint needs."""


class Trading212RequestError(ConnectionError):
    """A request to Trading 212 failed: no answer, an HTTP error, or a reply that is not what the API promises."""


class Trading212Timeout(Trading212RequestError, TimeoutError):
    """Trading 212's answer to one request, its body included, took longer than the time allowed."""
