"""The redaction of log records: what the client library and urllib3 write, without its secrets.

Through the real library over HTTP, tests/test_sign_in_over_http.py looks for
every secret the fake DEGIRO handed out in every record at DEBUG, and here a
program that logs everything to stderr looks for them there, with urllib3
warning of malformed replies (log_to_stderr_check.py). Here too are the forms
those secrets take in the library's and urllib3's lines, one by one, which
loggers redact, and what a record keeps.
"""

import json
import logging
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmora
from over_http_check import UNAVAILABLE
from velmora import log_redaction
from velmora.connector import redaction  # DEGIRO's names of its secrets, and the library's logger

CHECK_SCRIPT = Path(__file__).with_name("log_to_stderr_check.py")

SESSION = "8A4F2C9E1B7D3F6A0C5E2B9D4F1A7C3E.prod_b_112_1"


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        (f"GET /pa/secure/client?sessionId={SESSION} HTTP/1.1", "GET /pa/secure/client?sessionId=<hidden> HTTP/1.1"),
        (
            f"/trading/secure/v5/update/31415926;jsessionid={SESSION}?portfolio=0&intAccount=31415926&sessionId={SESSION}",
            "/trading/secure/v5/update/31415926;jsessionid=<hidden>?portfolio=0&intAccount=31415926&sessionId=<hidden>",
        ),
        (f"cookie: JSESSIONID={SESSION}", "cookie: JSESSIONID=<hidden>"),
        (f"login_sucess: {{'locale': 'nl_NL', 'sessionId': '{SESSION}', 'status': 0}}",
         "login_sucess: {'locale': 'nl_NL', 'sessionId': '<hidden>', 'status': 0}"),
        ('{"inAppToken": "3f9a0c1d2e4b5a6c", "status": 12}', '{"inAppToken": "<hidden>", "status": 12}'),
        ("LoginError(in_app_token='3f9a0c1d2e4b5a6c', status=12)", "LoginError(in_app_token='<hidden>', status=12)"),
        ("session_id='ABCDEF123456'", "session_id='<hidden>'"),
        ('{"username": "demo", "password": "Pw secret!", "oneTimePassword": "012345"}',
         '{"username": "demo", "password": "<hidden>", "oneTimePassword": "<hidden>"}'),
        ("totp_secret_key='JBSWY3DPEHPK3PXP'", "totp_secret_key='<hidden>'"),
        # Text without secrets is left as it was.
        ("password_given: True; 401 Client Error for url: /pa/secure/client",
         "password_given: True; 401 Client Error for url: /pa/secure/client"),
    ],
    ids=["query", "path and query", "cookie", "sign-in reply", "token as JSON", "token in a repr", "session in a repr",
         "sign-in payload", "setup key", "no secret"],
)
def test_named_secrets_are_hidden(text, expected):
    assert log_redaction.redact(text) == expected


class Owner:
    pass


def test_registered_values_are_hidden_wherever_they_stand_while_their_owner_lives():
    owner = Owner()
    log_redaction.known.add(owner, "Pw-secret-value", "12345", None)  # too short to register: left to the names

    assert log_redaction.redact("tried Pw-secret-value, then 12345") == "tried <hidden>, then 12345"
    del owner
    assert log_redaction.redact("tried Pw-secret-value") == "tried Pw-secret-value"


def record_of(logger, call):
    """The one record ``call(logger)`` makes, as a handler on the root logger receives it."""
    caught = []

    class Catch(logging.Handler):
        def emit(self, record):
            caught.append(record)

    root = logging.getLogger()
    handler, level = Catch(logging.DEBUG), root.level
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    try:
        call(logger)
    finally:
        root.removeHandler(handler)
        root.setLevel(level)
    assert len(caught) == 1
    return caught[0]


def test_the_library_logger_gives_every_record_at_debug_redacted():
    def fatal_with_traceback(logger):
        try:
            raise ConnectionError(f"401 Client Error for url: /trading/secure/logout;jsessionid={SESSION}")
        except ConnectionError:
            logger.fatal("request failed: %s", f"sessionId={SESSION}", exc_info=True, stack_info=True)

    record = record_of(redaction.library_logger(), fatal_with_traceback)
    text = logging.Formatter("%(message)s").format(record)

    assert (record.name, record.levelname) == ("velmora.degiro", "DEBUG")
    assert record.getMessage() == "request failed: sessionId=<hidden>"
    assert "jsessionid=<hidden>" in text and "Traceback" in text and "Stack (most recent call last)" in text
    assert SESSION not in text


@pytest.mark.parametrize(
    ("name", "hidden"),
    [
        ("velmora", True),
        ("urllib3.connectionpool", True),
        ("urllib3.connection", True),  # its warning of a malformed header names the request's address
        # Made after install(): by the application, or by a module of the HTTP stack on first use.
        ("urllib3.contrib.made_after_install", True),
        ("requests.made_after_install", True),
        ("charset_normalizer.made_after_install", True),
        ("degiro_connector.made_after_install", True),
        ("velmora.made_after_install", True),
        # The application's own loggers are its business, however their names begin.
        ("urllib3_made_by_the_application", False),
        ("application.urllib3", False),
    ],
)
def test_every_logger_of_velmora_and_the_http_stack_redacts_its_own_records(name, hidden):
    log_redaction.install()
    record = record_of(logging.getLogger(name), lambda logger: logger.warning('"GET /x?sessionId=%s" 200', SESSION))

    assert record.getMessage() == f'"GET /x?sessionId={"<hidden>" if hidden else SESSION}" 200'


def test_a_child_made_through_get_child_redacts_too():
    log_redaction.install()
    child = logging.getLogger("urllib3").getChild("made_after_install_as_a_child")
    record = record_of(child, lambda logger: logger.debug("url=/x;jsessionid=%s", SESSION))

    assert record.getMessage() == "url=/x;jsessionid=<hidden>"


def test_a_program_logging_everything_to_stderr_sees_no_secret(tmp_path):
    """``logging.basicConfig(level=logging.DEBUG)``, then each way of signing in, over HTTP to a fake DEGIRO
    whose portfolio answers carry a malformed header line."""
    env = dict(os.environ)
    # The velmora under test and the tests' own modules (the fake server): never the stand-in.
    env["PYTHONPATH"] = os.pathsep.join([str(Path(velmora.__file__).resolve().parents[1]), str(CHECK_SCRIPT.parent)])
    result = subprocess.run([sys.executable, str(CHECK_SCRIPT)], capture_output=True, text=True, env=env,
                            cwd=tmp_path, timeout=300)
    if result.returncode == UNAVAILABLE:
        pytest.skip(result.stdout.strip())
    assert result.returncode == 0, result.stderr
    secrets = json.loads(result.stdout)
    # The password, the setup key, the code, and of the fake: four sessions, one in-app token, the codes sent.
    assert len(secrets) >= 3 + 4 + 1 + 2

    assert [secret for secret in secrets if secret in result.stderr] == []
    warnings = [line for line in result.stderr.splitlines()
                if line.startswith("WARNING:urllib3.connection:Failed to parse headers")]
    assert len(warnings) == 4, result.stderr  # one portfolio read per sign-in: the records are kept, redacted
    assert all(";jsessionid=<hidden>?" in line and "&sessionId=<hidden>)" in line for line in warnings)
    assert "urllib3.exceptions.HeaderParsingError" in result.stderr  # the traceback too


def test_nothing_reaches_stderr_without_logging_configured(capsys):
    logger = redaction.library_logger()
    logger.fatal("login_error:%s", {"inAppToken": "3f9a0c1d2e4b5a6c", "status": 3})
    logger.critical("500 Server Error for url: /pa/secure/client?sessionId=%s", SESSION)

    assert capsys.readouterr().err == ""
    assert not logger.isEnabledFor(logging.CRITICAL)  # the library's "is it worth formatting" question
