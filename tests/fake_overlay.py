"""A stand-in for the host's capture overlay, and fixtures for the capture tests.

Everything a capture shows goes into one log, in the order it happened: the
connector's window signals, the overlays' creation, and the key presses, close
requests and hide events that their own handlers receive.
"""
import faulthandler
import os
import sys
import time
import weakref

import pytest
import shiboken2
from PySide2.QtCore import Qt, QTimer
from PySide2.QtTest import QTest
from PySide2.QtWidgets import QWidget

import connectors

HANG_LIMIT = 30  # seconds; a capture that never ends kills the run with a traceback


class OverlayHost:
    """Makes the ScreenshotOverlay class of one test and records what its overlays see.

    `on_create(args, kwargs)` runs before an overlay exists (raise to fail the
    construction); `on_start(overlay)` runs at the end of `start_capture`
    (raise to fail it, or schedule what the user does with `play`);
    `on_key(overlay, event)` and `on_close(overlay, event)` run in the overlay's
    own key and close handlers, after the log entry (`like_the_example`, or
    `event.ignore()` to refuse a close).
    """

    def __init__(self):
        self.log = []
        self.created = []  # weak references, in order of creation
        self.on_create = lambda args, kwargs: None
        self.on_start = lambda overlay: None
        self.on_key = lambda overlay, event: None
        self.on_close = lambda overlay, event: None
        host = self

        class ScreenshotOverlay(QWidget):
            def __init__(self, *args, **kwargs):
                host.on_create(args, kwargs)
                super().__init__()
                self.number = len(host.created) + 1
                self.arguments = (args, kwargs)
                self.created_at = time.monotonic()
                self.callbacks = []
                self.start_arguments = []
                host.created.append(weakref.ref(self))
                host.log.append(("created", self.number))

            def keyPressEvent(self, event):
                host.log.append(("key", self.number, event.key()))
                host.on_key(self, event)

            def closeEvent(self, event):
                host.log.append(("closing", self.number))
                host.on_close(self, event)

            def hideEvent(self, event):
                host.log.append(("hidden", self.number))

            def start_capture(self, *args, **kwargs):
                self.start_arguments.append((args, kwargs))
                self.callbacks.append(kwargs.get("callback"))
                self.show()
                host.on_start(self)

        self.cls = ScreenshotOverlay

    def overlay(self, number):
        """The overlay created as `number` (from 1), or None once it is gone."""
        return self.created[number - 1]()

    def watch(self, connector):
        connector.hideWindowRequested.connect(lambda: self.log.append("hide"))
        connector.showWindowRequested.connect(lambda: self.log.append("show"))
        connector.imageCaptured.connect(lambda path: self.log.append(("captured", path)))


def press(key):
    return lambda overlay: QTest.keyClick(overlay, Qt.Key(key))


def report(*paths, pixmap="pixmap"):
    """The overlay reports a saved capture, once per path, through its latest callback."""
    def action(overlay):
        for path in paths:
            overlay.callbacks[-1](pixmap, path)
    return action


def play(overlay, *steps):
    """Runs each (ms, action) step on `overlay` from a timer, holding the overlay weakly."""
    held = weakref.ref(overlay)
    for ms, action in steps:
        QTimer.singleShot(ms, lambda action=action: held() is not None and action(held()))


def later(action, ms=50):
    """What the user does to the overlay `ms` after start_capture."""
    return lambda overlay: play(overlay, (ms, action))


def then(*actions):
    """The actions one after another, in one turn of the event loop."""
    def action(overlay):
        for each in actions:
            each(overlay)
    return action


def close(overlay):
    overlay.close()


def hide(overlay):
    overlay.hide()


def close_window(overlay):
    """What the window manager's close button (or Alt+F4) does."""
    overlay.windowHandle().close()


def like_the_example(overlay, event):
    """The example overlay's own keys: Enter closes it and then reports "saved.png"; Escape closes it."""
    if event.key() in (Qt.Key_Return, Qt.Key_Enter):
        overlay.close()
        overlay.callbacks[-1]("pixmap", "saved.png")
    elif event.key() == Qt.Key_Escape:
        overlay.close()


RESCUE_MS = 3000


def capture(connector, overlays):
    """captureScreenshot(), rescued when its wait has not ended after RESCUE_MS.

    The rescue logs "rescued" and deletes every overlay still there, which ends
    any wait; so a wait that would never end fails the test on its log, and the
    run goes on.
    """
    def rescue():
        overlays.log.append("rescued")
        for held in overlays.created:
            if held() is not None and shiboken2.isValid(held()):
                shiboken2.delete(held())
    timer = QTimer()
    timer.setSingleShot(True)
    timer.timeout.connect(rescue)
    timer.start(RESCUE_MS)
    try:
        return connector.captureScreenshot()
    finally:
        timer.stop()


ESCAPE, ENTER, KEY_A = int(Qt.Key_Escape), int(Qt.Key_Return), int(Qt.Key_A)
CLOSING, HIDDEN = ("closing", 1), ("hidden", 1)  # of the first overlay


@pytest.fixture
def watchdog(request):
    # the traceback goes to the real stderr, not to pytest's capture, which dies with the run
    with request.config.pluginmanager.getplugin("capturemanager").global_and_fixture_disabled():
        stderr = os.fdopen(os.dup(2), "w")
    faulthandler.dump_traceback_later(HANG_LIMIT, exit=True, file=stderr)
    yield
    faulthandler.cancel_dump_traceback_later()
    stderr.close()


@pytest.fixture
def screenshot_dir(tmp_path, monkeypatch):
    """A packaged host whose executable lies in tmp/app: its screenshot folder."""
    (tmp_path / "app").mkdir()
    monkeypatch.setattr(sys, "frozen", True, raising=False)
    monkeypatch.setattr(sys, "executable", str(tmp_path / "app" / "host.exe"))
    return str(tmp_path / "app" / "screenshots")


@pytest.fixture
def overlays(qapp, host_module, screenshot_dir, watchdog):
    host = OverlayHost()
    host_module("src.utils.screenshot", ScreenshotOverlay=host.cls)
    return host


@pytest.fixture
def connector(overlays):
    file_connector = connectors.FileConnector()
    overlays.watch(file_connector)
    return file_connector
