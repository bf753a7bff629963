"""The first session of a sign-in without an account number: ended on a failure, renewed with a fresh code.

``velmora.dutchlink`` signs in, reads the account number from the client
details, and keeps that session. Two steps it may need come from here, for
every release of the client library (nothing here imports it):

- ``sign_out_quietly(api)``: reading the number failed or was interrupted, so
  the session is ended before the error goes up. A failure of the sign-out is
  logged on ``velmora``, never raised: the error that ended the sign-in is the
  one the caller must see.
- ``wait_for_next_code_window()``: an API object that cannot take the number
  after connecting must sign in once more. An authenticator code is good for
  one sign-in (DEGIRO refuses a code used once, as RFC 6238 section 5.2 asks),
  so the second sign-in waits for the next 30-second window and its new code.

``clock`` and ``sleep`` are read at each wait, so that tests need not wait.
"""

from __future__ import annotations

import logging
import time

logger = logging.getLogger("velmora")

CODE_WINDOW_SECONDS = 30  # an authenticator code's window (RFC 6238's default, which DEGIRO uses)
PAST_THE_EDGE = 0.5  # seconds into the next window, so that a clock a little behind is in it too
clock = time.time
sleep = time.sleep


def sign_out_quietly(api: object) -> None:
    """Sign ``api`` out; a failure is logged, not raised."""
    try:
        api.logout()  # type: ignore[attr-defined]
    except Exception as error:  # noqa: BLE001  (the error that ended the sign-in goes up instead)
        logger.warning(
            "signing out the first session after the account number could not be read failed too: %s: %s",
            type(error).__name__, error,
        )


def wait_for_next_code_window() -> None:
    """Sleep until the authenticator app shows its next code."""
    into_window = clock() % CODE_WINDOW_SECONDS
    sleep(CODE_WINDOW_SECONDS - into_window + PAST_THE_EDGE)
