"""Recognition across the end of an application: the host destroys its QApplication and makes a new one.

Each scenario runs in a fresh interpreter, so an abort or a hang fails the test instead of the test run.
"""
import textwrap

import pytest

from support import run_python

HOST = """
    import faulthandler, sys, time, types
    faulthandler.dump_traceback_later(20, exit=True)
    import shiboken2
    from PySide2.QtCore import QEventLoop, QThread, QTimer
    from PySide2.QtWidgets import QApplication

    class Engine:
        calls = []

        def recognize_image(self, path):
            self.calls.append(path)
            if path.startswith("slow"):
                time.sleep(0.5)
                print("engine done", path, flush=True)
            return {"success": True, "text": "text of " + path}

    engine = types.ModuleType("src.ocr.engine")
    engine.ocr_engine = Engine()
    for name in ("src", "src.ocr"):
        sys.modules[name] = types.ModuleType(name)
    sys.modules["src.ocr.engine"] = engine
    import connectors

    def tear_down(app):
        TEARDOWN

    def outcomes(connector, path, settle_ms=0):
        # the outcomes of one recognition, and any that come within settle_ms after the first
        seen = []
        loop = QEventLoop()
        def record(kind):
            def on(text):
                seen.append((kind, text))
                QTimer.singleShot(settle_ms, loop.quit)
            return on
        on_finished, on_error = record("finished"), record("error")
        connector.ocrFinished.connect(on_finished)
        connector.ocrError.connect(on_error)
        QTimer.singleShot(5000, loop.quit)
        connector.recognizeImage(path)
        loop.exec_()
        connector.ocrFinished.disconnect(on_finished)
        connector.ocrError.disconnect(on_error)
        return seen

    app = QApplication([])
"""

TEARDOWNS = {"shutdown": "app.shutdown()", "deleted": "shiboken2.delete(app)"}


def host(teardown, scenario):
    code = textwrap.dedent(HOST).replace("TEARDOWN", TEARDOWNS[teardown]) + textwrap.dedent(scenario)
    return run_python(code + "\nprint('exited', flush=True)\n", timeout=40)


def assert_clean_exit(result):
    assert result.returncode == 0, result.stderr
    assert "QThread" not in result.stderr and "Traceback" not in result.stderr, result.stderr


AFTER_IDLE_TEARDOWN = """
    before = connectors.OCRConnector()
    # a Qt child of the main thread's own QThread object is not deleted with the application
    keeper = QThread.currentThread()
    kept = connectors.OCRConnector(keeper)
    print("before", outcomes(before, "a.png"), outcomes(kept, "k.png"), flush=True)
    tear_down(app)
    app = QApplication([])
    try:
        before.recognizeImage("stale.png")
    except RuntimeError as error:
        print("stale connector:", "already deleted" in str(error), flush=True)
    print("new", outcomes(connectors.OCRConnector(), "b.png", settle_ms=50), flush=True)
    print("kept", outcomes(kept, "k2.png", settle_ms=50), flush=True)
    print("engine calls", engine.ocr_engine.calls, flush=True)
"""


@pytest.mark.parametrize("teardown", TEARDOWNS)
def test_recognition_works_under_a_new_application(teardown):
    # A connector the teardown deleted refuses like any deleted Qt object, and its request reaches no
    # engine; a new connector, and one that outlived the application, recognise as before.
    result = host(teardown, AFTER_IDLE_TEARDOWN)
    assert_clean_exit(result)
    assert result.stdout.splitlines() == [
        "before [('finished', 'text of a.png')] [('finished', 'text of k.png')]",
        "stale connector: True",
        "new [('finished', 'text of b.png')]",
        "kept [('finished', 'text of k2.png')]",
        "engine calls ['a.png', 'k.png', 'b.png', 'k2.png']",
        "exited",
    ]


TEARDOWN_WHILE_RUNNING = """
    c = connectors.OCRConnector()
    c.recognizeImage("slow.png")
    tear_down(app)
    print("torn down", flush=True)
"""

AND_AGAIN = """
    app = QApplication([])
    print("new", outcomes(connectors.OCRConnector(), "b.png", settle_ms=700), flush=True)
"""


@pytest.mark.parametrize("teardown", TEARDOWNS)
@pytest.mark.parametrize("then", ["exit", "recognise again"])
def test_application_torn_down_while_a_recognition_runs(teardown, then):
    # The running worker is neither destroyed mid-run nor cut off: its engine call completes before
    # the process ends, and its outcome is never taken for a later recognition's.
    result = host(teardown, TEARDOWN_WHILE_RUNNING + (AND_AGAIN if then != "exit" else ""))
    assert_clean_exit(result)
    expected = ["torn down", "engine done slow.png", "exited"]
    if then != "exit":
        expected.append("new [('finished', 'text of b.png')]")
    # the teardown may wait for the worker or let it run on, so only the set of lines is fixed
    assert sorted(result.stdout.splitlines()) == sorted(expected)
