"""The redaction of log records: what the client library and urllib3 write, without its secrets.

Through the real library over HTTP, tests/test_sign_in_over_http.py looks for
every secret the fake DEGIRO handed out in every record at DEBUG. Here are the
forms those secrets take in the library's and urllib3's lines, one by one, and
what a record keeps.
"""

import logging

import pytest

from velmora.connector import redaction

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
    assert redaction.redact(text) == expected


class Owner:
    pass


def test_registered_values_are_hidden_wherever_they_stand_while_their_owner_lives():
    owner = Owner()
    redaction.known.add(owner, "Pw-secret-value", "12345", None)  # too short to register: left to the names

    assert redaction.redact("tried Pw-secret-value, then 12345") == "tried <hidden>, then 12345"
    del owner
    assert redaction.redact("tried Pw-secret-value") == "tried Pw-secret-value"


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


@pytest.mark.parametrize("name", ["velmora", "urllib3.connectionpool"])
def test_velmoras_and_urllib3s_own_records_are_redacted_too(name):
    redaction.install()
    record = record_of(logging.getLogger(name), lambda logger: logger.warning('"GET /x?sessionId=%s" 200', SESSION))

    assert record.getMessage() == '"GET /x?sessionId=<hidden>" 200'


def test_nothing_reaches_stderr_without_logging_configured(capsys):
    logger = redaction.library_logger()
    logger.fatal("login_error:%s", {"inAppToken": "3f9a0c1d2e4b5a6c", "status": 3})
    logger.critical("500 Server Error for url: /pa/secure/client?sessionId=%s", SESSION)

    assert capsys.readouterr().err == ""
    assert not logger.isEnabledFor(logging.CRITICAL)  # the library's "is it worth formatting" question
