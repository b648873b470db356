"""OCRConnector: one recognition at a time, its signals, initialize and its failure line."""
import builtins
import gc
import threading

import pytest
from PySide2.QtCore import QObject

import connectors
from support import run_python


class Spy:
    """Records the connector's signals together with what isRunning read at each."""

    def __init__(self, connector):
        self.events = []
        connector.ocrStarted.connect(lambda: self.events.append(("started", connector.isRunning)))
        connector.ocrFinished.connect(lambda text: self.events.append(("finished", text, connector.isRunning)))
        connector.ocrError.connect(lambda text: self.events.append(("error", text, connector.isRunning)))

    def outcomes(self):
        return [e for e in self.events if e[0] != "started"]


@pytest.fixture
def connector():
    return connectors.OCRConnector()


@pytest.fixture
def gate(engine):
    """Holds every recognition inside the engine until released."""
    event = threading.Event()
    respond = engine.respond
    engine.respond = lambda path: (event.wait(10), respond(path))[1]
    yield event
    event.set()


def wait_outcomes(qtbot, spy, count=1):
    qtbot.waitUntil(lambda: len(spy.outcomes()) >= count, timeout=5000)


def test_construction(connector):
    parent = QObject()
    child = connectors.OCRConnector(parent)
    assert child.parent() is parent and connector.parent() is None
    assert connector._is_running is False and connector._worker is None and connector.isRunning is False


@pytest.mark.parametrize("respond, outcome", [
    (lambda path: {"success": True, "text": "你好"}, ("finished", "你好", False)),
    (lambda path: {"success": False}, ("error", "识别失败", False)),
])
def test_one_recognition_reads_running_from_started_to_the_outcome(qtbot, engine, connector, respond, outcome):
    engine.respond = respond
    spy = Spy(connector)
    connector.recognizeImage("shot.png")
    assert connector.isRunning
    wait_outcomes(qtbot, spy)
    qtbot.wait(20)
    assert spy.events == [("started", True), outcome]


@pytest.mark.parametrize("path, handed_over", [
    ("C:/shots/a.png?t=123", "C:/shots/a.png"),
    ("a.png?x?y", "a.png"),
    ("?only", ""),
    ("file:///home/me/my shot.png", "file:///home/me/my shot.png"),
    ("", ""),
])
def test_path_is_cut_at_its_first_question_mark(qtbot, engine, connector, path, handed_over):
    spy = Spy(connector)
    connector.recognizeImage(path)
    wait_outcomes(qtbot, spy)
    assert [call[0] for call in engine.calls] == [(handed_over,)]
    assert connector._worker.image_path == handed_over


def test_a_request_while_running_is_dropped(qtbot, engine, gate, connector, capsys):
    spy = Spy(connector)
    connector.recognizeImage("first.png")
    worker = connector._worker
    connector.recognizeImage("second.png")
    assert connector._worker is worker and spy.events == [("started", True)]
    gate.set()
    wait_outcomes(qtbot, spy)
    qtbot.wait(20)
    assert spy.outcomes() == [("finished", "text of first.png", False)]
    assert [call[0] for call in engine.calls] == [("first.png",)] and capsys.readouterr().out == ""


def test_request_from_a_started_receiver_is_refused(qtbot, engine, connector):
    connector.ocrStarted.connect(lambda: connector.recognizeImage("nested.png"))
    spy = Spy(connector)
    connector.recognizeImage("outer.png")
    wait_outcomes(qtbot, spy)
    qtbot.wait(20)
    assert [call[0] for call in engine.calls] == [("outer.png",)] and len(spy.outcomes()) == 1


def test_requests_chained_from_the_outcome_are_accepted(qtbot, engine, connector):
    paths = iter(["b.png", "c.png"])
    workers = []

    def next_request(*_):
        workers.append(connector._worker)
        path = next(paths, None)
        if path:
            connector.recognizeImage(path)
            assert connector.isRunning

    spy = Spy(connector)
    connector.ocrFinished.connect(next_request)
    connector.recognizeImage("a.png")
    wait_outcomes(qtbot, spy, 3)
    qtbot.wait(20)
    assert spy.events == [("started", True), ("finished", "text of a.png", False),
                          ("started", True), ("finished", "text of b.png", False),
                          ("started", True), ("finished", "text of c.png", False)]
    assert len(set(map(id, workers))) == 3
    assert all(w.isFinished() for w in workers)


def test_non_text_path_fails_before_anything_changes(engine, connector):
    spy = Spy(connector)
    with pytest.raises(TypeError):
        connector.recognizeImage(42)
    assert spy.events == [] and connector.isRunning is False and connector._worker is None


def test_worker_that_cannot_be_made_ends_the_recognition(qtbot, engine, connector, monkeypatch):
    def refuse(self, path):
        raise RuntimeError("no worker today")

    monkeypatch.setattr(connectors.OCRWorker, "__init__", refuse)
    spy = Spy(connector)
    with pytest.raises(RuntimeError, match="no worker today"):
        connector.recognizeImage("a.png")
    assert spy.events == [("started", True), ("error", "no worker today", False)]
    assert connector.isRunning is False


def test_thread_that_ends_without_an_outcome_ends_the_recognition(qtbot, engine, connector, monkeypatch):
    monkeypatch.setattr("sys.excepthook", lambda *exc: None)

    def interrupt(path):
        raise KeyboardInterrupt

    engine.respond = interrupt
    spy = Spy(connector)
    connector.recognizeImage("a.png")
    wait_outcomes(qtbot, spy)
    qtbot.wait(50)
    assert spy.events == [("started", True), ("error", "识别失败", False)]
    engine.respond = lambda path: {"success": True, "text": "again"}
    connector.recognizeImage("b.png")
    wait_outcomes(qtbot, spy, 2)
    assert spy.outcomes()[-1] == ("finished", "again", False)


def test_outcome_handlers_stay_out_of_the_meta_object(qtbot, engine, connector):
    spy = Spy(connector)
    connector.recognizeImage("a.png")
    wait_outcomes(qtbot, spy)
    meta = connector.metaObject()
    names = {bytes(meta.method(i).name()).decode() for i in range(meta.methodCount())}
    assert not names & {"_on_finished", "_on_error", "_get_is_running"}


class PrintRecorder:
    def __init__(self, monkeypatch):
        self.calls = []
        monkeypatch.setattr(builtins, "print", lambda *args, **kwargs: self.calls.append((args, kwargs)))


def test_initialize_calls_the_engine_each_time_without_touching_the_state(qtbot, engine, gate, connector):
    connector.recognizeImage("a.png")
    connector.initialize()
    connector.initialize()
    assert engine.initialize_calls == [((), {"lang": "ch", "use_gpu": False})] * 2
    assert connector.isRunning


def only_lang(lang):
    pass


@pytest.mark.parametrize("setup, line", [
    (lambda host_module, engine: host_module("src.ocr.engine"),
     "OCR 引擎初始化失败: cannot import name 'ocr_engine' from 'src.ocr.engine'"),
    (lambda host_module, engine: setattr(engine, "initialize", lambda **kw: (_ for _ in ()).throw(ValueError(""))),
     "OCR 引擎初始化失败: "),
    (lambda host_module, engine: setattr(engine, "initialize", only_lang),
     "OCR 引擎初始化失败: only_lang() got an unexpected keyword argument 'use_gpu'"),
])
def test_initialize_failure_line(qtbot, host_module, engine, connector, monkeypatch, setup, line):
    setup(host_module, engine)
    printed = PrintRecorder(monkeypatch)
    spy = Spy(connector)
    assert connector.initialize() is None
    assert printed.calls == [((line,), {})] and spy.events == []
    monkeypatch.undo()


def test_initialize_failure_line_for_an_engine_that_cannot_load(monkeypatch, connector, capsys):
    monkeypatch.setitem(__import__("sys").modules, "src.ocr.engine", None)
    connector.initialize()
    out = capsys.readouterr().out
    assert out.startswith("OCR 引擎初始化失败: ") and out.endswith("\n") and out.count("\n") == 1


def test_initialize_lets_non_ordinary_errors_through(engine, connector, capsys):
    def interrupt(**kwargs):
        raise KeyboardInterrupt

    engine.initialize = interrupt
    with pytest.raises(KeyboardInterrupt):
        connector.initialize()
    assert capsys.readouterr().out == ""


def test_many_recognitions_leave_no_workers_or_threads(qtbot, engine, connector):
    def threads():
        return next(line for line in open("/proc/self/status") if line.startswith("Threads:"))

    before = threads()
    earlier = {id(o) for o in gc.get_objects() if isinstance(o, connectors.OCRWorker)}
    remaining = [2000]

    def again(*_):
        remaining[0] -= 1
        if remaining[0]:
            connector.recognizeImage("a.png")

    connector.ocrFinished.connect(again)
    connector.recognizeImage("a.png")
    qtbot.waitUntil(lambda: remaining[0] == 0, timeout=60000)
    connector._worker.wait()
    qtbot.wait(50)
    gc.collect()
    alive = [o for o in gc.get_objects() if isinstance(o, connectors.OCRWorker) and id(o) not in earlier]
    assert alive == [connector._worker] and threads() == before


CHILD = """
    import sys, time, types
    from PySide2.QtCore import QCoreApplication, QObject, QTimer
    engine = types.ModuleType("src.ocr.engine")
    class Engine:
        def recognize_image(self, path):
            time.sleep(0.5)
            return {"success": True, "text": "late"}
    engine.ocr_engine = Engine()
    for name in ("src", "src.ocr"):
        sys.modules[name] = types.ModuleType(name)
    sys.modules["src.ocr.engine"] = engine
    import connectors
    app = QCoreApplication([])
"""


@pytest.mark.parametrize("scenario", [
    # the last reference to the connector goes while its worker runs
    """
    c = connectors.OCRConnector()
    c.ocrFinished.connect(lambda t: print("reached", t))
    c.recognizeImage("a.png")
    del c
    QTimer.singleShot(1000, app.quit)
    app.exec_()
    """,
    # its Qt parent deletes it while its worker runs
    """
    parent = QObject()
    c = connectors.OCRConnector(parent)
    c.recognizeImage("a.png")
    QTimer.singleShot(50, parent.deleteLater)
    QTimer.singleShot(1000, app.quit)
    app.exec_()
    """,
    # the host quits while a recognition runs
    """
    c = connectors.OCRConnector()
    c.recognizeImage("a.png")
    QTimer.singleShot(50, app.quit)
    app.exec_()
    """,
    # the host quits without ever running its event loop
    """
    c = connectors.OCRConnector()
    c.recognizeImage("a.png")
    """,
], ids=["connector released", "connector deleted by its parent", "host quits", "host quits without a loop"])
def test_running_worker_outlives_its_connector_and_the_host_exit(scenario):
    import textwrap
    result = run_python(textwrap.dedent(CHILD) + textwrap.dedent(scenario) + "\nprint('exited')\n")
    assert result.returncode == 0, result.stderr
    assert "QThread" not in result.stderr and "Error" not in result.stderr
    assert result.stdout == "exited\n"
