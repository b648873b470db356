"""The module as its own classes reach it: loaded without being registered under its name, or loaded twice."""
import json
import os
import shutil
import textwrap

import pytest

from support import LIBRARY, Opener, run_python


def place_library(root, link_to=None):
    """Puts the library (or a link to `link_to`) in root/x/y, whose screenshot folder is root/screenshots."""
    folder = root / "x" / "y"
    folder.mkdir(parents=True)
    if link_to is None:
        shutil.copy(LIBRARY, folder / LIBRARY.name)
    else:
        (folder / LIBRARY.name).symlink_to(link_to)
    return folder / LIBRARY.name


LOADS = {
    "executed without registering": """
        import importlib.util
        spec = importlib.util.spec_from_file_location("connectors", LIBRARY)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        assert "connectors" not in sys.modules
    """,
    "dropped after import": """
        import connectors as module
        del sys.modules["connectors"]
    """,
}

# Every way FileConnector reaches the screenshot folder: the blocking capture,
# the queued one and the opener, each seeing the folder through the overlay
# or the opener's argument.
USE_EVERY_WAY = """
    import json, os, types
    from PySide2.QtCore import QEventLoop, QTimer
    from PySide2.QtWidgets import QApplication, QWidget

    class ScreenshotOverlay(QWidget):
        def __init__(self, screenshot_dir):
            super().__init__()
            self.screenshot_dir = screenshot_dir

        def keyPressEvent(self, event):
            pass

        def start_capture(self, callback):
            shot = os.path.join(self.screenshot_dir, "shot.png")
            QTimer.singleShot(0, lambda: callback(None, shot))

    for name in ("src", "src.utils"):
        sys.modules[name] = types.ModuleType(name)
    sys.modules["src.utils.screenshot"] = overlays = types.ModuleType("src.utils.screenshot")
    overlays.ScreenshotOverlay = ScreenshotOverlay
    app = QApplication([])

    connector = module.FileConnector()
    try:
        seen = {"folder": connector._get_screenshot_dir()}
    except Exception as error:
        seen = {"folder": repr(error)}
    seen["capture"] = connector.captureScreenshot()
    loop = QEventLoop()
    connector.imageCaptured.connect(lambda path: seen.update(queued=path))
    connector.showWindowRequested.connect(loop.quit)  # the queued capture's end, whichever it is
    connector.screenshotRequested.emit()
    QTimer.singleShot(5000, loop.quit)
    loop.exec_()
    connector.openScreenshotDir()
    print(json.dumps(seen))
"""


@pytest.mark.parametrize("load", LOADS.values(), ids=LOADS.keys())
def test_unregistered_module_serves_its_file_connector(tmp_path, load):
    library = place_library(tmp_path / "a")
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    opener = Opener(bin_folder)
    code = f"import sys\nLIBRARY = {str(library)!r}\n" + textwrap.dedent(load) + textwrap.dedent(USE_EVERY_WAY)
    result = run_python(code, timeout=30, env={"PYTHONPATH": str(library.parent),
                                               "PATH": str(bin_folder) + os.pathsep + os.environ["PATH"]})
    assert result.returncode == 0, result.stderr
    *printed, seen = result.stdout.splitlines()
    folder = str(tmp_path / "a" / "screenshots")
    shot = os.path.join(folder, "shot.png")
    assert {"printed": printed, **json.loads(seen)} == {"printed": [], "folder": folder, "capture": shot,
                                                        "queued": shot}
    assert [record["argv"] for record in opener.wait_for(1)] == [[folder]]


@pytest.mark.parametrize("second", ["copy", "link"])
def test_each_of_two_loaded_libraries_keeps_its_own_folder(tmp_path, second):
    first = place_library(tmp_path / "a")
    place_library(tmp_path / "b", link_to=first if second == "link" else None)
    result = run_python(f"""
        import importlib, json, sys
        sys.path.insert(0, {str(first.parent)!r})
        import connectors as first
        del sys.modules["connectors"]
        sys.path[0] = {str(tmp_path / "b" / "x" / "y")!r}
        importlib.invalidate_caches()
        import connectors as second
        assert first is not second
        print(json.dumps([[m.__file__, m.FileConnector()._get_screenshot_dir()] for m in (first, second)]))
    """, env={"PYTHONPATH": ""})
    assert result.returncode == 0, result.stderr
    seen = [[os.path.dirname(file), folder] for file, folder in json.loads(result.stdout)]
    assert seen == [[str(tmp_path / r / "x" / "y"), str(tmp_path / r / "screenshots")] for r in "ab"]
