"""The kept DEGIRO session: the ``velmora`` command signs in once, and later commands use that session.

Every command runs in a subprocess with the published client library against
the fake DEGIRO on 127.0.0.1, its HOME and XDG folders in the test's temporary
folder, and keyring's "fail" backend unless a test names the test keyring of
keyring_backend.py: no test reads or writes the user's own store.
"""

import json
import os
import signal
import stat
import subprocess
import sys
import textwrap
import time
from pathlib import Path
from typing import NamedTuple

import pytest

from test_cli import (
    ACCOUNT, APPROVAL_PROMPT, EXPECTED_JSON, OVER_HTTP, ROOT, SETUP_KEY, command_environment, connector_layer_in_use,
    library_valuation, sign_in_requests, signed_out, velmora_command,
)
from fake_degiro_server import FakeDegiroServer
from terminal import Terminal

DATA_PATHS = ["/trading/secure/v5/update/31415926", "/product_search/secure/v5/products/info",
              "/productsearch/secure/v1/config/dictionary"]
PORTFOLIO = DATA_PATHS[0]  # all a command asks once the products' details and the dictionary are cached
FIRST_SIGN_IN = "/login/secure/login"


@pytest.fixture(autouse=True)
def published_library():
    if not connector_layer_in_use():
        pytest.skip("keeping a session needs degiro-connector 3.0.36 or later; with an old release every run is "
                    "one-shot")


@pytest.fixture
def degiro_server():
    with FakeDegiroServer(ACCOUNT) as server:
        yield server


@pytest.fixture
def home(tmp_path):
    """The commands' own home and XDG folders, with keeping on and the keyring failing (the file is used)."""
    variables = {"HOME": str(tmp_path / "home"), "VELMORA_KEEP_SESSION": "1",
                 "PYTHON_KEYRING_BACKEND": "keyring.backends.fail.Keyring", "DEGIRO_PASSWORD": ACCOUNT["password"]}
    for name in ("XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        variables[name] = str(tmp_path / name.lower())
    return variables


def store_file(home):
    return os.path.join(home["XDG_STATE_HOME"], "velmora", "sessions.json")


def kept_entries(home):
    with open(store_file(home), encoding="utf-8") as file:
        return json.load(file)["sessions"]


def command_args(server, command, *args, script=OVER_HTTP, **variables):
    program = [sys.executable, str(script), command, *args]
    if "--user" not in args:
        program += ["--user", "demo"]
    return program, command_environment(VELMORA_FAKE_DEGIRO=server.base_url, **variables)


def run(server, home, command="holdings", *args, umask=None, timeout=120, script=OVER_HTTP, **variables):
    program, env = command_args(server, command, *args, script=script, **{**home, **variables})
    return subprocess.run(program, capture_output=True, text=True, timeout=timeout, env=env, cwd=ROOT / "tests",
                          preexec_fn=None if umask is None else (lambda: os.umask(umask)))


def start(server, home, command="holdings", *args, **variables):
    program, env = command_args(server, command, *args, **{**home, **variables})
    return subprocess.Popen(program, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env, cwd=ROOT / "tests")


def paths(server):
    return [entry["path"] for entry in server.requests]


# --- one sign-in for many commands


@pytest.mark.parametrize("way", ["password", "in-app"])
def test_two_commands_sign_in_once(degiro_server, home, way):
    degiro_server.sign_in = way
    first = run(degiro_server, home, "holdings", "--json")
    first_requests = len(degiro_server.requests)
    second = run(degiro_server, home, "summary", "--json")

    assert (first.returncode, first.stdout.strip()) == (0, EXPECTED_JSON), first.stderr
    assert second.returncode == 0, second.stderr
    assert json.loads(second.stdout) == {key: value for key, value in library_valuation().items() if key != "positions"}
    # One sign-in in all, by the first command: with in-app approval, one approval. (Signed in with the
    # password alone, that sign-in is two logins at DEGIRO: one reads the account number, one uses it.)
    assert not any(path.startswith("/login/") for path in paths(degiro_server)[first_requests:])
    assert paths(degiro_server).count(FIRST_SIGN_IN) == (1 if way == "in-app" else 2)
    assert first.stderr == (APPROVAL_PROMPT + "\n" if way == "in-app" else "") and second.stderr == ""
    # Neither command signed out at its end, and the second asked for the portfolio alone: the products'
    # details and the dictionary came from the cache the first filled.
    assert paths(degiro_server)[first_requests - 1] == DATA_PATHS[-1]
    assert paths(degiro_server)[first_requests:] == [PORTFOLIO]
    assert [entry["session_id"] for entry in kept_entries(home).values()] == list(degiro_server.live_sessions)


@pytest.mark.parametrize(("args", "requests"), [
    ([], [("GET", PORTFOLIO)]),
    (["--refresh"], [("GET", DATA_PATHS[0]), ("POST", DATA_PATHS[1]), ("GET", DATA_PATHS[2])]),
], ids=["cache warm", "--refresh"])
def test_holdings_on_a_kept_session_with_a_warm_cache_makes_one_request(degiro_server, home, args, requests):
    run(degiro_server, home, "holdings")
    degiro_server.requests.clear()
    result = run(degiro_server, home, "holdings", "--json", *args)

    assert (result.returncode, result.stdout.strip()) == (0, EXPECTED_JSON), result.stderr
    assert [(entry["method"], entry["path"]) for entry in degiro_server.requests] == requests


@pytest.mark.parametrize("way", ["password", "in-app"])
def test_a_session_degiro_ended_costs_exactly_one_fresh_sign_in(degiro_server, home, way):
    degiro_server.sign_in = way
    run(degiro_server, home, "holdings")
    [old_session] = degiro_server.live_sessions
    degiro_server.end_sessions()
    degiro_server.requests.clear()
    result = run(degiro_server, home, "holdings", "--json")

    assert (result.returncode, result.stdout.strip()) == (0, EXPECTED_JSON), result.stderr
    assert result.stderr == (APPROVAL_PROMPT + "\n" if way == "in-app" else "")
    # Refused once (401), one sign-in with the account number already known, then the portfolio again
    # (the products' details and the dictionary from the cache).
    assert paths(degiro_server).count(FIRST_SIGN_IN) == 1
    assert paths(degiro_server)[0] == paths(degiro_server)[-1] == PORTFOLIO
    assert not set(DATA_PATHS[1:]) & set(paths(degiro_server))
    assert "/pa/secure/client" not in paths(degiro_server)
    # The new session is kept in place of the ended one.
    [new_session] = degiro_server.live_sessions
    assert new_session != old_session
    assert [entry["session_id"] for entry in kept_entries(home).values()] == [new_session]


@pytest.mark.parametrize("ended_by_degiro", [False, True], ids=["live", "ended by DEGIRO"])
def test_a_history_command_uses_the_kept_session_and_signs_in_afresh_once(degiro_server, home, ended_by_degiro):
    # The history reaches the client library's own actions, which are watched as the layer's operations are.
    period = ["--from", "2025-12-15", "--to", "2026-12-15", "--json"]
    run(degiro_server, home, "holdings")
    if ended_by_degiro:
        degiro_server.end_sessions()
    degiro_server.requests.clear()
    result = run(degiro_server, home, "transactions", *period)
    sample = velmora_command("transactions", "--sample", *period)

    assert (result.returncode, sample.returncode) == (0, 0), result.stderr + sample.stderr
    assert json.loads(result.stdout) == json.loads(sample.stdout)
    sign_ins = [path for path in paths(degiro_server) if path.startswith("/login/")]
    assert sign_ins == ([FIRST_SIGN_IN] if ended_by_degiro else [])
    assert [entry["session_id"] for entry in kept_entries(home).values()] == list(degiro_server.live_sessions)


# --- ending it


@pytest.mark.parametrize("ended_by_degiro", [False, True], ids=["live", "ended by DEGIRO"])
def test_logout_ends_the_session_at_degiro_and_leaves_nothing_stored(degiro_server, home, ended_by_degiro):
    run(degiro_server, home, "holdings")
    [session] = degiro_server.live_sessions
    if ended_by_degiro:
        degiro_server.end_sessions()
    result = run(degiro_server, home, "logout")

    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    if ended_by_degiro:
        assert result.stdout == f"DEGIRO had already ended the kept session of demo; it is removed from {store_file(home)}.\n"
    else:
        assert result.stdout == f"Signed out at DEGIRO; the kept session of demo is removed from {store_file(home)}.\n"
    assert signed_out(degiro_server) and degiro_server.live_sessions == set()
    assert not os.path.exists(store_file(home))
    # No password was needed, nor sent.
    assert not any("password_given" in entry for entry in degiro_server.requests[-1:])
    again = run(degiro_server, home, "logout")
    assert (again.returncode, again.stdout, again.stderr) == (0, "No kept session for demo: nothing to do.\n", "")
    assert session not in json.dumps(degiro_server.requests[-1:])  # the second logout sent nothing


@pytest.mark.parametrize("fault", ["DEGIRO offline", "no answer in time", "HTTP 503"])
def test_logout_without_degiros_word_on_the_session_keeps_it_for_a_later_logout(degiro_server, home, fault):
    run(degiro_server, home, "holdings")
    [session] = degiro_server.live_sessions
    kept = kept_entries(home)
    if fault == "DEGIRO offline":
        with degiro_server.offline():
            result = run(degiro_server, home, "logout")
    elif fault == "no answer in time":
        # DEGIRO ends the session, but its answer comes a byte at a time: too late to be heard.
        degiro_server.trickle_route, degiro_server.trickle_headers, degiro_server.trickle_seconds = "LOGOUT", True, 0.5
        result = run(degiro_server, home, "logout", "--timeout", "1")
        degiro_server.trickle_seconds = 0.0
    else:
        degiro_server.logout_unavailable = True
        result = run(degiro_server, home, "logout")
        degiro_server.logout_unavailable = False

    assert (result.returncode, result.stdout) == (1, ""), result.stderr
    [line] = result.stderr.splitlines()
    told = {"DEGIRO offline": "DEGIRO could not be reached: the connection failed.",
            "no answer in time": "DEGIRO could not be reached: no answer to the sign-out within 1 s.",
            "HTTP 503": "DEGIRO refused the sign-out with HTTP 503: service unavailable."}[fault]
    assert line == (f"velmora: error: {told} The kept session of demo is not ended and stays in {store_file(home)}: "
                     "run velmora logout again later")
    assert session not in result.stderr
    # Kept, so that a later logout ends it: DEGIRO's answer tells then whether it had ended already.
    assert kept_entries(home) == kept
    later = run(degiro_server, home, "logout")
    assert (later.returncode, later.stderr) == (0, ""), later.stderr
    ended = "DEGIRO had already ended" if fault == "no answer in time" else "Signed out at DEGIRO"
    assert later.stdout.startswith(ended)
    assert degiro_server.live_sessions == set() and not os.path.exists(store_file(home))


def test_logout_of_one_user_leaves_another_users_session(degiro_server, home):
    run(degiro_server, home, "holdings")
    result = run(degiro_server, home, "logout", "--user", "someone-else")

    assert (result.returncode, result.stdout) == (0, "No kept session for someone-else: nothing to do.\n")
    assert len(kept_entries(home)) == 1 and len(degiro_server.live_sessions) == 1


# --- the store


def test_the_file_is_0600_in_a_0700_folder_and_holds_no_secret(degiro_server, home):
    degiro_server.sign_in = "totp"
    degiro_server.totp_secret_key = SETUP_KEY
    # A permissive umask: the modes must not come from it.
    result = run(degiro_server, home, "holdings", umask=0, DEGIRO_TOTP_SECRET=SETUP_KEY)

    assert result.returncode == 0, result.stderr
    folder = os.path.dirname(store_file(home))
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(store_file(home)).st_mode) == 0o600
    raw = Path(store_file(home)).read_text(encoding="utf-8")
    code = next(entry["body"]["oneTimePassword"] for entry in degiro_server.requests if "oneTimePassword" in entry.get("body", {}))
    for secret in (ACCOUNT["password"], SETUP_KEY, SETUP_KEY.lower(), code):
        assert secret not in raw
    [(key, entry)] = kept_entries(home).items()
    assert key == f"demo at {degiro_server.base_url}"
    assert set(entry) == {"session_id", "int_account", "saved_at"}
    assert entry["session_id"] in degiro_server.live_sessions and entry["int_account"] == 31415926
    # Nothing under the working folder, and nothing but the store in the state folder.
    assert sorted(os.listdir(folder)) == ["sessions.json", "sessions.lock"]
    assert not (ROOT / "tests" / "velmora").exists()


def test_the_keyring_is_used_where_there_is_one(degiro_server, home, tmp_path):
    keyring_file = tmp_path / "keyring.json"
    home.update(PYTHON_KEYRING_BACKEND="keyring_backend.FileKeyring", VELMORA_TEST_KEYRING=str(keyring_file))
    first = run(degiro_server, home, "holdings")
    second = run(degiro_server, home, "holdings")

    assert first.returncode == second.returncode == 0, first.stderr + second.stderr
    assert paths(degiro_server)[-2:] == [DATA_PATHS[-1], PORTFOLIO]  # no sign-in between the two commands
    assert not os.path.exists(os.path.dirname(store_file(home)))  # no file when the keyring holds it
    raw = keyring_file.read_text(encoding="utf-8")
    assert ACCOUNT["password"] not in raw
    [(key, text)] = json.loads(raw).items()
    assert key == f"velmora DEGIRO session/demo at {degiro_server.base_url}"
    assert json.loads(text)["session_id"] in degiro_server.live_sessions
    logout = run(degiro_server, home, "logout")
    assert logout.returncode == 0 and "Signed out at DEGIRO" in logout.stdout
    assert json.loads(keyring_file.read_text(encoding="utf-8")) == {} and degiro_server.live_sessions == set()


def test_concurrent_commands_all_succeed_and_the_store_stays_valid(degiro_server, home):
    first_round = 0
    for round_ in ("fresh store", "kept session"):
        first_round = first_round or len(degiro_server.requests)
        processes = [start(degiro_server, home, "holdings", "--json") for _ in range(3)]
        results = [(process.wait(timeout=120), *process.communicate()) for process in processes]
        for returncode, stdout, stderr in results:
            assert (returncode, stdout.strip()) == (0, EXPECTED_JSON), (round_, stderr)
        [entry] = kept_entries(home).values()
        assert entry["session_id"] in degiro_server.live_sessions, round_
        first_round = len(degiro_server.requests)
    # The second round signed in nowhere.
    assert not any(path.startswith("/login/") for path in paths(degiro_server)[first_round:])


# --- a store that cannot be used


def state_folder(home):
    return Path(home["XDG_STATE_HOME"]) / "velmora"


def full_file_system(home, request):
    """The state folder on a tmpfs of 64 KiB, filled up: a real full disk, where this test may mount one."""
    mount_point = Path(home["XDG_STATE_HOME"])
    mount_point.mkdir(parents=True)
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root; the stub of a full disk stands in")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", str(mount_point)],
                             capture_output=True, text=True, timeout=60)
    if mounted.returncode != 0:
        pytest.skip(f"no tmpfs could be mounted here ({mounted.stderr.strip()}); the stub of a full disk stands in")
    request.addfinalizer(lambda: subprocess.run(["umount", str(mount_point)], check=True, timeout=60))
    with open(mount_point / "filler", "wb", buffering=0) as filler, pytest.raises(OSError, match="No space left"):
        while True:
            filler.write(bytes(4096))
    return {}


def full_disk_stub(home, request):
    return {"script": Path(__file__).with_name("full_disk_over_http.py")}


def folder_for_file(home, request):
    (state_folder(home) / "sessions.json").mkdir(parents=True)
    return {}


def fifo_for_file(home, request):
    state_folder(home).mkdir(parents=True, mode=0o700)
    os.mkfifo(state_folder(home) / "sessions.json", 0o600)
    return {}


def owned_by_another_user(path):
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    os.chown(path, 4242, 4242)


def file_of_another_user(home, request):
    state_folder(home).mkdir(parents=True, mode=0o700)
    store = state_folder(home) / "sessions.json"
    store.write_text('{"format": 1, "sessions": {}}', encoding="utf-8")
    owned_by_another_user(store)
    return {}


def folder_of_another_user(home, request):
    state_folder(home).mkdir(parents=True, mode=0o700)
    owned_by_another_user(state_folder(home))
    return {}


def failing_keyring(home, request):
    keyring_file = Path(home["HOME"]) / "keyring.json"
    keyring_file.mkdir(parents=True)  # the test keyring's file a folder: every read fails with IsADirectoryError
    return {"PYTHON_KEYRING_BACKEND": "keyring_backend.FileKeyring", "VELMORA_TEST_KEYRING": str(keyring_file)}


@pytest.mark.parametrize(
    "fault",
    [full_file_system, full_disk_stub, folder_for_file, fifo_for_file, file_of_another_user, folder_of_another_user,
     failing_keyring],
    ids=["full disk", "full disk (stub)", "sessions.json a folder", "sessions.json a FIFO",
         "sessions.json another user's", "the folder another user's", "a keyring that fails"],
)
def test_a_store_that_cannot_be_used_costs_the_keeping_not_the_output(degiro_server, home, request, fault):
    # The store's failure is told in one warning line; the run is a one-shot one, signed out at the end.
    options = fault(home, request)
    result = run(degiro_server, home, "holdings", "--json", timeout=30, **options)

    assert (result.returncode, result.stdout.strip()) == (0, EXPECTED_JSON), result.stderr
    assert signed_out(degiro_server) and degiro_server.live_sessions == set()
    # On a disk that is full for every file, the cache of DEGIRO's static data tells its own line.
    [line] = [line for line in result.stderr.splitlines()
              if not line.startswith("velmora: warning: the cache of DEGIRO's static data could not be written")]
    assert line.startswith("velmora: warning: the session ") and "not kept but signed out" in line, line
    assert not any(secret in result.stderr for secret in degiro_server.issued)
    assert list(Path(home["XDG_STATE_HOME"]).rglob("*.tmp")) == []


@pytest.mark.parametrize(
    ("content", "told"),
    [(b"[" * 100_000, True), (b'{"a": ' * 100_000, True),
     (b'{"format": 1, "sessions": {"demo at URL": {"session_id": "A1", "int_account": 31415926, '
      b'"saved_at": 1' + b"0" * 400 + b"}}}", False)],
    ids=["lists nested 100,000 deep", "objects nested 100,000 deep", "a time beyond any float"],
)
def test_a_store_whose_content_is_not_ours_is_started_afresh(degiro_server, home, content, told):
    # Nothing in it can be used, and nothing is lost by replacing it: the run keeps its session in a new store.
    state_folder(home).mkdir(parents=True, mode=0o700)
    Path(store_file(home)).write_bytes(content.replace(b"URL", degiro_server.base_url.encode()))
    result = run(degiro_server, home, "holdings", "--json", timeout=30)

    assert (result.returncode, result.stdout.strip()) == (0, EXPECTED_JSON), result.stderr
    expected = f"velmora: warning: the session store {store_file(home)} could not be read; it is started afresh\n"
    assert result.stderr == (expected if told else "")
    assert [entry["session_id"] for entry in kept_entries(home).values()] == list(degiro_server.live_sessions)
    assert not signed_out(degiro_server)


def test_logout_refuses_a_fifo_at_once(degiro_server, home):
    # Someone else's FIFO in a folder open to others: the read must neither block nor believe it.
    os.makedirs(state_folder(home), mode=0o777)
    os.chmod(state_folder(home), 0o777)
    os.mkfifo(state_folder(home) / "sessions.json", 0o666)
    result = run(degiro_server, home, "logout", timeout=30)

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"velmora: error: {store_file(home)} is not a regular file: remove it\n"
    assert degiro_server.requests == []


# --- one-shot runs


@pytest.mark.parametrize(
    ("args", "variables"),
    [(["--no-keep-session"], {}), ([], {"VELMORA_KEEP_SESSION": "0"}), ([], {"VELMORA_KEEP_SESSION": "off"})],
    ids=["--no-keep-session", "VELMORA_KEEP_SESSION=0", "VELMORA_KEEP_SESSION=off"],
)
def test_a_one_shot_run_signs_out_and_keeps_nothing(degiro_server, home, args, variables):
    run(degiro_server, home, "holdings")  # a kept session, which the one-shot run leaves alone
    kept = kept_entries(home)
    degiro_server.requests.clear()
    result = run(degiro_server, home, "holdings", *args, **variables)

    assert result.returncode == 0, result.stderr
    assert paths(degiro_server)[0] == FIRST_SIGN_IN and signed_out(degiro_server)
    assert kept_entries(home) == kept


def test_the_sample_account_never_touches_the_store(degiro_server, home):
    result = run(degiro_server, home, "holdings", "--sample", "--user", "x")  # --user: rejected with --sample
    sample = subprocess.run([sys.executable, "-m", "velmora", "holdings", "--sample"], capture_output=True, text=True,
                            timeout=120, env=command_environment(**home), cwd=ROOT / "tests")

    assert result.returncode == 2 and sample.returncode == 0, sample.stderr
    assert not os.path.exists(home["XDG_STATE_HOME"]) and not os.path.exists(home["HOME"])
    assert not os.path.exists(home["XDG_CACHE_HOME"])  # the sample's products are not DEGIRO's to cache


def test_a_wrong_variable_is_a_usage_error(degiro_server, home):
    result = run(degiro_server, home, "holdings", VELMORA_KEEP_SESSION="maybe")

    assert result.returncode == 2 and "VELMORA_KEEP_SESSION must be 1" in result.stderr
    assert degiro_server.requests == []


# --- errors and Ctrl-C


def test_after_an_error_a_new_session_is_signed_out_not_kept(degiro_server, home):
    # A wrong account number kept with the session would make every later run fail.
    result = run(degiro_server, home, "holdings", "--int-account", "99999")

    assert result.returncode == 1 and "portfolio request" in result.stderr
    assert signed_out(degiro_server) and degiro_server.live_sessions == set()
    assert not os.path.exists(store_file(home))


def test_ctrl_c_keeps_a_kept_session(degiro_server, home):
    run(degiro_server, home, "holdings")
    kept = kept_entries(home)
    degiro_server.update_delay = 30.0  # the portfolio request hangs until the server stops
    degiro_server.requests.clear()
    process = start(degiro_server, home, "holdings")
    deadline = time.monotonic() + 60
    while DATA_PATHS[0] not in paths(degiro_server):
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)

    assert (process.returncode, stdout) == (130, "") and "Traceback" not in stderr
    assert "/trading/secure/logout" not in paths(degiro_server)
    assert kept_entries(home) == kept and len(degiro_server.live_sessions) == 1


# --- from Python


PYTHON_CALLER = textwrap.dedent("""
    import json, os, sys
    from degiro_connector.core.constants import urls
    from fake_degiro_server import ROUTES
    import velmora
    for constant, path in ROUTES.items():
        setattr(urls, constant, os.environ["VELMORA_FAKE_DEGIRO"] + path)
    keywords = json.loads(sys.argv[1])
    print(json.dumps(velmora.read_stock_holdings(username="demo", password=os.environ["DEGIRO_PASSWORD"], **keywords)))
""")


@pytest.mark.parametrize(("keywords", "sign_ins"), [({"keep_session": True}, 1), ({}, 2)],
                         ids=["keep_session=True", "the default"])
def test_signed_in_from_python_keeps_the_session_only_when_asked(degiro_server, home, keywords, sign_ins):
    env = command_environment(VELMORA_FAKE_DEGIRO=degiro_server.base_url, **home)
    for _ in range(2):
        result = subprocess.run([sys.executable, "-c", PYTHON_CALLER, json.dumps(keywords)], capture_output=True,
                                text=True, timeout=120, env=env, cwd=ROOT / "tests")
        assert result.returncode == 0, result.stderr
        assert json.loads(result.stdout) == json.loads(EXPECTED_JSON)

    # Without an account number a sign-in is two requests at DEGIRO: one to read the number, one with it.
    assert paths(degiro_server).count(FIRST_SIGN_IN) == 2 * sign_ins
    assert os.path.exists(store_file(home)) == bool(keywords)
    assert signed_out(degiro_server) != bool(keywords)


def test_a_refused_session_of_an_authenticator_account_asks_the_code_once(degiro_server, home, tmp_path):
    degiro_server.sign_in = "totp"
    degiro_server.expected_code = "012345"
    first = run_at_terminal(degiro_server, home, tmp_path, [("Code of your authenticator app: ", "012345")])
    degiro_server.end_sessions()
    degiro_server.requests.clear()
    degiro_server.expected_code = "123456"  # a code is good once: the app shows a new one by then
    second = run_at_terminal(degiro_server, home, tmp_path, [("Code of your authenticator app: ", "123456")])

    assert first.returncode == second.returncode == 0, first.shown + second.shown
    assert second.shown.count("Code of your authenticator app: ") == 1
    # Refused, one sign-in without the code (DEGIRO asks for it), then one with it; the new session kept.
    assert [path for path in paths(degiro_server) if path.startswith("/login/")] == [FIRST_SIGN_IN,
                                                                                   FIRST_SIGN_IN + "/totp"]
    assert [entry["session_id"] for entry in kept_entries(home).values()] == list(degiro_server.live_sessions)


def run_with_input(server, home, stdin_text, *args):
    program, env = command_args(server, "holdings", *args, **home)
    return subprocess.run(program, input=stdin_text, capture_output=True, text=True, timeout=120, env=env,
                          cwd=ROOT / "tests")


def at_terminal(server, home, tmp_path, *args):
    """The command at a terminal, which is where it asks; its stdout a file, ``terminal.stdout``."""
    program, env = command_args(server, "holdings", *args, **home)
    for sized in ("COLUMNS", "LINES"):
        env.pop(sized, None)
    stdout = open(tmp_path / "stdout", "w+", encoding="utf-8")  # closed by run_at_terminal, or after the test
    terminal = Terminal(program, env, cwd=ROOT / "tests", stdout=stdout)
    terminal.stdout = stdout
    STARTED.append(terminal)
    return terminal


class TerminalRun(NamedTuple):
    returncode: int
    shown: str  # what the terminal showed: the prompts, what was typed, stderr
    stdout: str


def run_at_terminal(server, home, tmp_path, answers, *args):
    """The command at a terminal, each prompt answered: its exit status, what the terminal showed, and stdout."""
    terminal = at_terminal(server, home, tmp_path, *args)
    for prompt, answer in answers:
        terminal.read_until(prompt)
        terminal.type(answer + "\n")
    returncode, shown = terminal.finish()
    terminal.stdout.seek(0)
    printed = terminal.stdout.read()
    terminal.stdout.close()
    return TerminalRun(returncode, shown, printed)


STARTED = []


@pytest.fixture(autouse=True)
def no_terminal_outlives_its_test():
    yield
    while STARTED:
        terminal = STARTED.pop()
        terminal.close()  # kills a command a failed test left running
        terminal.stdout.close()


def test_a_kept_session_that_times_out_is_not_taken_for_a_refusal(degiro_server, home):
    # No answer in time says nothing about the session: no fresh sign-in (no approval asked), the session stays.
    env = command_environment(VELMORA_FAKE_DEGIRO=degiro_server.base_url, **home)
    keywords = json.dumps({"keep_session": True, "request_timeout": 1.0})
    first = subprocess.run([sys.executable, "-c", PYTHON_CALLER, keywords], capture_output=True, text=True,
                           timeout=120, env=env, cwd=ROOT / "tests")
    kept = kept_entries(home)
    degiro_server.update_delay = 5.0
    degiro_server.requests.clear()
    second = subprocess.run([sys.executable, "-c", PYTHON_CALLER, keywords], capture_output=True, text=True,
                            timeout=120, env=env, cwd=ROOT / "tests")

    assert first.returncode == 0, first.stderr
    assert second.returncode == 1 and "TimeoutError" in second.stderr and "within 1 s" in second.stderr
    assert not any(path.startswith("/login/") for path in paths(degiro_server))
    assert kept_entries(home) == kept and len(degiro_server.live_sessions) == 1


# --- the password is asked only for a sign-in


def without_password(home):
    return {name: value for name, value in home.items() if name != "DEGIRO_PASSWORD"}


def test_a_kept_session_is_used_without_asking_the_password(degiro_server, home):
    run(degiro_server, home, "holdings")
    degiro_server.requests.clear()
    result = run_with_input(degiro_server, without_password(home), "", "--json")

    assert (result.returncode, result.stdout.strip(), result.stderr) == (0, EXPECTED_JSON, "")
    assert paths(degiro_server) == [PORTFOLIO]


def test_a_session_degiro_ended_asks_the_password_once_and_signs_in_once(degiro_server, home, tmp_path):
    password = [("DEGIRO password: ", ACCOUNT["password"])]
    first = run_at_terminal(degiro_server, without_password(home), tmp_path, password)
    assert (first.returncode, first.shown.count("DEGIRO password: ")) == (0, 1)  # nothing kept yet: asked up front
    degiro_server.end_sessions()
    degiro_server.requests.clear()
    result = run_at_terminal(degiro_server, without_password(home), tmp_path, password, "--json")

    assert (result.returncode, result.stdout.strip()) == (0, EXPECTED_JSON), result.shown
    assert result.shown.count("DEGIRO password: ") == 1
    assert [path for path in paths(degiro_server) if path.startswith("/login/")] == [FIRST_SIGN_IN]
    assert [entry["session_id"] for entry in kept_entries(home).values()] == list(degiro_server.live_sessions)


def test_without_a_terminal_the_late_password_is_told_missing_in_one_line(degiro_server, home):
    run(degiro_server, home, "holdings")
    degiro_server.end_sessions()
    degiro_server.requests.clear()
    result = run_with_input(degiro_server, without_password(home), ACCOUNT["password"] + "\n")

    # No prompt, and the password in stdin is not read: a pipe is no one to ask.
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "velmora: error: no password: set DEGIRO_PASSWORD or run at a terminal\n"
    assert not any(path.startswith("/login/") for path in paths(degiro_server))


def test_ctrl_c_at_the_late_password_prompt_exits_130(degiro_server, home, tmp_path):
    run(degiro_server, home, "holdings")
    degiro_server.end_sessions()
    degiro_server.requests.clear()
    terminal = at_terminal(degiro_server, without_password(home), tmp_path)
    terminal.read_until("DEGIRO password: ")
    terminal.type("\x03")
    returncode, shown = terminal.finish()

    assert returncode == 130 and "Traceback" not in shown
    assert shown.endswith("DEGIRO password: \r\n\r\x1b[Kvelmora: interrupted\r\n")
    assert not any(path.startswith("/login/") for path in paths(degiro_server))
