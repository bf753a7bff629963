"""Makes the README's picture of the sample account's report, docs/report-sample.png.

    python tools/report_screenshot.py

Runs ``velmora report --sample`` with the velmora this Python has installed,
opens the page in headless Chromium (tests/browser.py, the browser the tests
drive) at 1000 CSS pixels, light, and keeps the top of it: the figures at a
glance and the first charts. The picture is reduced to 128 colours, which
keeps it small and looks the same.
"""

from __future__ import annotations

import io
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TARGET = ROOT / "docs" / "report-sample.png"
WIDTH, HEIGHT = 1000, 1180

sys.path.insert(0, str(ROOT / "tests"))
import browser  # noqa: E402  (the tests' Chromium driver)


def main() -> None:
    from PIL import Image

    program = browser.executable()
    if program is None:
        sys.exit("report_screenshot: Chromium is not installed (Debian: apt-get install chromium)")
    with tempfile.TemporaryDirectory() as folder:
        page = Path(folder) / "report.html"
        subprocess.run([sys.executable, "-m", "velmora", "report", "--sample", "-o", str(page)], check=True,
                       stdout=subprocess.DEVNULL)
        with browser.Chromium(program, Path(folder) / "profile") as chromium:
            chromium.media("light")
            chromium.open(page.as_uri(), WIDTH)
            png = chromium.screenshot({"x": 0, "y": 0, "width": WIDTH, "height": HEIGHT})
    picture = Image.open(io.BytesIO(png)).convert("RGB").quantize(colors=128, dither=Image.Dither.NONE)
    picture.save(TARGET, optimize=True)
    print(f"report_screenshot: {TARGET.relative_to(ROOT)} ({TARGET.stat().st_size / 1000:.0f} kB)")


if __name__ == "__main__":
    main()
