"""Calls from QML into the connectors, against the same connectors written in plain Python.

Each road is a JS loop of N calls run by QQmlEngine.evaluate and timed from Python, less the same
loop with an empty body. Every figure is the best of five alternated runs after a warm-up, all in one
process. The floor is the binding's own cost on the isRunning road: a plain QObject whose Property
getter is a C function (operator.attrgetter).

Run by hand:  QT_QPA_PLATFORM=offscreen /usr/bin/python3 bench/dispatch.py [N]
Another build: CONNECTORS_BUILD_DIR=/path/to/build (default: build/ of this checkout).
"""
import contextlib
import operator
import sys
import threading
import time
import timeit

import locate  # puts the built module on the path
from PySide2.QtCore import Property, QObject, QThread, Signal, Slot
from PySide2.QtGui import QGuiApplication
from PySide2.QtQml import QQmlEngine

import connectors

RUNS = 5
WAIT_LIMIT = 10.0  # seconds for a recognition to start or end before the benchmark gives up


class BlockingEngine:
    """Stands in for the host's ocr_engine: a recognition lasts until `release` is set."""

    def __init__(self):
        self.entered = threading.Event()
        self.release = threading.Event()
        self.calls = 0

    def initialize(self, lang, use_gpu):
        pass

    def recognize_image(self, path):
        self.calls += 1
        self.entered.set()
        self.release.wait(WAIT_LIMIT)
        return {"success": True, "text": "text"}


def install_engine():
    return locate.install_engine(BlockingEngine())


class PlainWorker(QThread):
    done = Signal(str)

    def __init__(self, path):
        super().__init__()
        self.path = path

    def run(self):
        from src.ocr.engine import ocr_engine
        self.done.emit(ocr_engine.recognize_image(self.path)["text"])


class PlainOCRConnector(QObject):
    """The module's OCRConnector declarations, written in Python."""
    ocrStarted = Signal()
    ocrFinished = Signal(str)
    ocrError = Signal(str)

    def __init__(self, parent=None):
        super().__init__(parent)
        self._is_running = False
        self._worker = None

    def _get_is_running(self):
        return self._is_running

    isRunning = Property(bool, _get_is_running, notify=ocrStarted)

    @Slot()
    def initialize(self):
        try:
            from src.ocr.engine import ocr_engine
            ocr_engine.initialize(lang="ch", use_gpu=False)
        except Exception as error:
            print(f"OCR 引擎初始化失败: {error}")

    @Slot(str)
    def recognizeImage(self, image_path):
        if self._is_running:
            return
        self._is_running = True
        self.ocrStarted.emit()
        if self._worker is not None:
            self._worker.wait()
        self._worker = PlainWorker(image_path)
        self._worker.done.connect(lambda text: self._on_finished(text))  # keeps _on_finished off QML
        self._worker.setObjectName("PlainWorker")
        self._worker.start()

    def _on_finished(self, text):
        self._is_running = False
        self.ocrFinished.emit(text)


class FloorConnector(QObject):
    """The least the binding costs on the isRunning road: a getter written in C."""
    ocrStarted = Signal()

    def __init__(self):
        super().__init__()
        self._is_running = False

    isRunning = Property(bool, operator.attrgetter("_is_running"), notify=ocrStarted)


class PlainUtilsConnector(QObject):
    """The module's UtilsConnector declarations, written in Python."""

    @Slot(str)
    def copyToClipboard(self, text):
        try:
            from PySide2.QtGui import QGuiApplication  # at each call, as the module does
            QGuiApplication.clipboard().setText(text)
        except Exception as error:
            print(f"复制到剪贴板失败: {error}")


class Loops:
    """JS loops over objects that the engine's global object names."""

    def __init__(self, count):
        self.count = count
        self.qml = QQmlEngine()

    def expose(self, name, target):
        QQmlEngine.setObjectOwnership(target, QQmlEngine.CppOwnership)  # never the JS collector's
        self.qml.globalObject().setProperty(name, self.qml.newQObject(target))

    def run(self, name, body):
        """Runs `body` on `o` = the object `name`, `count` times; returns ns per call and `t`."""
        script = f"(function (o) {{ var t; for (var i = 0; i < {self.count}; i++) {{ {body} }} return t }})({name})"
        start = time.perf_counter_ns()
        result = self.qml.evaluate(script)
        elapsed = time.perf_counter_ns() - start
        if result.isError():
            raise RuntimeError(f"{script}: {result.toString()}")
        return elapsed / self.count, result.toVariant()


READ = "t = o.isRunning"
REFUSED = 'o.recognizeImage("x")'
COPY = 'o.copyToClipboard("t")'
EMPTY = "t = i"

ROADS = [  # label, body, whether a recognition runs, which implementations
    ("read isRunning (idle)", READ, False, ("module", "plain", "floor")),
    ("read isRunning (recognition runs)", READ, True, ("module", "plain", "floor")),
    ("refused recognizeImage", REFUSED, True, ("module", "plain")),
    ('copyToClipboard("t")', COPY, False, ("module", "plain")),
]


class Bench:
    def __init__(self, app, count):
        self.app = app
        self.engine = install_engine()
        self.loops = Loops(count)
        self.ocr = {"module": connectors.OCRConnector(), "plain": PlainOCRConnector(), "floor": FloorConnector()}
        self.utils = {"module": connectors.UtilsConnector(), "plain": PlainUtilsConnector()}
        for kind, target in self.ocr.items():
            self.loops.expose("ocr_" + kind, target)
        for kind, target in self.utils.items():
            self.loops.expose("utils_" + kind, target)
        self.recognitions = 0

    def measure(self, road, kind):
        label, body, running, _ = road
        name = ("utils_" if body == COPY else "ocr_") + kind
        ns, value = self.loops.run(name, body)
        if body == READ and value is not running:
            raise RuntimeError(f"{label} on {kind} read {value!r}")
        return ns

    @contextlib.contextmanager
    def running(self, kind):
        """A recognition of the `kind` connector runs; the floor's flag is set during the plain one's."""
        if kind == "floor":
            with self.running("plain"):
                self.ocr["floor"]._is_running = True
                try:
                    yield
                finally:
                    self.ocr["floor"]._is_running = False
            return
        connector = self.ocr[kind]
        connector.recognizeImage("image.png")
        self.recognitions += 1
        if not self.engine.entered.wait(WAIT_LIMIT):
            raise RuntimeError(f"the {kind} recognition did not start")
        try:
            yield
        finally:
            self.engine.release.set()
            deadline = time.monotonic() + WAIT_LIMIT
            while connector._is_running:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"the {kind} recognition did not end")
                self.app.processEvents()
                time.sleep(0.0005)
            connector._worker.wait()
            self.engine.entered.clear()
            self.engine.release.clear()

    def round(self, order):
        """One run of every road on every implementation, implementations in `order`.

        Implementations alternate road by road, so that a busy spell of the machine falls on all alike."""
        figures = {"empty": self.loops.run("ocr_module", EMPTY)[0]}
        for road in ROADS:
            if not road[2]:
                for kind in order:
                    if kind in road[3]:
                        figures[road[0], kind] = self.measure(road, kind)
        for kind in order:
            with self.running(kind):
                for road in ROADS:
                    if road[2] and kind in road[3]:
                        figures[road[0], kind] = self.measure(road, kind)
        return figures


def direct_calls():
    """ns per call of the isRunning getter called from Python, of each implementation."""
    targets = {
        "module": (connectors.OCRConnector._get_is_running, connectors.OCRConnector()),
        "plain": (PlainOCRConnector._get_is_running, PlainOCRConnector()),
        "floor": (operator.attrgetter("_is_running"), FloorConnector()),
    }
    timers = {kind: timeit.Timer("f(c)", globals={"f": f, "c": c}) for kind, (f, c) in targets.items()}
    number = 100_000
    best = {}
    for run in range(1 + RUNS):  # the first is a warm-up
        for kind, timer in timers.items():
            ns = timer.timeit(number) / number * 1e9
            if run:
                best[kind] = min(ns, best.get(kind, ns))
    return best


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
    app = QGuiApplication.instance() or QGuiApplication([])
    bench = Bench(app, count)
    kinds = ("module", "plain", "floor")
    bench.round(kinds)  # warm-up
    best = {}
    for run in range(RUNS):
        figures = bench.round(kinds[run % 3:] + kinds[:run % 3])  # each takes every place in turn
        for key, ns in figures.items():
            best[key] = min(ns, best.get(key, ns))
    if bench.engine.calls != bench.recognitions:
        raise RuntimeError(f"{bench.engine.calls} recognitions ran, {bench.recognitions} were started")
    direct = direct_calls()

    empty = best.pop("empty")
    print(f"module: {connectors.__file__}")
    print(f"{count} calls per JS loop, best of {RUNS} alternated runs after a warm-up;"
          f" the empty loop ({empty:.1f} ns per turn) is subtracted")
    print(f"{'road':<36}{'module':>9}{'plain':>9}{'floor':>9}{'module/plain':>14}  (target <= 1.0)")
    for label, _, _, kinds_of_road in ROADS:
        ns = {kind: best[label, kind] - empty for kind in kinds_of_road}
        floor = f"{ns['floor']:9.1f}" if "floor" in ns else f"{'':9}"
        print(f"{label:<36}{ns['module']:9.1f}{ns['plain']:9.1f}{floor}{ns['module'] / ns['plain']:14.2f}")
    print(f"{'_get_is_running(c) from Python':<36}{direct['module']:9.1f}{direct['plain']:9.1f}"
          f"{direct['floor']:9.1f}{direct['module'] / direct['plain']:14.2f}")
    print("ns per call; the floor of the running road reads while the plain connector's recognition runs")


if __name__ == "__main__":
    main()
