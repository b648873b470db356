"""openScreenshotDir: the folder made first, then handed to the desktop's opener, detached, as one argument."""
import os
import signal

import pytest

import connectors
from support import OPENER, Opener

PREFIX = "打开截图目录失败: "


@pytest.fixture
def opener(tmp_path, monkeypatch):
    folder = tmp_path / "bin"
    folder.mkdir()
    monkeypatch.setenv("PATH", str(folder) + os.pathsep + os.environ["PATH"])
    return Opener(folder)


@pytest.fixture
def library_at(monkeypatch):
    """Lets the module's file lie at `path`, which puts the screenshot folder two levels above its folder."""
    return lambda path: monkeypatch.setattr(connectors, "__file__", str(path))


@pytest.fixture
def connector():
    return connectors.FileConnector()


STRANGE = "my shots; $(touch pwned) `touch pwned` & | > out 'q' \"d\" * 中文"


@pytest.mark.parametrize("base, argument", [
    ("app", "{tmp}/app/screenshots"),
    (STRANGE, "{tmp}/" + STRANGE + "/screenshots"),
    ("-rf", "./-rf/screenshots"),  # relative, from the working folder; never read as an option
])
def test_the_folder_is_made_then_handed_over_as_one_argument(tmp_path, monkeypatch, opener, library_at, connector,
                                                             capsys, base, argument):
    monkeypatch.chdir(tmp_path)
    where = base if base.startswith("-") else tmp_path / base
    library_at(os.path.join(str(where), "src", "bridge", "connectors.so"))
    (tmp_path / base).mkdir()

    assert connector.openScreenshotDir() is None
    [record] = opener.wait_for(1)
    assert record["argv"] == [argument.format(tmp=tmp_path)]
    assert (tmp_path / base / "screenshots").is_dir()
    assert not list(tmp_path.rglob("pwned")) and not (tmp_path / "out").exists()
    assert capsys.readouterr().out == ""
    # Detached: its own session, no inherited descriptors, standard streams on the null device.
    assert record["sid"] != os.getsid(0)
    assert {fd: record["fds"][fd] for fd in ("0", "1", "2")} == {"0": os.devnull, "1": os.devnull, "2": os.devnull}
    assert len(record["fds"]) <= 5  # 0-2, the log and the listing itself


def test_each_call_opens_again(tmp_path, opener, library_at, connector):
    library_at(tmp_path / "app" / "src" / "bridge" / "connectors.so")
    (tmp_path / "app").mkdir()
    connector.openScreenshotDir()
    connector.openScreenshotDir()
    assert [r["argv"] for r in opener.wait_for(2)] == [[str(tmp_path / "app" / "screenshots")]] * 2


def test_the_slot_does_not_wait_for_the_opener(tmp_path, monkeypatch, opener, library_at, connector):
    monkeypatch.setenv("OPENER_HOLD", "30")
    library_at(tmp_path / "app" / "src" / "bridge" / "connectors.so")
    (tmp_path / "app").mkdir()
    connector.openScreenshotDir()
    [record] = opener.wait_for(1)
    try:
        assert not os.path.exists(opener.log + ".done")
        os.kill(record["pid"], 0)  # still running after the slot returned
    finally:
        os.kill(record["pid"], signal.SIGTERM)


def no_opener(tmp_path, monkeypatch, library_at):
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    library_at(tmp_path / "app" / "src" / "bridge" / "connectors.so")


def opener_that_cannot_start(tmp_path, monkeypatch, library_at):
    no_opener(tmp_path, monkeypatch, library_at)
    (tmp_path / "empty-bin" / OPENER).write_text("not a program")


def file_where_the_folder_belongs(tmp_path, monkeypatch, library_at):
    library_at(tmp_path / "app" / "src" / "bridge" / "connectors.so")
    (tmp_path / "app" / "screenshots").write_text("keep me")


def parent_missing(tmp_path, monkeypatch, library_at):
    library_at(tmp_path / "missing" / "src" / "bridge" / "connectors.so")


def folder_text_with_nul(tmp_path, monkeypatch, library_at):
    monkeypatch.setattr(connectors.FileConnector, "_get_screenshot_dir", lambda self: str(tmp_path) + "\0/app")


@pytest.mark.parametrize("setup, error, made", [
    (no_opener, "[Errno 2] No such file or directory: '%s'" % OPENER, True),
    (opener_that_cannot_start, "[Errno 13] Permission denied", True),
    (file_where_the_folder_belongs, "[Errno 17] File exists", False),
    (parent_missing, "[Errno 2] No such file or directory", False),
    (folder_text_with_nul, "embedded null byte", False),
])
def test_failures_print_the_line_and_open_nothing(tmp_path, monkeypatch, opener, library_at, connector, capsys,
                                                  setup, error, made):
    (tmp_path / "app").mkdir()
    setup(tmp_path, monkeypatch, library_at)
    assert connector.openScreenshotDir() is None
    out = capsys.readouterr().out
    assert out.startswith(PREFIX + error) and out.count("\n") == 1
    assert (tmp_path / "app" / "screenshots").is_dir() is made
    assert not (tmp_path / "missing").exists()
    if setup is file_where_the_folder_belongs:
        assert (tmp_path / "app" / "screenshots").read_text() == "keep me"
    assert opener.wait_for(1, timeout=0.5) == []


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_exit_requests_and_interruptions_pass_through(monkeypatch, opener, connector, capsys, error):
    def interrupted(self):
        raise error()
    monkeypatch.setattr(connectors.FileConnector, "_get_screenshot_dir", interrupted)
    with pytest.raises(error):
        connector.openScreenshotDir()
    assert capsys.readouterr().out == "" and opener.records() == []
