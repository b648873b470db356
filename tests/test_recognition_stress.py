"""Several OCRConnectors recognising at once: each outcome belongs to its own request, and the GUI keeps ticking."""
import json

import pytest

from support import run_python

# New connectors starting together are where a thread end was most often
# matched to the wrong worker, so the run is made of rounds of new ones.
ROUNDS = 16
CONNECTORS = 16
CHAIN = 40  # recognitions per connector, each started from the previous one's outcome
STALL_LIMIT = 0.05  # seconds between two ticks of a 10 ms GUI timer
DEADLINE = 20  # seconds the whole run may take before it is cut short (it needs about 3)

# Each outcome is recorded with the path of its connector's latest request.
# Every connector stays alive to the end, so an outcome that comes late or
# twice is recorded too.
CHILD = """
    import json, sys, time, types
    from PySide2.QtCore import QCoreApplication, Qt, QTimer

    class Engine:
        def recognize_image(self, path):
            return {{"success": True, "text": path}}

    for name in ("src", "src.ocr"):
        sys.modules[name] = types.ModuleType(name)
    sys.modules["src.ocr.engine"] = engine = types.ModuleType("src.ocr.engine")
    engine.ocr_engine = Engine()

    import connectors
    app = QCoreApplication([])

    outcomes, latest, keep = [], [], []

    def request(number):
        latest[number] = "k%d-%d" % (number, len(outcomes[number]))
        keep[number].recognizeImage(latest[number])

    def outcome(number, kind, text):
        outcomes[number].append([kind, text, latest[number]])
        if len(outcomes[number]) < {chain}:
            request(number)
        elif len(outcomes[number]) == {chain} and all(len(o) >= {chain} for o in outcomes):
            if len(keep) < {rounds} * {connectors}:
                QTimer.singleShot(0, start_round)
            else:
                QTimer.singleShot(100, app.quit)  # room for an outcome that should never come

    def start_round():
        first = len(keep)
        for number in range(first, first + {connectors}):
            connector = connectors.OCRConnector()
            connector.ocrFinished.connect(lambda text, n=number: outcome(n, "finished", text))
            connector.ocrError.connect(lambda text, n=number: outcome(n, "error", text))
            keep.append(connector)
            outcomes.append([])
            latest.append(None)
        for number in range(first, first + {connectors}):
            request(number)

    ticks = []
    ticker = QTimer()
    ticker.setTimerType(Qt.PreciseTimer)
    ticker.timeout.connect(lambda: ticks.append(time.monotonic()))
    ticker.start(10)
    QTimer.singleShot({deadline} * 1000, app.quit)
    start_round()
    app.exec_()
    ticker.stop()
    gaps = [b - a for a, b in zip(ticks, ticks[1:])]
    print(json.dumps({{"outcomes": outcomes, "largest_gap": max(gaps, default=0)}}))
"""


@pytest.fixture(scope="module")
def stress():
    """Outcomes of every connector, and the largest gap between two ticks of the GUI timer."""
    code = CHILD.format(rounds=ROUNDS, connectors=CONNECTORS, chain=CHAIN, deadline=DEADLINE)
    result = run_python(code, timeout=DEADLINE + 20)
    assert result.returncode == 0, result.stderr[-3000:]
    return json.loads(result.stdout)


def test_every_recognition_ends_once_with_its_own_text(stress):
    wrong = {}
    for number, outcomes in enumerate(stress["outcomes"]):
        paths = ["k%d-%d" % (number, n) for n in range(CHAIN)]
        if outcomes != [["finished", path, path] for path in paths]:
            wrong[number] = {
                "outcomes": len(outcomes),
                "errors": sum(kind == "error" for kind, _, _ in outcomes),
                "not its own text": sum(kind == "finished" and text != path for kind, text, path in outcomes),
                "first wrong": next((o for o, path in zip(outcomes, paths) if o != ["finished", path, path]), None),
            }
    assert wrong == {}


def test_the_gui_thread_never_stalls(stress):
    assert stress["largest_gap"] <= STALL_LIMIT
