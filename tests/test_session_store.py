"""The file that keeps DEGIRO sessions: its modes, whole writes under concurrent writers, and what it refuses."""

import contextlib
import errno
import json
import multiprocessing
import os
import stat

import pytest

from velmora.store import KeptSession, StoreError, store_key
from velmora.store.private_file import read_private_file
from velmora.store.session_file import FileStore, default_folder

SESSION = KeptSession("ABCDEF0123456789", 31415926, 1_700_000_000.0)


@pytest.fixture
def store(tmp_path):
    return FileStore(tmp_path / "state" / "velmora")


def test_round_trip_and_removal_leave_no_file(store):
    store.put("demo at https://trader.degiro.nl", SESSION)
    store.put("other at https://trader.degiro.nl", KeptSession("FEDCBA", 27, 1.0))

    assert store.get("demo at https://trader.degiro.nl") == SESSION
    assert store.get("demo at http://127.0.0.1:1") is None
    assert store.remove("demo at https://trader.degiro.nl") is True
    assert store.remove("demo at https://trader.degiro.nl") is False
    assert store.get("other at https://trader.degiro.nl") == KeptSession("FEDCBA", 27, 1.0)
    store.remove("other at https://trader.degiro.nl")
    assert not store.path.exists()
    # The session id stays out of reprs.
    assert SESSION.session_id not in repr(SESSION)


def test_modes_do_not_depend_on_the_umask(store):
    old = os.umask(0)
    try:
        store.put("demo", SESSION)
    finally:
        os.umask(old)

    assert stat.S_IMODE(os.stat(store.folder).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(store.path).st_mode) == 0o600


def test_a_folder_open_to_others_is_narrowed(store):
    os.makedirs(store.folder, mode=0o755)
    os.chmod(store.folder, 0o755)
    store.put("demo", SESSION)

    assert stat.S_IMODE(os.stat(store.folder).st_mode) == 0o700


def test_a_folder_that_is_a_link_is_refused(store, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    store.folder.parent.mkdir()
    store.folder.symlink_to(elsewhere)

    with pytest.raises(StoreError, match="not a folder"):
        store.put("demo", SESSION)
    assert list(elsewhere.iterdir()) == []


@pytest.mark.parametrize(
    "content",
    ["", "{not json", "[]", '{"format": 2, "sessions": {}}', '{"format": 1, "sessions": []}', "[" * 100_000],
    ids=["empty", "not JSON", "a list", "another format", "sessions not a mapping", "nested 100,000 deep"],
)
def test_a_file_that_is_not_a_store_reads_as_empty_and_is_rewritten(store, content):
    store.folder.mkdir(parents=True)
    store.path.write_text(content, encoding="utf-8")

    assert store.get("demo") is None
    store.put("demo", SESSION)
    assert store.get("demo") == SESSION
    assert json.loads(store.path.read_text(encoding="utf-8"))["format"] == 1


@pytest.mark.parametrize(
    "entry",
    [None, [], {"session_id": "", "int_account": 1, "saved_at": 0}, {"session_id": "A\nB", "int_account": 1, "saved_at": 0},
     {"session_id": "A", "int_account": "1", "saved_at": 0}, {"session_id": "A", "int_account": True, "saved_at": 0},
     {"session_id": "A", "int_account": 0, "saved_at": 0}, {"session_id": "A", "int_account": 1, "saved_at": "now"},
     {"session_id": "A", "int_account": 1}, {"session_id": "A", "int_account": 1, "saved_at": 10**400}],
    ids=["null", "list", "empty id", "id with a newline", "account as text", "account a bool", "account zero",
         "time as text", "no time", "time beyond any float"],
)
def test_an_entry_that_is_not_a_session_is_none(entry):
    assert KeptSession.from_json(entry) is None


def test_entries_that_are_not_sessions_are_not_written_back(store):
    # Whatever else the file held is no use, and a value nested deep enough could not even be written out again.
    store.folder.mkdir(parents=True)
    store.path.write_text('{"format": 1, "sessions": {"junk": ' + "[" * 1400 + "]" * 1400 + "}}", encoding="utf-8")
    store.put("demo", SESSION)

    assert json.loads(store.path.read_text(encoding="utf-8"))["sessions"] == {"demo": SESSION.to_json()}


def make_fifo(path):
    os.mkfifo(path, 0o600)


def make_link(path):
    (path.parent / "elsewhere.json").write_text('{"format": 1, "sessions": {}}', encoding="utf-8")
    path.symlink_to(path.parent / "elsewhere.json")


def make_folder(path):
    path.mkdir()


def make_too_large(path):
    path.write_bytes(b" " * 1025)


def make_other_users(path):
    path.write_text("{}", encoding="utf-8")
    give_to_another_user(path)


def give_to_another_user(path):
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    os.chown(path, 4242, 4242)


@pytest.mark.parametrize(
    ("make", "told"),
    [(make_fifo, "is not a regular file"), (make_folder, "is not a regular file"), (make_link, "is a link"),
     (make_too_large, "is larger than the 1024 bytes"), (make_other_users, "belongs to another user")],
    ids=["a FIFO", "a folder", "a link", "too large", "another user's"],
)
def test_a_private_file_is_read_only_when_it_is_a_regular_file_of_the_users(tmp_path, make, told):
    # A FIFO would block an open without O_NONBLOCK: the read must return at once, refused.
    make(tmp_path / "private.json")

    with pytest.raises(StoreError, match=told):
        read_private_file(tmp_path / "private.json", max_bytes=1024)


@pytest.mark.parametrize("folder", ["a link", "another user's"])
def test_reads_check_the_folder_as_writes_do(store, tmp_path, folder):
    elsewhere = tmp_path / "elsewhere"
    FileStore(elsewhere).put("demo", SESSION)
    store.folder.parent.mkdir()
    if folder == "a link":
        store.folder.symlink_to(elsewhere)
    else:
        elsewhere.rename(store.folder)
        give_to_another_user(store.folder)

    with pytest.raises(StoreError):
        store.get("demo")
    with pytest.raises(StoreError):
        store.put("demo", SESSION)


def test_a_full_disk_is_a_store_error_and_leaves_the_old_content(store, monkeypatch):
    store.put("demo", SESSION)

    def full_disk(fd):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(os, "fsync", full_disk)
    with pytest.raises(StoreError, match="could not write .*sessions.json: No space left on device"):
        store.put("other", KeptSession("FEDCBA", 27, 1.0))

    assert store.get("demo") == SESSION and store.get("other") is None
    assert sorted(os.listdir(store.folder)) == ["sessions.json", "sessions.lock"]


def put_many(folder, worker, rounds):
    store = FileStore(folder)
    for round_ in range(rounds):
        store.put(f"user{worker}", KeptSession(f"S{worker}R{round_}", worker + 1, float(round_)))


def test_concurrent_writers_lose_no_entry(store):
    # Each writer reads, adds its entry and writes back: without the lock, one
    # writer's content would overwrite an entry another had just added.
    context = multiprocessing.get_context("spawn")
    writers = [context.Process(target=put_many, args=(store.folder, worker, 25)) for worker in range(6)]
    for writer in writers:
        writer.start()
    for writer in writers:
        writer.join(timeout=120)

    assert [writer.exitcode for writer in writers] == [0] * 6
    assert {key: store.get(key) for key in (f"user{worker}" for worker in range(6))} == {
        f"user{worker}": KeptSession(f"S{worker}R24", worker + 1, 24.0) for worker in range(6)
    }
    assert [name for name in os.listdir(store.folder) if name.endswith(".tmp")] == []


def test_the_state_folder_follows_xdg_and_is_never_under_the_working_folder(monkeypatch, tmp_path):
    pytest.importorskip("platformdirs")
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    assert default_folder() == tmp_path / "state" / "velmora"

    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("XDG_STATE_HOME", "relative/state")
    folder = default_folder()
    assert folder.is_absolute() and not folder.is_relative_to(tmp_path)


def test_the_key_names_the_user_and_degiros_address():
    assert store_key("demo", "https://trader.degiro.nl/login/secure/login") == "demo at https://trader.degiro.nl"
    assert store_key("demo", "http://127.0.0.1:8123/login/secure/login") == "demo at http://127.0.0.1:8123"


def test_without_a_real_keyring_the_file_is_chosen(monkeypatch, tmp_path):
    pytest.importorskip("keyring")
    pytest.importorskip("platformdirs")
    from velmora.store import open_store

    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path))
    for backend in ("keyring.backends.fail.Keyring", "keyring.backends.null.Keyring"):
        monkeypatch.setenv("PYTHON_KEYRING_BACKEND", backend)
        assert isinstance(open_store(), FileStore), backend


def test_the_store_libraries_load_only_when_a_session_is_kept():
    import subprocess
    import sys

    probe = ("import sys, velmora, velmora.session, velmora.cli.main; velmora.signed_in; "
             "print(sorted({'keyring', 'platformdirs'} & set(sys.modules)))")
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=120)

    assert (result.returncode, result.stdout, result.stderr) == (0, "[]\n", "")


@pytest.mark.parametrize(
    ("value", "number"),
    [(31415926, 31415926), ("31415926", 31415926), (0, None), (-3, None), (True, None), ("3.5", None),
     ("", None), (None, None), ("٣", None)],
)
def test_account_numbers_are_kept_as_ints(value, number):
    from velmora.kept_sessions import account_number

    assert account_number(value) == number


@pytest.mark.parametrize("error", [None, ValueError("in the block")], ids=["left normally", "left by an error"])
def test_where_no_session_can_be_kept_a_kept_block_is_a_one_shot_one(native, monkeypatch, tmp_path, error):
    # The recording fake client library stands where velmora's layer would be: nothing can be kept.
    from fakes import FakeDegiro
    from velmora.session import signed_in

    fake = FakeDegiro()
    fake.install(monkeypatch, native.dutchlink)
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    with pytest.raises(type(error)) if error else contextlib.nullcontext():
        with signed_in(username="u", password="p", int_account=7, keep_session=True) as broker:
            assert broker.trading_api is fake.apis[0]
            if error:
                raise error

    assert [name for name in fake.names() if name.endswith(".logout")] == ["api1.logout"]
    assert list(tmp_path.iterdir()) == []
