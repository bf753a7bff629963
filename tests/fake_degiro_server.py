"""A small fake of DEGIRO's web service on 127.0.0.1, for the client library to talk to over real HTTP.

It answers the requests velmora makes, in DEGIRO's documented forms, from an
account file (the stand-in's sample account): sign-in in each of the ways DEGIRO
answers it today, the client details, the update (the portfolio in DEGIRO's
nested "positionrow" form, the account's totals as "totalPortfolio"), products
info, the products dictionary and sign-out. How a sign-in is answered is set
per run (``sign_in``); every request is logged in ``requests``, with the
sign-in's password left out.

Like DEGIRO's, its authenticator check accepts a code once: a code that let a
sign-in through is refused when sent again (RFC 6238, section 5.2). Every
session id and in-app token it hands out is kept in ``issued``, for tests to
look for in logs and messages. ``trickle_seconds`` makes the answers to one
route (``trickle_route``) come a byte at a time after the headers, that long
apart: a server that answers, but too slowly to wait for; with
``trickle_headers`` the status line and the headers come so too. The answers to
``malformed_header_route`` carry a header line that is no header, as a broken
proxy in front of a server may send.

``latency`` adds that many seconds to every answer, as the way to DEGIRO and
back does, but to a refusal ``refused_at_once`` names: the n-th request of a
route, answered at once with HTTP 503. A request whose client goes away while
it is held so is noted in ``abandoned``: a request the client cancelled.
Meanwhile the server counts the requests it holds at once (``max_in_flight``),
and each request's wave (``waves``): 1 for a request sent before any answer
came, else one more than the deepest wave already answered when it arrived.
The deepest wave is the number of round trips a command waited for one after
another, however many requests it sent side by side.

``offline()`` takes it out of reach for a ``with`` block, as DEGIRO is when the
network or DEGIRO itself is down. ``point_library_at(server)`` points the
installed client library's URL constants at the server. Nothing here ever
reaches beyond 127.0.0.1.
"""

from __future__ import annotations

import gzip
import json
import secrets
import select
import socket
import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from fake_degiro_history import HISTORY_ROUTES, HistoryRoutes

# The library's URL constants, by the path the server serves them on.
ROUTES = {
    "LOGIN": "/login/secure/login",
    "CLIENT_DETAILS": "/pa/secure/client",
    "UPDATE": "/trading/secure/v5/update",
    "PRODUCTS_INFO": "/product_search/secure/v5/products/info",
    "PRODUCT_SEARCH_DICTIONARY": "/productsearch/secure/v1/config/dictionary",
    "LOGOUT": "/trading/secure/logout",
    **HISTORY_ROUTES,
}

SIGN_IN_WAYS = (
    "password",  # the password alone lets the user in
    "in-app",  # status 12: approve in the DEGIRO app; status 3 until approved
    "totp",  # status 6 without a code of the authenticator app
    "sms",  # status 7: a code sent by SMS
    "captcha",  # a captcha is demanded
    "maintenance",  # HTTP 405
    "silent",  # the sign-in request is never answered
)
LONGEST_SILENCE = 10.0  # seconds a silent answer holds its request at most
REFUSED_AT_ONCE = 503


class FakeDegiroServer(HistoryRoutes):
    def __init__(self, account: dict, sign_in: str = "password") -> None:
        assert sign_in in SIGN_IN_WAYS, sign_in
        self.account = account
        self.sign_in = sign_in
        self.totp_secret_key: str | None = None  # checks the codes of the "totp" way
        self.expected_code: str | None = None  # or this one code, when set
        self.approve_after_polls: int | None = 2  # in-app: polls answered "waiting" first; None: never approved
        self.client_details_fail = False
        self.client_details_without_number = False  # the client details lack "intAccount"
        self.update_delay = 0.0  # seconds the portfolio update is held before its answer (at most LONGEST_SILENCE)
        self.requests: list[dict] = []
        self.issued: list[str] = []  # every session id and in-app token handed out
        self.trickle_seconds = 0.0  # > 0: the body of trickle_route's answers, a byte at a time, this far apart
        self.trickle_route = "UPDATE"
        self.trickle_headers = False  # the status line and headers trickle as well
        self.gzip_chunked = False  # JSON answers compressed and sent in chunks, as a web server in front may
        self.latency = 0.0  # seconds added to every answer (at most LONGEST_SILENCE)
        self.refused_at_once: tuple[str, int] | None = None  # (route, n): its n-th request refused with 503 at once
        self._route_counts: dict[str, int] = {}
        self.in_flight = 0  # requests arrived and not yet answered
        self.max_in_flight = 0
        self.waves: list[int] = []  # each request's wave, in the order they arrived
        self.abandoned: list[str] = []  # paths of requests the client went away from before their answer
        self._deepest_answered = 0
        self.malformed_header_route: str | None = None  # this route's answers carry a malformed header line
        self.logout_unavailable = False  # the sign-out answered 503, as by a server in trouble: no word on the session
        self._used_codes: set[str] = set()
        self._sessions: set[str] = set()
        self._in_app_tokens: dict[str, int] = {}
        self._lock = threading.Lock()
        self._released = threading.Event()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler_class())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def base_url(self) -> str:
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    def start(self) -> FakeDegiroServer:
        self._thread.start()
        return self

    def stop(self) -> None:
        self._released.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=LONGEST_SILENCE)

    @contextmanager
    def offline(self) -> Iterator[None]:
        """DEGIRO out of reach for the block: its port refuses every connection. Then it answers again, on the
        same address and with the same sessions."""
        address = self._server.server_address[:2]
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=LONGEST_SILENCE)
        try:
            yield
        finally:
            self._server = ThreadingHTTPServer(address, self._handler_class())
            self._server.daemon_threads = True
            self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
            self._thread.start()

    def __enter__(self) -> FakeDegiroServer:
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    # --- sessions, as a test sees them

    @property
    def live_sessions(self) -> set[str]:
        """The session ids DEGIRO would accept now."""
        with self._lock:
            return set(self._sessions)

    def forget_requests(self) -> None:
        """Start counting afresh: the requests, their waves and the most held at once."""
        with self._lock:
            self.requests.clear()
            self.waves.clear()
            self.max_in_flight = self.in_flight
            self._deepest_answered = 0

    def arrived(self) -> int:
        """Count a request in; its wave."""
        with self._lock:
            self.in_flight += 1
            self.max_in_flight = max(self.max_in_flight, self.in_flight)
            wave = self._deepest_answered + 1
            self.waves.append(wave)
            return wave

    def answered(self, wave: int) -> None:
        with self._lock:
            self.in_flight -= 1
            self._deepest_answered = max(self._deepest_answered, wave)

    def end_sessions(self) -> None:
        """End every session, as DEGIRO does with one left idle: each is then answered 401."""
        with self._lock:
            self._sessions.clear()

    # --- answers

    def answer(self, method: str, raw_path: str, body: bytes) -> tuple[int, object]:
        parts = urlsplit(raw_path)
        path, _, path_parameters = parts.path.partition(";")
        query = {key: values[-1] for key, values in parse_qs(parts.query).items()}
        payload = json.loads(body) if body else None
        self._log(method, path, query, payload)

        if method == "POST" and path.startswith(ROUTES["LOGIN"]):
            return self._sign_in(path[len(ROUTES["LOGIN"]):], payload)
        if self._refused_now(path):
            return REFUSED_AT_ONCE, {"errors": [{"text": "service unavailable, try again later"}]}
        session_id = query.get("sessionId") or path_parameters.partition("jsessionid=")[2]
        with self._lock:
            signed_in = session_id in self._sessions
        if not signed_in:
            return 401, {"error": "unauthorized"}
        number = str(self.account["clientDetails"]["data"]["intAccount"])
        if method == "GET" and path == ROUTES["CLIENT_DETAILS"]:
            if self.client_details_fail:
                return 500, {"error": "internal error"}
            if self.client_details_without_number:
                data = {key: value for key, value in self.account["clientDetails"]["data"].items()
                        if key != "intAccount"}
                return 200, {"data": data}
            return 200, self.account["clientDetails"]
        if method == "GET" and path.startswith(ROUTES["UPDATE"] + "/"):
            if path.rpartition("/")[2] != number or query.get("intAccount") != number:
                return 400, {"errors": [{"text": "unknown account"}]}
            if self.update_delay:
                self._released.wait(min(self.update_delay, LONGEST_SILENCE))
            return 200, self._update_reply(query)
        if method == "POST" and path == ROUTES["PRODUCTS_INFO"]:
            if query.get("intAccount") != number:
                return 400, {"errors": [{"text": "unknown account"}]}
            products = self.account["products"]
            return 200, {"data": {str(pid): products[str(pid)] for pid in payload if str(pid) in products}}
        if method == "GET" and path == ROUTES["PRODUCT_SEARCH_DICTIONARY"]:
            return 200, self.account["productsConfig"]
        history = self.history_reply(method, path, query, number)
        if history is not None:
            return history
        if method == "PUT" and path == ROUTES["LOGOUT"]:
            if self.logout_unavailable:
                return 503, {"error": "service unavailable"}
            with self._lock:
                self._sessions.discard(session_id)
            return 200, None
        return 404, {"error": "not found"}

    def _refused_now(self, path: str) -> bool:
        route = next((name for name, served in ROUTES.items() if path == served or path.startswith(served + "/")), None)
        if self.refused_at_once is None or route != self.refused_at_once[0]:
            return False
        with self._lock:
            self._route_counts[route] = self._route_counts.get(route, 0) + 1
            return self._route_counts[route] == self.refused_at_once[1]

    def _log(self, method: str, path: str, query: dict, payload: object) -> None:
        entry = {"method": method, "path": path}
        if isinstance(payload, dict) and "password" in payload:
            entry["password_given"] = payload["password"] == self.account["password"]
            entry["body"] = {key: value for key, value in payload.items() if key != "password"}
        elif payload is not None:
            entry["body"] = payload
        if "intAccount" in query:
            entry["intAccount"] = query["intAccount"]
        with self._lock:
            self.requests.append(entry)

    def _new_session(self) -> tuple[int, dict]:
        session_id = secrets.token_hex(16).upper()
        with self._lock:
            self._sessions.add(session_id)
            self.issued.append(session_id)
        return 200, {
            "isPassCodeEnabled": self.sign_in == "totp",
            "locale": "nl_NL",
            "redirectUrl": "https://trader.degiro.nl/trader/",
            "sessionId": session_id,
            "status": 0,
            "statusText": "success",
        }

    def _sign_in(self, route: str, payload: dict) -> tuple[int, object]:
        way = self.sign_in
        if way == "silent":
            self._released.wait(LONGEST_SILENCE)
            return 503, None
        if way == "maintenance":
            return 405, "<html><body><div id='under-const-content'><p>Scheduled maintenance</p></div></body></html>"
        if way == "captcha":
            return 400, {"captchaRequired": True, "loginFailures": 5, "status": 3, "statusText": "badCredentials"}
        if payload.get("username") != self.account["username"] or payload.get("password") != self.account["password"]:
            return 400, {"loginFailures": 1, "status": 3, "statusText": "badCredentials"}
        if route == "" and way == "password":
            return self._new_session()
        if route == "" and way == "in-app":
            token = secrets.token_hex(8)
            with self._lock:
                self._in_app_tokens[token] = 0
                self.issued.append(token)
            return 202, {"status": 12, "statusText": "inAppTOTPNeeded", "inAppToken": token}
        if route == "" and way == "totp":
            return 202, {"status": 6, "statusText": "totpNeeded"}
        if route == "" and way == "sms":
            return 202, {"status": 7, "statusText": "smsNeeded"}
        if route == "/in-app" and way == "in-app":
            return self._in_app_poll(payload.get("inAppToken"))
        if route == "/totp" and way == "totp" and self._code_is_right(payload.get("oneTimePassword")):
            with self._lock:
                reused = payload["oneTimePassword"] in self._used_codes
                self._used_codes.add(payload["oneTimePassword"])
            if not reused:
                return self._new_session()
        return 400, {"loginFailures": 1, "status": 3, "statusText": "badCredentials"}

    def _in_app_poll(self, token: object) -> tuple[int, dict]:
        with self._lock:
            if token not in self._in_app_tokens:
                return 400, {"status": 3, "statusText": "badCredentials"}
            self._in_app_tokens[token] += 1
            polls = self._in_app_tokens[token]
        if self.approve_after_polls is not None and polls > self.approve_after_polls:
            with self._lock:
                del self._in_app_tokens[token]
            return self._new_session()
        return 202, {"status": 3, "statusText": "inAppTOTPNeeded"}

    def _code_is_right(self, code: object) -> bool:
        import pyotp

        if not isinstance(code, str):
            return False
        if self.expected_code is not None:
            return code == self.expected_code
        if self.totp_secret_key is None:
            return False
        return pyotp.TOTP(self.totp_secret_key).verify(code, valid_window=1)

    def _update_reply(self, query: dict) -> dict:
        portfolio = self.account["portfolio"]
        rows = [
            {
                "name": "positionrow",
                "id": row["id"],
                "isAdded": True,
                # DEGIRO sends some attributes without a value; the old conversion left them out.
                "value": [{"name": name, "value": value, "isAdded": True} for name, value in row.items()]
                + [{"name": "accruedInterest", "isAdded": True}],
            }
            for row in portfolio["values"]
        ]
        reply = {}
        # DEGIRO answers with the sections asked for, each named by a query parameter.
        if "portfolio" in query:
            reply["portfolio"] = {
                "isAdded": True, "lastUpdated": portfolio["lastUpdated"], "name": "portfolio", "value": rows
            }
        if "totalPortfolio" in query:
            totals = self.account["totalPortfolio"]
            reply["totalPortfolio"] = {
                "isAdded": True,
                "lastUpdated": totals["lastUpdated"],
                "name": "totalPortfolio",
                "value": [{"name": name, "value": value, "isAdded": True} for name, value in totals["values"].items()],
            }
        return reply

    def trickles(self, raw_path: str) -> bool:
        return self.trickle_seconds > 0 and urlsplit(raw_path).path.startswith(ROUTES[self.trickle_route])

    def malformed_header(self, raw_path: str) -> bool:
        route = self.malformed_header_route
        return route is not None and urlsplit(raw_path).path.startswith(ROUTES[route])

    def _handler_class(self) -> type[BaseHTTPRequestHandler]:
        server = self

        class Handler(BaseHTTPRequestHandler):
            def _serve(self) -> None:
                wave = server.arrived()
                try:
                    self._answer()
                finally:
                    server.answered(wave)

            def _answer(self) -> None:
                length = int(self.headers.get("Content-Length") or 0)
                status, reply = server.answer(self.command, self.path, self.rfile.read(length))
                if server.latency and status != REFUSED_AT_ONCE and not self._held(server.latency):
                    return
                if isinstance(reply, str):
                    body, kind = reply.encode(), "text/html"
                else:
                    body, kind = (b"" if reply is None else json.dumps(reply).encode()), "application/json"
                try:
                    if server.trickles(self.path) and server.trickle_headers:
                        head = (f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}\r\n"
                                f"Content-Type: {kind}\r\nContent-Length: {len(body)}\r\n\r\n")
                        self._trickle(head.encode() + body)
                        return
                    self.send_response(status)
                    self.send_header("Content-Type", kind)
                    if server.gzip_chunked and body:
                        self._send_in_chunks(gzip.compress(body))
                        return
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    if server.trickles(self.path):
                        self._trickle(body)
                    else:
                        self.wfile.write(body)
                except OSError:
                    pass  # the client gave up waiting

            def _held(self, seconds: float) -> bool:
                """Wait ``seconds`` before the answer: False when the client went away meanwhile."""
                deadline = time.monotonic() + min(seconds, LONGEST_SILENCE)
                while (left := deadline - time.monotonic()) > 0 and not server._released.is_set():
                    readable, _, _ = select.select([self.connection], [], [], min(left, 0.02))
                    if not readable:
                        continue
                    try:
                        gone = not self.connection.recv(1, socket.MSG_PEEK)
                    except OSError:
                        gone = True
                    if gone:
                        with server._lock:
                            server.abandoned.append(urlsplit(self.path).path)
                        return False
                    server._released.wait(min(left, 0.02))  # more of a request: not a sign of leaving
                return True

            def end_headers(self) -> None:
                if server.malformed_header(self.path):
                    # A name with a space is no header name: the line ends the headers for a parser, so it
                    # comes last, after those the reply is read by.
                    self.send_header("Broken header", "a line that is no header")
                super().end_headers()

            def _send_in_chunks(self, body: bytes, size: int = 100) -> None:
                self.send_header("Content-Encoding", "gzip")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, len(body), size):
                    piece = body[start:start + size]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")

            def _trickle(self, body: bytes) -> None:
                self.wfile.flush()
                for byte in body:
                    if server._released.wait(server.trickle_seconds):
                        return
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()

            do_GET = do_POST = do_PUT = _serve

            def log_message(self, format: str, *args: object) -> None:
                pass

        return Handler


def point_library_at(server: FakeDegiroServer) -> None:
    from degiro_connector.core.constants import urls

    for constant, path in ROUTES.items():
        setattr(urls, constant, server.base_url + path)
