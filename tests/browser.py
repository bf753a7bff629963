"""A headless Chromium driven over its DevTools protocol: open a page as a reader would, and ask it what it shows.

Chromium is started with a fresh profile and ``--remote-debugging-port=0``; the
port it picked is read from the ``DevToolsActivePort`` file in the profile, and
one page is driven over a WebSocket on 127.0.0.1 (websocket-client, a test
requirement). Every request the page makes is recorded (``requests``), with the
network emulated offline, and so is every console message and uncaught error
(``errors``).
"""

from __future__ import annotations

import base64
import json
import shutil
import subprocess
import time
from pathlib import Path
from typing import Any

EXECUTABLES = ("chromium", "chromium-browser")
START_SECONDS = 60
STEP_SECONDS = 60


def executable() -> str | None:
    return next((found for name in EXECUTABLES if (found := shutil.which(name))), None)


class BrowserError(RuntimeError):
    pass


class Chromium:
    """One headless Chromium with one page; use it as a context manager, which ends the browser."""

    def __init__(self, program: str, profile: Path) -> None:
        import websocket  # websocket-client

        profile.mkdir(parents=True, exist_ok=True)
        # A port file left by an earlier browser on this profile would name a port nobody listens on.
        (profile / "DevToolsActivePort").unlink(missing_ok=True)
        self.process = subprocess.Popen(
            [program, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-port=0",
             f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--hide-scrollbars", "--force-color-profile=srgb", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        try:
            port, path = self.wait_for_port(profile / "DevToolsActivePort")
            self.socket = websocket.create_connection(
                f"ws://127.0.0.1:{port}{path}", timeout=STEP_SECONDS, suppress_origin=True
            )
        except BaseException:
            self.end_process()
            raise
        self.next_id = 0
        self.pending: list[dict[str, Any]] = []
        self.requests: list[str] = []
        self.errors: list[str] = []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Network", "Runtime", "Log"):
            self.send(f"{domain}.enable")
        self.send("Network.emulateNetworkConditions", offline=True, latency=0, downloadThroughput=-1,
                  uploadThroughput=-1)

    def wait_for_port(self, file: Path) -> tuple[str, str]:
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise BrowserError(f"chromium ended at start with status {self.process.returncode}")
            lines = file.read_text().splitlines() if file.exists() else []
            if len(lines) >= 2:
                return lines[0], lines[1]
            time.sleep(0.05)
        raise BrowserError("chromium did not open its DevTools port")

    def __enter__(self) -> Chromium:
        return self

    def __exit__(self, *exc: object) -> None:
        try:
            self.call("Browser.close")
        except Exception:
            pass
        self.socket.close()
        self.end_process()

    def end_process(self) -> None:
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    # --- the protocol

    def call(self, method: str, **params: Any) -> dict[str, Any]:
        """A command to the browser itself."""
        return self.exchange(method, params, session=None)

    def send(self, method: str, **params: Any) -> dict[str, Any]:
        """A command to the page."""
        return self.exchange(method, params, session=self.session)

    def exchange(self, method: str, params: dict[str, Any], session: str | None) -> dict[str, Any]:
        self.next_id += 1
        message: dict[str, Any] = {"id": self.next_id, "method": method, "params": params}
        if session is not None:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = self.receive()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError(f"{method}: {reply['error']}")
                result: dict[str, Any] = reply.get("result", {})
                return result

    def receive(self) -> dict[str, Any]:
        message: dict[str, Any] = json.loads(self.socket.recv())
        method = message.get("method")
        params = message.get("params", {})
        if method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])
        elif method == "Runtime.exceptionThrown":
            self.errors.append(json.dumps(params["exceptionDetails"]))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning", "assert"):
            self.errors.append(json.dumps(params.get("args")))
        elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
            self.errors.append(params["entry"]["text"])
        if method is not None:
            self.pending.append(message)
        return message

    def wait_for(self, method: str) -> dict[str, Any]:
        deadline = time.monotonic() + STEP_SECONDS
        while time.monotonic() < deadline:
            for index, message in enumerate(self.pending):
                if message["method"] == method:
                    del self.pending[: index + 1]
                    params: dict[str, Any] = message.get("params", {})
                    return params
            self.receive()
        raise BrowserError(f"no {method} within {STEP_SECONDS} s")

    # --- what a test asks

    def open(self, url: str, width: int, height: int = 900) -> None:
        self.viewport(width, height)
        self.pending.clear()
        self.send("Page.navigate", url=url)
        self.wait_for("Page.loadEventFired")

    def viewport(self, width: int, height: int = 900) -> None:
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=width < 600)

    def media(self, scheme: str = "light", medium: str = "") -> None:
        self.send("Emulation.setEmulatedMedia", media=medium,
                  features=[{"name": "prefers-color-scheme", "value": scheme}])

    def evaluate(self, expression: str) -> Any:
        """The value of a JavaScript expression in the page (JSON-able), its promise awaited."""
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise BrowserError(f"the page's script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def screenshot(self, clip: dict[str, float] | None = None) -> bytes:
        """A PNG of ``clip`` (CSS pixels of the page), or of the whole page."""
        if clip is None:
            size = self.send("Page.getLayoutMetrics")["cssContentSize"]
            clip = {"x": 0, "y": 0, "width": size["width"], "height": size["height"]}
        shot = self.send("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                         clip={**clip, "scale": 1})
        return base64.b64decode(shot["data"])

    def pdf(self) -> bytes:
        """The page printed on A4, as the print dialogue would with the page's own @page rules."""
        printed = self.send("Page.printToPDF", paperWidth=8.27, paperHeight=11.69, preferCSSPageSize=True,
                            printBackground=True)
        return base64.b64decode(printed["data"])
