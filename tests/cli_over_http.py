"""Run the ``velmora`` command against the fake DEGIRO on 127.0.0.1 whose address is in VELMORA_FAKE_DEGIRO.

The test starts the fake server in its own process and this script in a fresh
interpreter with the published client library, whose URL constants are pointed
at the server before the command runs. The waits for an approval in the app
are shortened; everything else is the command as installed.
"""

import os

import velmora.connector.sign_in
from degiro_connector.core.constants import urls
from fake_degiro_server import ROUTES
from velmora.cli.main import run

POLL_SECONDS = 0.02  # instead of DEGIRO's five seconds

if __name__ == "__main__":
    for constant, path in ROUTES.items():
        setattr(urls, constant, os.environ["VELMORA_FAKE_DEGIRO"] + path)
    velmora.connector.sign_in.APPROVAL_POLL_SECONDS = POLL_SECONDS
    run()
