"""Instructions per read of isRunning, counted by callgrind, for the module and plain Python.

Each road runs in its own process under callgrind twice, with N1 and N2 reads after a warm-up; the
difference of the two totals divided by N2 - N1 leaves the cost of one read, whatever the start-up
and the exit cost. The same difference, function by function, gives the costs inside the module's
library per read.

Run by hand (under a minute, the roads in parallel; needs valgrind, a Debian package):
    QT_QPA_PLATFORM=offscreen /usr/bin/python3 bench/callgrind_is_running.py [N1 N2]
Another build: CONNECTORS_BUILD_DIR=/path/to/build (default: build/ of this checkout).
The callgrind files stay in $CALLGRIND_DIR (default /tmp/callgrind-is-running); for a closer look:
    callgrind_annotate --inclusive=yes $CALLGRIND_DIR/module-qml.12000.out
One road alone, without callgrind:  ... bench/callgrind_is_running.py --road module-qml 1000

Roads: <who>-<how>, who = module (OCRConnector), plain (the same in Python, see dispatch.py),
floor (an attrgetter getter), empty (the loop alone); how = direct (the getter called from a Python
loop: OCRConnector._get_is_running(c)) or qml (a JS loop reading o.isRunning through
QQmlEngine.evaluate).
"""
import concurrent.futures
import operator
import os
import pathlib
import re
import subprocess
import sys

WHO = ("module", "plain", "floor", "empty")
HOW = ("direct", "qml")
ROADS = [f"{who}-{how}" for how in HOW for who in WHO]
WARM_UP = 1000
LIBRARY = re.compile(r"connectors[^/\s\]]*\.(so|pyd)")


def run_road(road, count):
    """The child: sets up, warms up, then makes `count` reads of the road and ends at once."""
    from PySide2.QtGui import QGuiApplication

    import dispatch

    who, how = road.split("-")
    app = QGuiApplication([])  # noqa: F841  (the QML engine wants an application)
    dispatch.install_engine()
    targets = {
        "module": (dispatch.connectors.OCRConnector._get_is_running, dispatch.connectors.OCRConnector),
        "plain": (dispatch.PlainOCRConnector._get_is_running, dispatch.PlainOCRConnector),
        "floor": (operator.attrgetter("_is_running"), dispatch.FloorConnector),
        "empty": (None, dispatch.FloorConnector),
    }
    getter, make = targets[who]
    target = make()
    if how == "direct":
        def loop(n):
            if getter is None:
                for _ in range(n):
                    pass
            else:
                for _ in range(n):
                    getter(target)
    else:
        loops = dispatch.Loops(0)
        loops.expose("o", target)
        body = dispatch.EMPTY if who == "empty" else dispatch.READ

        def loop(n):
            loops.count = n
            loops.run("o", body)
    loop(WARM_UP)
    loop(count)
    sys.stdout.flush()
    os._exit(0)  # the same exit for every count, and no teardown to count


def callgrind(road, count, out_dir):
    out = out_dir / f"{road}.{count}.out"
    subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
         sys.executable, __file__, "--road", road, str(count)],
        check=True, capture_output=True,
        env=dict(os.environ, QT_QPA_PLATFORM="offscreen", PYTHONHASHSEED="0"))  # the same lookups in every run
    return out


def total(out):
    text = out.read_text()
    return int(re.search(r"^(?:totals|summary): (\d+)", text, re.M).group(1))


TREE_LINE = re.compile(r"\s*([\d,]+)\s+\([^)]*\)\s+([*>])\s+(?:\?\?\?:)?(.*?)(?: \(([\d,]+)x\))? \[(.*)\]$")
SHORT_NAMES = [
    ("std::vector<pybind11::object, std::allocator<pybind11::object> >", "Arguments"),
    ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"),
    ("std::function<pybind11::object (Arguments const&)>", "Body"),
]


def short(name):
    for long, brief in SHORT_NAMES:
        name = name.replace(long, brief)
    return name


def calls_tree(out, inclusive):
    """{function of the module's library: (Ir, {callee: (Ir of the calls, calls)})}, from callgrind_annotate.

    With `inclusive` the function's Ir includes its callees, else it is its own."""
    command = ["callgrind_annotate", "--tree=calling", f"--inclusive={'yes' if inclusive else 'no'}",
               "--threshold=100", str(out)]
    tree, current = {}, None
    for line in subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines():
        match = TREE_LINE.match(line)
        if not match:
            current = None
            continue
        ir, mark, name, calls, where = match.groups()
        ir, name = int(ir.replace(",", "")), short(name)
        if mark == "*":
            current = name if LIBRARY.search(where) else None
            if current is not None:
                tree[current] = (ir, {})
        elif current is not None:
            tree[current][1][name] = (ir, int((calls or "0").replace(",", "")))
    return tree


def cost_centres(small, large, span, limit=12):
    """Lines of the costs per read inside the module's library: the difference of two runs."""
    per_read = lambda after, before: (after - before) / span  # noqa: E731
    inclusive = [calls_tree(out, True) for out in (small, large)]
    own = [calls_tree(out, False) for out in (small, large)]
    rows = []
    for name, (ir, callees) in inclusive[1].items():
        total_ir = per_read(ir, inclusive[0].get(name, (0, {}))[0])
        if total_ir < 0.5:
            continue
        self_ir = per_read(own[1][name][0], own[0].get(name, (0, {}))[0])
        lines = [f"{total_ir:8.0f} incl {self_ir:6.0f} self  {name}"]
        before = inclusive[0].get(name, (0, {}))[1]
        for callee, (call_ir, calls) in sorted(callees.items(), key=lambda item: -item[1][0]):
            call_ir = per_read(call_ir, before.get(callee, (0, 0))[0])
            if call_ir >= 0.5:
                count = per_read(calls, before.get(callee, (0, 0))[1])
                lines.append(f"{call_ir:22.0f} {count:5.2f}x  > {callee}")
        rows.append((total_ir, lines))
    return [line for _, lines in sorted(rows, key=lambda row: -row[0])[:limit] for line in lines]


def main(argv):
    counts = [int(argv[0]), int(argv[1])] if len(argv) >= 2 else [2000, 12000]
    span = counts[1] - counts[0]
    out_dir = pathlib.Path(os.environ.get("CALLGRIND_DIR", "/tmp/callgrind-is-running"))
    out_dir.mkdir(parents=True, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        jobs = {(road, count): pool.submit(callgrind, road, count, out_dir) for road in ROADS for count in counts}
        outs = {key: job.result() for key, job in jobs.items()}

    import locate
    library = next(p for p in locate.BUILD.glob("connectors*") if p.suffix in (".so", ".pyd"))
    print(f"module: {library}")
    print(f"Ir per read: (Ir with {counts[1]} reads - Ir with {counts[0]}) / {span}, after {WARM_UP} warm-up reads")
    per_read = {road: (total(outs[road, counts[1]]) - total(outs[road, counts[0]])) / span for road in ROADS}
    print(f"{'':8}" + "".join(f"{who:>10}" for who in WHO) + f"{'module/plain':>14}")
    for how in HOW:
        row = [per_read[f"{who}-{how}"] for who in WHO]
        print(f"{how:8}" + "".join(f"{ir:10.0f}" for ir in row) + f"{row[0] / row[1]:14.2f}")
    for road in ("module-qml", "module-direct"):
        print(f"\n{road}: Ir per read of the functions of the module's library, and of the calls they make")
        for line in cost_centres(outs[road, counts[0]], outs[road, counts[1]], span):
            print(line)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--road"]:
        run_road(sys.argv[2], int(sys.argv[3]))
    else:
        main(sys.argv[1:])
