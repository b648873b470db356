"""captureScreenshot: the capture that waits inside the slot."""
import pathlib
import time

import pytest
import shiboken2
from PySide2.QtCore import QTimer

from fake_overlay import (CLOSING, ENTER, ESCAPE, HIDDEN, KEY_A, capture, close, close_window,  # noqa: F401
                          connector, hide, later, like_the_example, overlays, play, press, report, screenshot_dir,
                          then, watchdog)

PREFIX = "截图失败: "


@pytest.mark.parametrize("steps, result, after_hide", [
    ([(50, press(ESCAPE))], "", [("key", 1, ESCAPE), "show"]),
    ([(50, press(KEY_A)), (150, press(ESCAPE))], "", [("key", 1, KEY_A), ("key", 1, ESCAPE), "show"]),
    ([(50, report("C:\\shots\\shot 1.png?x"))], "C:\\shots\\shot 1.png?x", ["show"]),
    ([(50, report("first.png", "second.png"))], "second.png", ["show"]),
    # what reaches the overlay after the slot has returned touches nothing
    ([(50, press(ESCAPE)), (300, press(ESCAPE)), (320, report("late.png"))], "",
     [("key", 1, ESCAPE), "show", ("key", 1, ESCAPE)]),
], ids=["escape", "other key, then escape", "saved", "saved twice", "escape twice, callback late"])
def test_capture_ends_with_escape_or_the_saved_path(qtbot, overlays, connector, screenshot_dir, steps, result,
                                                   after_hide):
    overlays.on_start = lambda overlay: play(overlay, *steps)
    assert connector.captureScreenshot() == result
    qtbot.wait(400)
    assert overlays.log == ["hide", ("created", 1)] + after_hide
    overlay = overlays.overlay(1)
    assert connector._screenshot_overlay is overlay
    assert overlay.arguments == ((), {"screenshot_dir": screenshot_dir})
    assert overlay.start_arguments == [((), {"callback": overlay.callbacks[0]})]
    assert overlay.isVisible(), "the overlay's display is its own business"


@pytest.mark.parametrize("start, result, after_hide", [
    (later(close), "", [CLOSING, HIDDEN, "show"]),
    (later(hide), "", [HIDDEN, "show"]),
    (later(close_window), "", [CLOSING, HIDDEN, "show"]),
    (lambda o: play(o, (50, press(KEY_A)), (100, close)), "", [("key", 1, KEY_A), CLOSING, HIDDEN, "show"]),
    (close, "", [CLOSING, HIDDEN, "show"]),
    (hide, "", [HIDDEN, "show"]),
    (then(report("early.png"), close), "early.png", [CLOSING, HIDDEN, "show"]),
    # the closing and the report come in one turn, in either order
    (later(press(ENTER)), "saved.png", [("key", 1, ENTER), CLOSING, HIDDEN, "show"]),
    (later(then(hide, report("saved.png"))), "saved.png", [HIDDEN, "show"]),
    (later(then(report("saved.png"), close)), "saved.png", [CLOSING, HIDDEN, "show"]),
    (later(press(ESCAPE)), "", [("key", 1, ESCAPE), CLOSING, HIDDEN, "show"]),
    # a close that comes once the slot has returned touches nothing
    (lambda o: play(o, (50, report("saved.png")), (150, close)), "saved.png", ["show", CLOSING, HIDDEN]),
], ids=["closed", "hidden", "closed by the window manager", "other key, then closed", "closed in start_capture",
        "hidden in start_capture", "reported and closed in start_capture", "enter: closed, then reported",
        "hidden, then reported", "reported, then closed", "escape: closed", "reported, closed later"])
def test_closing_overlay_ends_the_wait_and_keeps_a_report(qtbot, overlays, connector, start, result, after_hide):
    overlays.on_key = like_the_example
    overlays.on_start = start
    assert capture(connector, overlays) == result
    qtbot.wait(300)
    assert overlays.log == ["hide", ("created", 1)] + after_hide
    assert connector._screenshot_overlay is overlays.overlay(1) and not overlays.overlay(1).isVisible()


def test_close_refused_by_the_overlay_goes_on_waiting(qtbot, overlays, connector):
    overlays.on_close = lambda overlay, event: event.ignore()
    overlays.on_start = lambda overlay: play(overlay, (50, close), (150, press(ESCAPE)))
    assert capture(connector, overlays) == ""
    assert overlays.log == ["hide", ("created", 1), CLOSING, ("key", 1, ESCAPE), "show"]
    assert overlays.overlay(1).isVisible()


def test_each_call_starts_with_an_empty_holder(qtbot, overlays, connector):
    overlays.on_start = lambda overlay: play(overlay, (50, report("one.png")))
    assert connector.captureScreenshot() == "one.png"
    first = overlays.overlay(1)
    overlays.on_start = lambda overlay: play(overlay, (50, lambda o: report("stale.png")(first)),
                                             (100, press(ESCAPE)))
    assert connector.captureScreenshot() == ""
    assert overlays.log == ["hide", ("created", 1), "show", "hide", ("created", 2), ("key", 2, ESCAPE), "show"]


def test_pause_of_350_ms_keeps_events_running(qtbot, overlays, connector):
    hidden, ticks = [], []
    connector.hideWindowRequested.connect(lambda: hidden.append(time.monotonic()))
    ticker = QTimer()
    ticker.timeout.connect(lambda: ticks.append(time.monotonic()))
    ticker.start(20)
    overlays.on_start = lambda overlay: play(overlay, (10, press(ESCAPE)))
    connector.captureScreenshot()
    ticker.stop()
    created = overlays.overlay(1).created_at
    assert created - hidden[0] >= 0.350
    during = [t for t in ticks if hidden[0] <= t <= created]
    assert len(during) >= 5 and during[0] - hidden[0] < 0.1 and created - during[-1] < 0.1


def missing_host_module(overlays, monkeypatch, screenshot_dir):
    monkeypatch.delitem(__import__("sys").modules, "src.utils.screenshot")
    return ModuleNotFoundError("No module named 'src.utils.screenshot'")


def no_overlay_class(overlays, monkeypatch, screenshot_dir):
    monkeypatch.delattr(__import__("sys").modules["src.utils.screenshot"], "ScreenshotOverlay")
    return ImportError("cannot import name 'ScreenshotOverlay' from 'src.utils.screenshot'")


def file_in_place_of_folder(overlays, monkeypatch, screenshot_dir):
    pathlib.Path(screenshot_dir).write_text("keep me")
    return FileExistsError(17, "File exists", screenshot_dir)


def base_folder_missing(overlays, monkeypatch, screenshot_dir):
    pathlib.Path(screenshot_dir).parent.rmdir()
    return FileNotFoundError(2, "No such file or directory", screenshot_dir)


@pytest.mark.parametrize("prepare", [missing_host_module, no_overlay_class, file_in_place_of_folder,
                                     base_folder_missing])
def test_failure_before_the_hide_request(capsys, monkeypatch, overlays, connector, screenshot_dir, prepare):
    error = prepare(overlays, monkeypatch, screenshot_dir)
    earlier = object()
    connector._screenshot_overlay = earlier
    assert connector.captureScreenshot() == ""
    assert capsys.readouterr().out == PREFIX + str(error) + "\n"
    assert overlays.log == ["show"]
    assert connector._screenshot_overlay is earlier
    if prepare is file_in_place_of_folder:
        assert pathlib.Path(screenshot_dir).read_text() == "keep me"


def test_failing_construction_keeps_the_earlier_overlay(capsys, overlays, connector):
    def refuse(args, kwargs):
        raise ValueError("no screen")
    overlays.on_create = refuse
    earlier = object()
    connector._screenshot_overlay = earlier
    assert connector.captureScreenshot() == ""
    assert capsys.readouterr().out == PREFIX + "no screen\n"
    assert overlays.log == ["hide", "show"] and connector._screenshot_overlay is earlier


def test_failing_start_keeps_the_new_overlay_hooked(qtbot, capsys, overlays, connector):
    def refuse(overlay):
        raise RuntimeError()
    overlays.on_start = refuse
    assert connector.captureScreenshot() == ""
    assert capsys.readouterr().out == PREFIX + "\n"
    overlay = overlays.overlay(1)
    assert connector._screenshot_overlay is overlay
    press(ESCAPE)(overlay)  # reaches the overlay's own handler through the hook, and ends nothing
    qtbot.wait(50)
    assert overlays.log == ["hide", ("created", 1), "show", ("key", 1, ESCAPE)]
    assert "keyPressEvent" in vars(overlay)


def test_interruption_passes_through_unchanged(capsys, overlays, connector):
    interruption = KeyboardInterrupt()

    def interrupt(overlay):
        raise interruption
    overlays.on_start = interrupt
    with pytest.raises(KeyboardInterrupt) as raised:
        connector.captureScreenshot()
    assert raised.value is interruption
    assert capsys.readouterr().out == "" and overlays.log == ["hide", ("created", 1)]


@pytest.mark.parametrize("arguments", [("only.png",), ("pixmap", "a.png", "extra"), ()])
def test_callback_called_with_odd_arguments_fails_to_the_overlay(qtbot, overlays, connector, arguments):
    overlays.on_start = lambda overlay: play(overlay, (50, lambda o: o.callbacks[-1](*arguments)),
                                             (100, press(ESCAPE)))
    with qtbot.capture_exceptions() as raised:
        assert connector.captureScreenshot() == ""
    assert [type(e[1]) for e in raised] == [TypeError]
    assert overlays.log == ["hide", ("created", 1), ("key", 1, ESCAPE), "show"]


@pytest.mark.parametrize("when, result", [("later", ""), ("after an early report", "early.png"),
                                          ("within start_capture", "")])
def test_host_deleting_the_overlay_ends_the_wait(qtbot, overlays, connector, when, result):
    def start(overlay):
        if when == "after an early report":  # during start_capture: too early to end the wait
            report("early.png")(overlay)
        if when == "within start_capture":
            shiboken2.delete(overlay)
        else:
            play(overlay, (50, lambda o: o.deleteLater()))
    overlays.on_start = start
    assert connector.captureScreenshot() == result
    assert overlays.log == ["hide", ("created", 1), "show"]
    assert not shiboken2.isValid(connector._screenshot_overlay)


@pytest.mark.parametrize("host_keeps_outer", [False, True])
def test_capture_nested_in_another_ones_wait(qtbot, overlays, connector, host_keeps_outer):
    returned, kept = [], []

    def start(overlay):
        if overlay.number == 1:
            if host_keeps_outer:
                kept.append(overlay)
            QTimer.singleShot(50, lambda: returned.append(("inner", connector.captureScreenshot())))
        else:
            play(overlay, (50, lambda o: report("outer.png")(kept[0]) if kept else None),
                 (150, report("inner.png")))
    overlays.on_start = start
    returned.append(("outer", connector.captureScreenshot()))
    assert returned == [("inner", "inner.png"), ("outer", "outer.png" if host_keeps_outer else "")]
    assert overlays.log == ["hide", ("created", 1), "hide", ("created", 2), "show", "show"]
    assert connector._screenshot_overlay is overlays.overlay(2)
    assert (overlays.overlay(1) is not None) == host_keeps_outer
