"""The log of an old release of the client library (3.0.1 to 3.0.6), which velmora uses as it is.

Such a release logs through its own loggers: the sign-in reply (the session id
in it) at INFO, the address of a refused request (``jsessionid`` and
``sessionId`` in it) at CRITICAL, which Python's last-resort handler would print
on stderr even with no logging configured. Binding it, ``velmora.dutchlink``
hands those records to ``velmora.degiro`` at DEBUG, redacted. The road runs in a
fresh interpreter (old_library_logs_check.py) against the fake DEGIRO, for the
native module and the twin; it skips where a current release is installed
(``make test-legacy`` runs it with 3.0.6). ``route_old_library`` itself is
checked here, on loggers of the old release's names, under any release.
"""

import io
import json
import logging
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmora
from over_http_check import UNAVAILABLE
from velmora.connector import redaction

CHECK_SCRIPT = Path(__file__).with_name("old_library_logs_check.py")
SESSION_ID = "0F1E2D3C4B5A69788796A5B4C3D2E1F0"
REFUSED_URL = (f"400 Client Error: Bad Request for url: http://127.0.0.1:1/trading/secure/v5/update/1234567"
               f";jsessionid={SESSION_ID}?portfolio=0&intAccount=1234567&sessionId={SESSION_ID}")


@pytest.fixture(scope="module", params=["velmora", "twin"], ids=["native", "twin"])
def report(request, tmp_path_factory):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(Path(velmora.__file__).resolve().parents[1]), str(CHECK_SCRIPT.parent)])
    result = subprocess.run([sys.executable, str(CHECK_SCRIPT), request.param], capture_output=True, text=True,
                            env=env, cwd=tmp_path_factory.mktemp("old-library"), timeout=300)
    if result.returncode == UNAVAILABLE:
        pytest.skip(result.stdout.strip())
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_without_logging_configured_the_old_library_prints_nothing(report):
    record = report["no logging configured"]

    # Signed in, and the portfolio request refused: the library logged the refused address at CRITICAL.
    assert record["issued"] == 1
    assert record["requests"][-1].startswith("/trading/secure/v5/update/")
    assert record["error"] != []
    assert record["stderr"] == ""
    assert record["secrets_shown"] == 0


def test_the_old_librarys_records_reach_velmoras_logger_at_debug_without_secrets(report):
    record = report["every record kept"]

    assert {name for name, _ in record["records"]} <= {"velmora", "velmora.degiro", "urllib3.connectionpool"}
    assert {level for name, level in record["records"] if name == "velmora.degiro"} == {"DEBUG"}
    # Kept, not dropped: the sign-in reply and the refused address, each with its secret hidden.
    assert any("get_session_id:response_dict" in line and redaction.HIDDEN in line
               for line in record["library_lines"])
    assert any("/trading/secure/v5/update/" in line and "jsessionid=<hidden>" in line
               for line in record["library_lines"])
    assert record["secrets_shown"] == 0


@pytest.fixture
def routed():
    """The old release's loggers routed as velmora routes them, and put back as they were afterwards."""
    logger = logging.getLogger(redaction.OLD_LIBRARY_LOGGER)
    saved = (list(logger.handlers), logger.propagate, logger.level)
    redaction.route_old_library()
    yield logger
    logger.handlers[:] = saved[0]
    logger.propagate, logger.level = saved[1], saved[2]


@pytest.mark.parametrize("name", ["degiro_connector.trading.actions.action_get_update",
                                  "degiro_connector.trading.api", "degiro_connector.core.models.model_session"])
def test_an_old_library_record_goes_to_velmora_at_debug_redacted(routed, name):
    seen = []
    handler = logging.Handler(logging.DEBUG)
    handler.emit = lambda record: seen.append((record.name, record.levelname, handler.format(record)))
    velmora_logger = logging.getLogger("velmora")
    level = velmora_logger.level
    velmora_logger.setLevel(logging.DEBUG)
    velmora_logger.addHandler(handler)
    try:
        logging.getLogger(name).critical(REFUSED_URL)
        logging.getLogger(name).info("get_session_id:response_dict: %s", {"sessionId": SESSION_ID})
    finally:
        velmora_logger.removeHandler(handler)
        velmora_logger.setLevel(level)

    assert [(logger, level) for logger, level, _ in seen] == [("velmora.degiro", "DEBUG")] * 2
    assert all(SESSION_ID not in text for _, _, text in seen)
    assert "jsessionid=<hidden>" in seen[0][2] and "'sessionId': '<hidden>'" in seen[1][2]


def test_an_old_library_record_does_not_reach_the_last_resort_handler(routed, monkeypatch):
    stderr = io.StringIO()
    monkeypatch.setattr(sys, "stderr", stderr)
    monkeypatch.setattr(logging.getLogger(), "handlers", [])

    logging.getLogger("degiro_connector.trading.actions.action_get_update").critical(REFUSED_URL)

    assert stderr.getvalue() == ""
