"""The capture requested by screenshotRequested and answered by signals."""
import pathlib
import sys
import textwrap
import time

import pytest
from PySide2.QtCore import QTimer
from pytestqt.exceptions import TimeoutError as WaitTimedOut

from fake_overlay import (CLOSING, ENTER, ESCAPE, HIDDEN, KEY_A, close, close_window, connector, hide,  # noqa: F401
                          later, like_the_example, overlays, play, press, report, screenshot_dir, then, watchdog)
from support import BUILD, run_python

REQUEST_PREFIX = "异步截图失败: "
START_PREFIX = "异步截图启动覆盖层失败: "
TESTS = pathlib.Path(__file__).parent


def settle(qtbot, overlays, length, ms=300):
    """Waits until the log has `length` entries, then a while longer for anything that should not come.

    A log that stays short is left to the caller's comparison, which shows what is missing.
    """
    try:
        qtbot.waitUntil(lambda: len(overlays.log) >= length, timeout=5000)
    except WaitTimedOut:
        pass
    qtbot.wait(ms)


def test_request_runs_later_and_opens_the_overlay_350_ms_after_hiding(qtbot, overlays, connector, screenshot_dir):
    hidden, ticks = [], []
    connector.hideWindowRequested.connect(lambda: hidden.append(time.monotonic()))
    ticker = QTimer()
    ticker.timeout.connect(lambda: ticks.append(time.monotonic()))
    ticker.start(20)
    connector.screenshotRequested.emit()
    assert overlays.log == []
    settle(qtbot, overlays, 2, ms=0)
    ticker.stop()
    overlay = overlays.overlay(1)
    assert overlay.created_at - hidden[0] >= 0.350
    during = [t for t in ticks if hidden[0] <= t <= overlay.created_at]
    assert len(during) >= 5 and during[0] - hidden[0] < 0.1 and overlay.created_at - during[-1] < 0.1
    assert overlay.arguments == ((), {"screenshot_dir": screenshot_dir})
    assert overlay.start_arguments == [((), {"callback": overlay.callbacks[0]})]
    assert connector._screenshot_overlay is overlay


@pytest.mark.parametrize("steps, after_start", [
    ([(50, report("C:\\shots\\shot 1.png?x"))], ["show", ("captured", "C:\\shots\\shot 1.png?x")]),
    ([(50, report("a.png", "b.png"))], ["show", ("captured", "a.png"), "show", ("captured", "b.png")]),
    ([(50, press(ESCAPE)), (100, press(ESCAPE))], [("key", 1, ESCAPE), "show", ("key", 1, ESCAPE), "show"]),
    ([(50, press(KEY_A))], [("key", 1, KEY_A)]),
], ids=["saved", "saved twice", "escape twice", "other key"])
def test_overlay_outcomes_become_signals(qtbot, overlays, connector, steps, after_start):
    overlays.on_start = lambda overlay: play(overlay, *steps)
    connector.screenshotRequested.emit()
    settle(qtbot, overlays, 2 + len(after_start))
    assert overlays.log == ["hide", ("created", 1)] + after_start


@pytest.mark.parametrize("start, after_start", [
    (later(close), [CLOSING, HIDDEN, "show"]),
    (later(hide), [HIDDEN, "show"]),
    (later(close_window), [CLOSING, HIDDEN, "show"]),
    (lambda o: play(o, (50, press(KEY_A)), (100, close)), [("key", 1, KEY_A), CLOSING, HIDDEN, "show"]),
    (close, [CLOSING, HIDDEN, "show"]),
    # the window comes back once for each capture, however the overlay answers and closes
    (later(press(ESCAPE)), [("key", 1, ESCAPE), CLOSING, HIDDEN, "show"]),
    (later(press(ENTER)), [("key", 1, ENTER), CLOSING, HIDDEN, "show", ("captured", "saved.png")]),
    (later(then(report("saved.png"), close)), ["show", ("captured", "saved.png"), CLOSING, HIDDEN]),
    (later(then(hide, report("saved.png"))), [HIDDEN, "show", ("captured", "saved.png")]),
    (lambda o: play(o, (50, report("saved.png")), (150, close)), ["show", ("captured", "saved.png"), CLOSING, HIDDEN]),
], ids=["closed", "hidden", "closed by the window manager", "other key, then closed", "closed in start_capture",
        "escape: closed", "enter: closed, then reported", "reported, then closed", "hidden, then reported",
        "reported, closed later"])
def test_closing_overlay_brings_the_window_back_once(qtbot, overlays, connector, start, after_start):
    overlays.on_key = like_the_example
    overlays.on_start = start
    connector.screenshotRequested.emit()
    settle(qtbot, overlays, 2 + len(after_start))
    assert overlays.log == ["hide", ("created", 1)] + after_start


def test_close_refused_by_the_overlay_brings_nothing_back(qtbot, overlays, connector):
    overlays.on_close = lambda overlay, event: event.ignore()
    overlays.on_start = later(close)
    connector.screenshotRequested.emit()
    settle(qtbot, overlays, 3)
    assert overlays.log == ["hide", ("created", 1), CLOSING] and overlays.overlay(1).isVisible()


def missing_host_module(monkeypatch, screenshot_dir):
    monkeypatch.delitem(sys.modules, "src.utils.screenshot")
    return ModuleNotFoundError("No module named 'src.utils.screenshot'")


def file_in_place_of_folder(monkeypatch, screenshot_dir):
    pathlib.Path(screenshot_dir).write_text("keep me")
    return FileExistsError(17, "File exists", screenshot_dir)


@pytest.mark.parametrize("prepare", [missing_host_module, file_in_place_of_folder])
def test_failure_while_preparing_schedules_nothing(qtbot, capsys, monkeypatch, overlays, connector, screenshot_dir,
                                                   prepare):
    error = prepare(monkeypatch, screenshot_dir)
    connector.screenshotRequested.emit()
    settle(qtbot, overlays, 1, ms=500)
    assert capsys.readouterr().out == REQUEST_PREFIX + str(error) + "\n"
    assert overlays.log == ["show"] and overlays.created == []
    if prepare is file_in_place_of_folder:
        assert pathlib.Path(screenshot_dir).read_text() == "keep me"


def test_failing_construction_keeps_the_earlier_overlay(qtbot, capsys, overlays, connector):
    def refuse(args, kwargs):
        raise ValueError("no screen")
    overlays.on_create = refuse
    earlier = object()
    connector._screenshot_overlay = earlier
    connector.screenshotRequested.emit()
    settle(qtbot, overlays, 2)
    assert capsys.readouterr().out == START_PREFIX + "no screen\n"
    assert overlays.log == ["hide", "show"] and connector._screenshot_overlay is earlier


def test_failing_start_leaves_the_hooked_overlay(qtbot, capsys, overlays, connector):
    def refuse(overlay):
        raise RuntimeError("busy")
    overlays.on_start = refuse
    connector.screenshotRequested.emit()
    settle(qtbot, overlays, 3)
    assert capsys.readouterr().out == START_PREFIX + "busy\n"
    overlay = overlays.overlay(1)
    assert connector._screenshot_overlay is overlay
    press(ESCAPE)(overlay)
    assert overlays.log == ["hide", ("created", 1), "show", ("key", 1, ESCAPE), "show"]


def test_two_requests_in_a_row_open_two_overlays_that_both_answer(qtbot, overlays, connector):
    kept = []
    overlays.on_start = kept.append  # the host keeps them open
    connector.screenshotRequested.emit()
    connector.screenshotRequested.emit()
    settle(qtbot, overlays, 4)
    assert overlays.log == ["hide", "hide", ("created", 1), ("created", 2)]
    first, last = overlays.overlay(1), overlays.overlay(2)
    assert connector._screenshot_overlay is last
    assert first.isVisible(), "an overlay no longer held is left to the host"
    press(ESCAPE)(first)
    report("first.png")(first)
    assert overlays.log[4:] == [("key", 1, ESCAPE), "show", "show", ("captured", "first.png")]


def test_blocking_capture_replaces_an_open_queued_overlay(qtbot, overlays, connector):
    connector.screenshotRequested.emit()
    settle(qtbot, overlays, 2, ms=0)
    queued = overlays.overlay(1)
    overlays.on_start = lambda overlay: play(overlay, (50, lambda o: press(ESCAPE)(queued)),
                                             (100, report("blocking.png")))
    assert connector.captureScreenshot() == "blocking.png"
    assert connector._screenshot_overlay is overlays.overlay(2)
    assert overlays.log == ["hide", ("created", 1), "hide", ("created", 2), ("key", 1, ESCAPE), "show", "show"]


@pytest.mark.parametrize("host_keeps_blocking", [False, True])
def test_queued_capture_replaces_the_overlay_of_a_waiting_blocking_one(qtbot, overlays, connector,
                                                                      host_keeps_blocking):
    kept = []

    def start(overlay):
        if overlay.number == 1:
            if host_keeps_blocking:
                kept.append(overlay)
            QTimer.singleShot(50, lambda: connector.screenshotRequested.emit())
        else:
            play(overlay, (50, lambda o: report("blocking.png")(kept[0]) if kept else None))
    overlays.on_start = start
    result = connector.captureScreenshot()
    assert result == ("blocking.png" if host_keeps_blocking else "")
    assert overlays.log == ["hide", ("created", 1), "hide", ("created", 2), "show"]
    assert connector._screenshot_overlay is overlays.overlay(2)


def test_qml_client_captures_both_ways(qtbot, overlays, connector):
    from PySide2.QtCore import QUrl
    from PySide2.QtQml import QQmlComponent, QQmlEngine

    paths = iter(["/shots/blocking.png", "/shots/queued.png"])
    overlays.on_start = lambda overlay: play(overlay, (50, report(next(paths))))
    qml = QQmlEngine()
    qml.rootContext().setContextProperty("files", connector)
    component = QQmlComponent(qml)
    component.setData(b"""
        import QtQml 2.15
        QtObject {
            property string returned: ""
            property string received: ""
            property Connections watcher: Connections {
                target: files
                function onImageCaptured(path) { received = path }
            }
            Component.onCompleted: {
                returned = files.captureScreenshot()
                files.screenshotRequested()
            }
        }
    """, QUrl())
    root = component.create()
    assert root is not None, component.errors()
    assert root.property("returned") == "/shots/blocking.png"
    qtbot.waitUntil(lambda: root.property("received") != "", timeout=5000)
    assert root.property("received") == "/shots/queued.png"


# Each scenario ends with the connector's Qt object gone while something of a
# capture still refers to it; what is left must do nothing, quietly.
SCENARIOS = {
    "request still queued": """
        connector.screenshotRequested.emit()
        gone()
        wait(600)
    """,
    "start pending": """
        connector.screenshotRequested.emit()
        wait(50)
        gone()
        wait(600)
    """,
    "queued overlay open": """
        connector.screenshotRequested.emit()
        wait(600)
        overlay = host.overlay(1)
        gone()
        press(ESCAPE)(overlay)
        report("late.png")(overlay)
    """,
    "blocking overlay open": """
        host.on_start = lambda overlay: play(overlay, (50, press(ESCAPE)))
        connector.captureScreenshot()
        overlay = host.overlay(1)
        gone()
        press(ESCAPE)(overlay)
        report("late.png")(overlay)
    """,
}


@pytest.mark.parametrize("scenario", SCENARIOS)
@pytest.mark.parametrize("how", ["deleted", "collected"])
def test_what_outlives_the_connector_does_nothing(tmp_path, scenario, how):
    steps = textwrap.indent(textwrap.dedent(SCENARIOS[scenario]).strip(), "    ")
    result = run_python(f"""
import gc, sys, shiboken2, types
from PySide2.QtCore import QEventLoop, QTimer
from PySide2.QtWidgets import QApplication
app = QApplication([])
import connectors
from fake_overlay import OverlayHost, play, press, report, ESCAPE
host = OverlayHost()
for name in ("src", "src.utils"):
    sys.modules[name] = types.ModuleType(name)
sys.modules["src.utils.screenshot"] = types.ModuleType("src.utils.screenshot")
sys.modules["src.utils.screenshot"].ScreenshotOverlay = host.cls
sys.frozen, sys.executable = True, {str(tmp_path / "host.exe")!r}
def wait(ms):
    loop = QEventLoop()
    QTimer.singleShot(ms, loop.quit)
    loop.exec_()
def main():
    connector = connectors.FileConnector()
    host.watch(connector)
    def gone():
        nonlocal connector
        if {how!r} == "deleted":
            shiboken2.delete(connector)
        else:
            connector = None
            gc.collect()
{steps}
    wait(100)
main()
print(host.log)
""", env={"PYTHONPATH": f"{BUILD}:{TESTS}"})
    assert result.returncode == 0, result.stderr
    assert "Error" not in result.stderr and "Traceback" not in result.stderr, result.stderr
    log = eval(result.stdout)
    expected = {"request still queued": [], "start pending": ["hide"],
                "queued overlay open": ["hide", ("created", 1), ("key", 1, ESCAPE)],
                "blocking overlay open": ["hide", ("created", 1), ("key", 1, ESCAPE), "show", ("key", 1, ESCAPE)]}
    assert log == expected[scenario]
