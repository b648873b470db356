"""A stand-in for the host's capture overlay, and fixtures for the capture tests.

Everything a capture shows goes into one log, in the order it happened: the
connector's window signals, the overlays' creation and the key presses their
own handler receives.
"""
import faulthandler
import os
import sys
import time
import weakref

import pytest
from PySide2.QtCore import Qt, QTimer
from PySide2.QtTest import QTest
from PySide2.QtWidgets import QWidget

import connectors

HANG_LIMIT = 30  # seconds; a capture that never ends kills the run with a traceback


class OverlayHost:
    """Makes the ScreenshotOverlay class of one test and records what its overlays see.

    `on_create(args, kwargs)` runs before an overlay exists (raise to fail the
    construction); `on_start(overlay)` runs at the end of `start_capture`
    (raise to fail it, or schedule what the user does with `play`).
    """

    def __init__(self):
        self.log = []
        self.created = []  # weak references, in order of creation
        self.on_create = lambda args, kwargs: None
        self.on_start = lambda overlay: None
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


ESCAPE, KEY_A = int(Qt.Key_Escape), int(Qt.Key_A)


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
