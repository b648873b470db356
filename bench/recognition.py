"""Round trip of chained recognitions through OCRConnector, against a pure-Python floor.

Run by hand:  QT_QPA_PLATFORM=offscreen /usr/bin/python3 bench/recognition.py [N]
Another build: CONNECTORS_BUILD_DIR=/path/to/build (default: build/ of this checkout).
"""
import resource
import statistics
import sys
import time

import locate  # puts the built module on the path
from PySide2.QtCore import QCoreApplication, QThread, Signal  # noqa: E402

import connectors  # noqa: E402


class InstantEngine:
    def recognize_image(self, path):
        return {"success": True, "text": "text"}


def install_engine():
    locate.install_engine(InstantEngine())


class FloorThread(QThread):
    """The least a thread per request costs: start, emit one text, end."""
    done = Signal(str)

    def __init__(self, path):
        super().__init__()
        self.path = path

    def run(self):
        self.done.emit("text")


class FloorConnector:
    def __init__(self, on_done):
        self.worker = None
        self.on_done = on_done

    def recognizeImage(self, path):
        if self.worker is not None:
            self.worker.wait()
        self.worker = FloorThread(path)
        self.worker.done.connect(lambda text: self.on_done(text))
        self.worker.setObjectName("FloorThread")
        self.worker.start()


def threads():
    return int(next(line for line in open("/proc/self/status") if line.startswith("Threads:")).split()[1])


def rss_kib():
    return int(next(line for line in open("/proc/self/status") if line.startswith("VmRSS:")).split()[1])


def chain(app, make, count):
    """Runs `count` recognitions, each started from the previous one's outcome."""
    times = []
    started = [0.0]

    def on_done(_text):
        times.append(time.perf_counter() - started[0])
        if len(times) < count:
            started[0] = time.perf_counter()
            connector.recognizeImage("image.png")
        else:
            app.quit()

    connector = make(on_done)
    started[0] = time.perf_counter()
    connector.recognizeImage("image.png")
    app.exec_()
    return times, connector


def module_connector(on_done):
    connector = connectors.OCRConnector()
    connector.ocrFinished.connect(on_done)
    return connector


def report(name, times):
    micro = sorted(t * 1e6 for t in times)
    median, p99 = statistics.median(micro), micro[int(len(micro) * 0.99) - 1]
    print(f"{name:>10}: median {median:8.1f} µs   p99 {p99:8.1f} µs")
    return median


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    rounds = 5  # alternated, so that drift of the machine falls on both alike
    install_engine()
    app = QCoreApplication([])
    for make in (module_connector, FloorConnector):  # warm-up: imports, first wrappers
        _, warm = chain(app, make, 200)
        (warm.worker if make is FloorConnector else warm._worker).wait()

    threads_before, rss_before = threads(), rss_kib()
    times, floor_times = [], []
    for _ in range(rounds):
        ours, connector = chain(app, module_connector, count // rounds)
        connector._worker.wait()
        times += ours
        base, floor = chain(app, FloorConnector, count // rounds)
        floor.worker.wait()
        floor_times += base
    app.processEvents()
    threads_after, rss_after = threads(), rss_kib()

    print(f"module: {connectors.__file__}")
    print(f"{len(times)} chained recognitions each, in {rounds} alternated rounds")
    ours = report("connector", times)
    base = report("floor", floor_times)
    print(f"     ratio: {ours / base:.3f} (target <= 1.15)")
    print(f"   threads: {threads_before} before, {threads_after} after")
    print(f"       RSS: {rss_before} KiB before, {rss_after} KiB after, growth {rss_after - rss_before} KiB"
          f" (target < 2048, floor's own growth included)")
    print(f"  peak RSS: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss} KiB")


if __name__ == "__main__":
    main()
