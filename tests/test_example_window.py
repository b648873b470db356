"""The example host's window under Xvfb, clicked as a person would click it."""
import json
import shutil
import subprocess
import sys
import time

import pytest
from PySide2.QtGui import QImage

from support import display, example_host_environment, records  # noqa: F401 (a fixture)

pytestmark = pytest.mark.skipif(not shutil.which("Xvfb"), reason="needs Xvfb")

# Runs the host's page and clicks through it; prints what the page shows after each step.
DRIVER = r"""
import faulthandler, json, os, pathlib, sys, time
faulthandler.dump_traceback_later(60, exit=True)

import host
from PySide2.QtCore import QEventLoop, QPointF, Qt
from PySide2.QtQuick import QQuickWindow  # noqa: F401 (the page is one)
from PySide2.QtTest import QTest
from PySide2.QtWidgets import QApplication
from src.utils.screenshot import ScreenshotOverlay

image, screenshots = sys.argv[1], pathlib.Path(sys.argv[2])
hold = pathlib.Path(os.environ["STAND_IN_HOLD"])


def items(item):
    yield item
    for child in item.childItems():
        yield from items(child)


def find(name):
    [item] = [item for item in items(window.contentItem()) if item.objectName() == name]
    return item


def page():
    shown = {name: find(name + " line").property("text") for name in ("image", "error", "status")}
    shown["text"] = find("recognised text").property("text")
    shown["preview"] = find("preview").property("source").toLocalFile()
    shown["识别"] = [find("button recognise").isEnabled(), find("button recognise").property("color").name()]
    shown["window"] = window.isVisible()
    return shown


def record(step, **facts):
    print("page", json.dumps([step, dict(page(), **facts)], ensure_ascii=False), flush=True)


def wait_until(what, condition):
    deadline = time.monotonic() + 10
    while not condition():
        if time.monotonic() > deadline:
            record("timed out waiting until " + what)
            sys.exit(1)
        QApplication.processEvents(QEventLoop.AllEvents, 10)
        time.sleep(0.005)


def click(action):
    wait_until("the window is exposed", window.isExposed)
    button = find("button " + action)
    centre = button.mapToScene(QPointF(button.width() / 2, button.height() / 2)).toPoint()
    QTest.mouseClick(window, Qt.LeftButton, Qt.NoModifier, centre)


def overlays():
    return [w for w in QApplication.topLevelWidgets() if isinstance(w, ScreenshotOverlay) and w.isVisible()]


def recognise(step):
    hold.touch()
    click("recognise")
    wait_until("识别 is disabled", lambda: not page()["识别"][0])
    record(step + ", running")
    hold.unlink()
    wait_until("识别 is enabled again", lambda: page()["识别"][0])
    record(step)


def capture(step, key=None):
    click("capture")
    facts = {}
    if key is not None:
        wait_until("the overlay shows", overlays)
        [overlay] = overlays()
        grab = overlay.grab().toImage()
        facts = {"window under the overlay": window.isVisible(),
                 "overlay grab": [grab.width(), grab.height()],
                 "overlay at the page's centre": hex(grab.pixel(320, 210))}
        QTest.keyClick(overlay, key)
    wait_until("the capture ends", lambda: not window.property("capturing"))
    wait_until("the window shows", window.isExposed)
    record(step, **facts)


with host.example_host(host.parse_arguments([image])) as example:
    window = example.window
    clipboard = QApplication.clipboard()
    wait_until("the window shows", window.isExposed)
    record("start")
    recognise("recognise the missing image")
    click("copy-image")
    record("copy the missing image")
    capture("capture, Enter", Qt.Key_Return)
    capture("capture, Escape", Qt.Key_Escape)
    recognise("recognise the capture")
    click("copy-text")
    record("copy the text", clipboard=clipboard.text())
    click("copy-image")
    record("copy the capture", clipboard=list(clipboard.image().size().toTuple()))
    click("open-folder")
    record("open the folder")

    screenshots.rename(screenshots.with_name("moved screenshots"))
    screenshots.write_text("a file where the folder belongs")
    capture("capture with no folder")
    click("open-folder")
    record("open no folder")
"""


def test_every_button_works_when_clicked(tmp_path, display):
    missing = tmp_path / "missing.png"
    screenshots = tmp_path / "host" / "screenshots"
    env = dict(example_host_environment(tmp_path), DISPLAY=display, QT_QPA_PLATFORM="xcb",
               STAND_IN_HOLD=str(tmp_path / "hold"))
    result = subprocess.run([sys.executable, "-c", DRIVER, str(missing), str(screenshots)], cwd=tmp_path,
                            capture_output=True, text=True, timeout=120, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    shown = dict(json.loads(line[5:]) for line in result.stdout.splitlines() if line.startswith("page "))

    # Enter saved one capture; Escape none. The folder was moved aside before the failing steps.
    [saved] = (tmp_path / "host" / "moved screenshots").iterdir()
    assert QImage(str(saved)).size().toTuple() == (640, 480)
    M, S = str(missing), str(screenshots / saved.name)
    text = "Hello 123\n你好世界 from " + saved.name
    # image in use, recognised text, start of the error line, status line, 识别 enabled
    expected = {
        "start": (M, "", "", "", True),
        "recognise the missing image, running": (M, "", "", "recognise: started for " + M, False),
        "recognise the missing image": (M, "", "cannot read " + M, "recognition failed: cannot read " + M, True),
        "copy the missing image": (M, "", "复制图片失败: 不是可读的图片: " + M,
                                   "copy-image: 复制图片失败: 不是可读的图片: " + M + ", clipboard image: 0x0", True),
        "capture, Enter": (S, "", "", "capture: " + S, True),
        "capture, Escape": (S, "", "", "capture: cancelled", True),
        "recognise the capture, running": (S, "", "", "recognise: started for " + S, False),
        "recognise the capture": (S, text, "", "recognised: " + text.replace("\n", " | "), True),
        "copy the text": (S, text, "", "copy-text: handed over, clipboard text: " + repr(text), True),
        "copy the capture": (S, text, "", "copy-image: copied, clipboard image: 640x480", True),
        "open the folder": (S, text, "", "open-folder: asked the desktop to open the screenshot folder", True),
        "capture with no folder": (S, text, "异步截图失败: ", "capture: failed", True),
        "open no folder": (S, text, "打开截图目录失败: ", "open-folder: failed", True),
    }
    assert list(shown) == list(expected)
    for step, (image, recognised, error, status, enabled) in expected.items():
        page = shown[step]
        assert (page["image"], page["preview"], page["text"], page["status"], page["识别"][0], page["window"]) == (
            "图片: " + image, image, recognised, status, enabled, True), step
        assert page["error"].startswith(error) and bool(page["error"]) == bool(error), (step, page["error"])
    assert shown["start"]["识别"][1] != shown["recognise the capture, running"]["识别"][1], "识别 looks the same disabled"

    for step in ("capture, Enter", "capture, Escape"):
        # The window hid before the grab: where the white page stood, the grab shows the empty screen.
        assert shown[step]["window under the overlay"] is False
        assert shown[step]["overlay grab"] == [640, 480]
        assert shown[step]["overlay at the page's centre"] != hex(0xFFFFFFFF)
    assert shown["copy the text"]["clipboard"] == text
    assert shown["copy the capture"]["clipboard"] == [640, 480]

    assert records(tmp_path / "tesseract.jsonl") == [
        ["--list-langs"], [M, "stdout", "-l", "chi_sim+eng"], [S, "stdout", "-l", "chi_sim+eng"]]
    deadline = time.monotonic() + 10  # the opener runs detached
    while not records(tmp_path / "opened.jsonl") and time.monotonic() < deadline:
        time.sleep(0.02)
    assert records(tmp_path / "opened.jsonl") == [[str(screenshots)]]
