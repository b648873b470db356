"""FileConnector: construction, its request connection and the screenshot folder."""
import shutil
import sys
import threading

import pytest
from PySide2.QtCore import QObject

import connectors
from fake_overlay import connector, overlays, screenshot_dir, watchdog  # noqa: F401
from support import LIBRARY, run_python


def test_construction_and_root_window():
    parent = QObject()
    child = connectors.FileConnector(parent)
    assert child.parent() is parent
    assert (child._root_window, child._screenshot_overlay) == (None, None)
    first, second = object(), object()
    child.set_root_window(first)
    child.set_root_window(second)
    assert child._root_window is second
    child.set_root_window(None)
    assert child._root_window is None


def test_each_request_runs_later_on_the_gui_thread_whoever_emits(qtbot, overlays, connector):
    threads = []
    connector.hideWindowRequested.connect(lambda: threads.append(threading.get_ident()))
    emitter = threading.Thread(target=lambda: [connector.screenshotRequested.emit() for _ in range(2)])
    emitter.start()
    emitter.join(5)
    connector.screenshotRequested.emit()
    assert threads == []
    qtbot.waitUntil(lambda: len(threads) == 3, timeout=5000)
    assert set(threads) == {threading.get_ident()}
    qtbot.waitUntil(lambda: len(overlays.created) == 3, timeout=5000)


@pytest.fixture
def folders(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for folder in ("a/b/c", "a/c", "c", "app", "bin"):
        (tmp_path / folder).mkdir(parents=True, exist_ok=True)
    return tmp_path


@pytest.mark.parametrize("frozen", [True, "yes", 1])
@pytest.mark.parametrize("executable, expected", [
    ("{tmp}/app/host.exe", "{tmp}/app/screenshots"),
    ("bin/host.exe", "bin/screenshots"),  # the path's own form, not made absolute
])
def test_packaged_host_uses_the_executables_folder(monkeypatch, folders, frozen, executable, expected):
    monkeypatch.setattr(sys, "frozen", frozen, raising=False)
    monkeypatch.setattr(sys, "executable", executable.format(tmp=folders))
    expected = expected.format(tmp=folders)
    assert connectors.FileConnector()._get_screenshot_dir() == expected
    assert (folders / expected).is_dir()


@pytest.mark.parametrize("recorded_file, expected", [
    ("{tmp}/a/b/c/lib.so", "{tmp}/a/screenshots"),
    ("a/b/c/lib.so", "a/screenshots"),
    ("a/b/../c/lib.so", "a/b/screenshots"),  # on the text alone, nothing resolved
    ("c/lib.so", "screenshots"),  # the top's parent is the top
])
def test_unpackaged_host_goes_three_parents_up_from_the_recorded_file(monkeypatch, folders, recorded_file,
                                                                     expected):
    monkeypatch.delattr(sys, "frozen", raising=False)
    monkeypatch.setattr(connectors, "__file__", recorded_file.format(tmp=folders))
    expected = expected.format(tmp=folders)
    assert connectors.FileConnector()._get_screenshot_dir() == expected
    assert (folders / expected).is_dir()


def test_library_copied_elsewhere_finds_the_folder_two_levels_above_its_own(tmp_path):
    library_folder = tmp_path / "a" / "b" / "c"
    library_folder.mkdir(parents=True)
    shutil.copy(LIBRARY, library_folder / LIBRARY.name)
    result = run_python("""
        import sys
        import connectors
        for frozen in ("missing", False, "", 0):
            if frozen != "missing":
                sys.frozen = frozen
            print(connectors.FileConnector()._get_screenshot_dir())
    """, env={"PYTHONPATH": str(library_folder)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [str(tmp_path / "a" / "screenshots")] * 4
    assert sorted(p.name for p in (tmp_path / "a").iterdir()) == ["b", "screenshots"]
    assert [p.name for p in (tmp_path / "a" / "b").iterdir()] == ["c"]


def test_folder_is_created_once_and_kept_as_it_is(connector, screenshot_dir, tmp_path):
    assert connector._get_screenshot_dir() == screenshot_dir
    note = tmp_path / "app" / "screenshots" / "shot.png"
    note.write_text("image")
    assert connector._get_screenshot_dir() == screenshot_dir
    assert [p.name for p in note.parent.iterdir()] == ["shot.png"] and note.read_text() == "image"
    note.unlink()
    note.parent.rmdir()
    assert connector._get_screenshot_dir() == screenshot_dir and note.parent.is_dir()


class Undecidable:
    def __bool__(self):
        raise ValueError("neither")


def file_in_place(tmp_path, monkeypatch):
    (tmp_path / "app" / "screenshots").write_text("keep me")
    return FileExistsError


def base_missing(tmp_path, monkeypatch):
    monkeypatch.setattr(sys, "executable", str(tmp_path / "gone" / "host.exe"))
    return FileNotFoundError


def frozen_undecidable(tmp_path, monkeypatch):
    monkeypatch.setattr(sys, "frozen", Undecidable())
    return ValueError


@pytest.mark.parametrize("prepare", [file_in_place, base_missing, frozen_undecidable])
def test_failure_reaches_the_caller_and_changes_nothing(connector, screenshot_dir, tmp_path, monkeypatch, prepare):
    expected = prepare(tmp_path, monkeypatch)
    before = sorted((str(p), p.is_dir() and "dir" or p.read_text()) for p in tmp_path.rglob("*"))
    with pytest.raises(expected):
        connector._get_screenshot_dir()
    assert sorted((str(p), p.is_dir() and "dir" or p.read_text()) for p in tmp_path.rglob("*")) == before
