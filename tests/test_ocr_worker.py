"""OCRWorker: one engine call on its own thread, reported by exactly one signal."""
import sys
import threading
import types

import pytest

import connectors


class Recorder:
    def __init__(self, worker):
        self.signals = []
        worker.finished.connect(lambda text: self.signals.append(("finished", text)))
        worker.error.connect(lambda text: self.signals.append(("error", text)))


def run_worker(qtbot, path="image.png", expect_signal=True):
    worker = connectors.OCRWorker(path)
    recorder = Recorder(worker)
    worker.start()
    assert worker.wait(5000)
    if expect_signal:
        qtbot.waitUntil(lambda: bool(recorder.signals), timeout=5000)
    qtbot.wait(20)  # anything the thread's own end could still deliver
    return recorder.signals


class LoggingResult(dict):
    """A result mapping that records every lookup."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.lookups = []

    def get(self, *args):
        self.lookups.append(args)
        return super().get(*args)


class Falsy:
    def __bool__(self):
        return False


class BadTruth:
    def __bool__(self):
        raise ValueError("no truth")


@pytest.mark.parametrize("result, signal", [
    ({"success": True}, ("finished", "")),
    ({"success": True, "text": "abc", "error": "x"}, ("finished", "abc")),
    ({"success": True, "text": ""}, ("finished", "")),
    ({}, ("error", "识别失败")),
    ({"error": "bad"}, ("error", "bad")),
    ({"success": False, "error": ""}, ("error", "")),
    ({"success": "no", "text": "t"}, ("finished", "t")),
    ({"success": 0}, ("error", "识别失败")),
    ({"success": ""}, ("error", "识别失败")),
    ({"success": []}, ("error", "识别失败")),
    ({"success": Falsy(), "error": "own truth"}, ("error", "own truth")),
])
def test_result_lookups(qtbot, engine, result, signal):
    engine.respond = lambda path: LoggingResult(result)
    assert run_worker(qtbot) == [signal]


def test_result_is_looked_up_twice_with_the_defaults(qtbot, engine):
    results = []
    engine.respond = lambda path: results.append(LoggingResult({"success": True, "text": "t"})) or results[-1]
    run_worker(qtbot)
    engine.respond = lambda path: results.append(LoggingResult({"success": False})) or results[-1]
    run_worker(qtbot)
    assert [r.lookups for r in results] == [[("success",), ("text", "")], [("success",), ("error", "识别失败")]]


def raise_(error):
    raise error


@pytest.mark.parametrize("respond, signal", [
    (lambda path: raise_(ValueError("engine broke")), ("error", "engine broke")),
    (lambda path: raise_(RuntimeError("")), ("error", "")),
    (lambda path: None, ("error", "'NoneType' object has no attribute 'get'")),
    (lambda path: {"success": BadTruth()}, ("error", "no truth")),
    (lambda path: {"success": True, "text": 5}, ("error", "finished(str) cannot carry int")),
    (lambda path: {"success": False, "error": None}, ("error", "error(str) cannot carry NoneType")),
])
def test_errors_of_the_engine_and_its_result_become_error(qtbot, engine, capsys, respond, signal):
    engine.respond = respond
    assert run_worker(qtbot) == [signal]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("module, message", [
    (None, "src.ocr.engine"),  # cannot be loaded at all
    (types.ModuleType("src.ocr.engine"), "cannot import name 'ocr_engine'"),
])
def test_missing_engine_fails_a_run_and_a_later_run_fetches_it_anew(qtbot, engine, monkeypatch, module, message):
    monkeypatch.setitem(sys.modules, "src.ocr.engine", module)
    [(kind, text)] = run_worker(qtbot)
    assert kind == "error" and message in text
    monkeypatch.setitem(sys.modules, "src.ocr.engine", types.ModuleType("src.ocr.engine"))
    sys.modules["src.ocr.engine"].ocr_engine = engine
    assert run_worker(qtbot, "x.png") == [("finished", "text of x.png")]


def test_engine_without_recognize_image(qtbot, host_module):
    host_module("src.ocr.engine", ocr_engine=object())
    assert run_worker(qtbot) == [("error", "'object' object has no attribute 'recognize_image'")]


def test_engine_runs_off_the_gui_thread_with_one_positional_argument(qtbot, engine):
    assert run_worker(qtbot, "C:/shots/a b.png") == [("finished", "text of C:/shots/a b.png")]
    [(args, kwargs, thread)] = engine.calls
    assert args == ("C:/shots/a b.png",) and kwargs == {} and thread != threading.get_ident()


def test_finished_receiver_is_called_once(qtbot, engine):
    # The thread's own end signal must not reach a receiver of the text-carrying one.
    assert run_worker(qtbot) == [("finished", "text of image.png")]


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("cannot render")


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), Unprintable()])
def test_what_the_handler_does_not_take_ends_the_run_without_a_signal(qtbot, engine, monkeypatch, error):
    hooked = []
    monkeypatch.setattr("sys.excepthook", lambda *exc: hooked.append(exc[0]))
    engine.respond = lambda path: raise_(error)
    assert run_worker(qtbot, expect_signal=False) == []
    assert len(hooked) == 1
