"""Under Xvfb, another process (xclip) reads what the connectors put on the X11 clipboard."""
import os
import queue
import shutil
import subprocess
import sys
import textwrap
import threading

import pytest
from PySide2.QtGui import QColor, QImage

from support import BUILD, display  # noqa: F401 (a fixture)

pytestmark = pytest.mark.skipif(not (shutil.which("Xvfb") and shutil.which("xclip")), reason="needs Xvfb and xclip")

TEXT = "识别结果：你好，世界\nsecond line ? with a question mark"

# Sets the clipboard on request and keeps its event loop running, so that it
# serves the selection while xclip reads it.
CLIPBOARD_OWNER = """
import sys
from PySide2.QtCore import QSocketNotifier, QTimer
from PySide2.QtWidgets import QApplication
import connectors

app = QApplication([])
utils, files = connectors.UtilsConnector(), connectors.FileConnector()
actions = {
    "text": lambda: utils.copyToClipboard(TEXT),
    "image": lambda: print("copied", files.copyImageToClipboard(IMAGE + "?t=1")),
}

def command():
    name = sys.stdin.readline().strip()
    if name in actions:
        actions[name]()
        print("ready", name, flush=True)
    else:
        app.quit()

notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(command)
QTimer.singleShot(60000, app.quit)
print("started", flush=True)
sys.exit(app.exec_())
"""


class Owner:
    """The Qt process that owns the clipboard; `ask(name)` runs one action and waits for it."""

    def __init__(self, display, image, stderr):
        code = f"TEXT = {TEXT!r}\nIMAGE = {image!r}\n" + textwrap.dedent(CLIPBOARD_OWNER)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", PYTHONPATH=str(BUILD))
        self.stderr = stderr
        self.process = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=stderr.open("w"), text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line) for line in self.process.stdout], daemon=True).start()
        assert self.next_line() == "started"

    def next_line(self, timeout=20):
        try:
            return self.lines.get(timeout=timeout).strip()
        except queue.Empty:
            pytest.fail("the clipboard owner did not answer; stderr: " + self.stop())

    def ask(self, name):
        self.process.stdin.write(name + "\n")
        self.process.stdin.flush()
        return [self.next_line() for _ in range(2 if name == "image" else 1)]

    def stop(self):
        try:
            self.process.stdin.close()  # any line that is no action ends it, and so does the end of input
            self.process.wait(timeout=20)
        except (subprocess.TimeoutExpired, OSError):
            self.process.kill()
            self.process.wait(timeout=20)
        return self.stderr.read_text()


def xclip(display, *target):
    return subprocess.run(["xclip", "-selection", "clipboard", *target, "-o"], capture_output=True, timeout=20,
                          env=dict(os.environ, DISPLAY=display), check=True).stdout


def test_another_process_reads_the_text_and_the_image(tmp_path, display):
    written = QImage(5, 3, QImage.Format_RGB32)
    for x in range(5):
        for y in range(3):
            written.setPixelColor(x, y, QColor.fromHsv(x * 60, 255, 100 + y * 70))
    assert written.save(str(tmp_path / "shot.png"))

    owner = Owner(display, str(tmp_path / "shot.png"), tmp_path / "owner.err")
    try:
        assert owner.ask("text") == ["ready text"]
        assert xclip(display).decode("utf-8") == TEXT

        assert owner.ask("image") == ["copied True", "ready image"]
        assert "image/png" in xclip(display, "-t", "TARGETS").decode().split()
        png = xclip(display, "-t", "image/png")
        assert png.startswith(b"\x89PNG")
        assert QImage.fromData(png, "PNG").convertToFormat(written.format()) == written
    finally:
        err = owner.stop()
    assert owner.process.returncode == 0, err
