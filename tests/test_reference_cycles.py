"""What the collector frees: overlays and connectors held only by cycles through the module's callables."""
import functools
import gc
import weakref

import pytest
from PySide2.QtCore import QTimer

import connectors
from fake_overlay import (ENTER, ESCAPE, capture, connector, later, overlays, play, press,  # noqa: F401
                          screenshot_dir, watchdog)


def report_saved(overlay, event):
    if event.key() == ENTER:
        overlay.callbacks[-1]("pixmap", "saved %d.png" % overlay.number)


@pytest.fixture(params=["closure", "partial"])
def self_keyed(request, overlays, host_module):
    """Overlays that give themselves a key handler of their own, one that refers to the overlay."""
    class ScreenshotOverlay(overlays.cls):
        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            if request.param == "closure":
                self.keyPressEvent = lambda event: self.on_key(event)
            else:
                self.keyPressEvent = functools.partial(type(self).on_key, self)

        def on_key(self, event):
            super().keyPressEvent(event)

    overlays.on_key = report_saved
    host_module("src.utils.screenshot", ScreenshotOverlay=ScreenshotOverlay)
    return overlays


def blocking(qtbot, overlays, connector, action):
    overlays.on_start = later(action)
    connector.captureScreenshot()


def queued(qtbot, overlays, connector, action):
    number = len(overlays.created) + 1
    overlays.on_start = later(action)
    connector.screenshotRequested.emit()
    qtbot.waitUntil(lambda: len(overlays.created) == number, timeout=5000)
    qtbot.wait(150)


def alive(overlays):
    return [held() is not None for held in overlays.created]


@pytest.mark.parametrize("run", [blocking, queued])
def test_replaced_overlays_keyed_to_themselves_are_freed(qtbot, self_keyed, connector, run):
    keys = [ENTER, ESCAPE, ENTER, ESCAPE]
    for key in keys:
        run(qtbot, self_keyed, connector, press(key))
    gc.collect()
    assert alive(self_keyed) == [False, False, False, True]
    assert connector._screenshot_overlay is self_keyed.overlay(4)
    assert [e for e in self_keyed.log if e[0] == "key"] == [("key", n, key) for n, key in enumerate(keys, 1)]
    assert self_keyed.log.count("show") == len(keys)


def test_collector_freeing_a_replaced_outer_overlay_ends_its_wait(qtbot, self_keyed, connector):
    returned = []

    def inner():
        returned.append(connector.captureScreenshot())
        gc.collect()

    def start(overlay):
        if overlay.number == 1:
            QTimer.singleShot(50, inner)
        else:
            play(overlay, (50, press(ENTER)))
    self_keyed.on_start = start
    assert capture(connector, self_keyed) == ""
    assert returned == ["saved 2.png"]
    assert self_keyed.log == ["hide", ("created", 1), "hide", ("created", 2), ("key", 2, ENTER), "show", "show"]


def on_hook(overlay):
    overlay.keyPressEvent.owner = overlay


def on_callback(overlay):
    overlay.callbacks[-1].owner = overlay


@pytest.mark.parametrize("tie", [on_hook, on_callback])
@pytest.mark.parametrize("run", [blocking, queued])
def test_cycle_through_a_capture_callable_is_collected(qtbot, overlays, connector, run, tie):
    run(qtbot, overlays, connector, press(ESCAPE))
    tie(overlays.overlay(1))
    run(qtbot, overlays, connector, press(ESCAPE))
    gc.collect()
    assert alive(overlays) == [False, True]


def queued_overlay_open(qtbot, overlays, connector):
    queued(qtbot, overlays, connector, press(ESCAPE))


def blocking_capture_saved(qtbot, overlays, connector):
    blocking(qtbot, overlays, connector, lambda overlay: overlay.callbacks[-1]("pixmap", "saved.png"))


def request_pending(qtbot, overlays, connector):
    connector.screenshotRequested.emit()
    qtbot.wait(100)


@pytest.mark.parametrize("use", [queued_overlay_open, blocking_capture_saved, request_pending])
def test_file_connector_left_to_its_captures_is_collected(qtbot, overlays, use):
    file_connector = connectors.FileConnector()
    overlays.watch(file_connector)
    use(qtbot, overlays, file_connector)
    held = weakref.ref(file_connector)
    del file_connector
    gc.collect()
    assert held() is None and not any(alive(overlays))


def test_ocr_connector_left_after_a_recognition_is_collected(qtbot, engine):
    ocr_connector = connectors.OCRConnector()
    texts = []
    ocr_connector.ocrFinished.connect(lambda text: texts.append(text))
    ocr_connector.recognizeImage("a.png")
    qtbot.waitUntil(lambda: texts == ["text of a.png"], timeout=5000)
    ocr_connector._worker.wait()
    qtbot.wait(50)
    held = weakref.ref(ocr_connector)
    del ocr_connector
    gc.collect()
    assert held() is None
