"""openScreenshotDir: the folder made first, then handed to the desktop's opener, detached, as one argument;
a failure the opener ends with is reported later, from the event loop."""
import os
import signal
import time
import weakref

import pytest
import shiboken2

import connectors
from support import OPENER, Opener

PREFIX = "打开截图目录失败: "


def holds_error_file(record):
    """Whether this process still has the opener's standard error file open, that is, still watches it."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            found = os.stat("/proc/self/fd/" + fd)
        except OSError:
            continue
        if [found.st_dev, found.st_ino] == record["stderr"]["file"]:
            return True
    return False


@pytest.fixture
def opener(tmp_path, monkeypatch):
    folder = tmp_path / "bin"
    folder.mkdir()
    monkeypatch.setenv("PATH", str(folder) + os.pathsep + os.environ["PATH"])
    return Opener(folder, monkeypatch)


@pytest.fixture
def library_at(monkeypatch):
    """Lets the module's file lie at `path`, which puts the screenshot folder two levels above its folder."""
    return lambda path: monkeypatch.setattr(connectors, "__file__", str(path))


@pytest.fixture
def connector():
    return connectors.FileConnector()


@pytest.fixture
def app_folder(tmp_path, library_at):
    library_at(tmp_path / "app" / "src" / "bridge" / "connectors.so")
    (tmp_path / "app").mkdir()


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
    # Detached: its own session, no inherited descriptors, standard input and output on the null device.
    assert record["sid"] != os.getsid(0)
    assert {fd: record["fds"][fd] for fd in ("0", "1")} == {"0": os.devnull, "1": os.devnull}
    # Standard error: an unlinked file, which never fills up or breaks once nobody reads it, as a pipe would.
    assert record["stderr"]["regular"] and record["stderr"]["links"] == 0
    assert len(record["fds"]) <= 5  # 0-2, the log and the listing itself


def test_each_call_opens_again(tmp_path, opener, app_folder, connector):
    connector.openScreenshotDir()
    connector.openScreenshotDir()
    assert [r["argv"] for r in opener.wait_for(2)] == [[str(tmp_path / "app" / "screenshots")]] * 2


@pytest.mark.parametrize("status, said, line", [
    (3, b"xdg-open: unexpected option '-x'\nxdg-open: no method available for opening '/s'\n\n  \n",
     "xdg-open: no method available for opening '/s'"),
    (2, b"\xff\xfe \xe6\x89\x93\xe4\xb8\x8d\xe5\xbc\x80", "\ufffd\ufffd 打不开"),  # no newline, undecodable bytes
    (1, b"", OPENER + " exited with status 1"),
    (4, b" \t\r\n\n", OPENER + " exited with status 4"),
    (-signal.SIGKILL, b"", OPENER + " was ended by signal 9"),
    (0, b"xdg-open: a mere warning\n", None),
], ids=["last line", "undecodable", "silent", "blank lines only", "killed", "success with a warning"])
def test_how_the_opener_ended_is_reported_later(opener, app_folder, connector, capsys, qtbot, status, said, line):
    opener.will(status=status, say=said)
    connector.openScreenshotDir()
    assert capsys.readouterr().out == ""  # the slot waited for nothing
    [record] = opener.wait_for(1)
    qtbot.waitUntil(lambda: not holds_error_file(record), timeout=5000)  # the watch saw the end
    assert capsys.readouterr().out == ("" if line is None else PREFIX + line + "\n")


def test_an_opener_still_running_after_a_few_seconds_is_left_alone(opener, app_folder, connector, capsys, qtbot):
    opener.will(status=5, say=b"too late to matter\n", hold=30)
    started = time.monotonic()
    connector.openScreenshotDir()
    assert time.monotonic() - started < 5
    [record] = opener.wait_for(1)
    try:
        qtbot.waitUntil(lambda: not holds_error_file(record), timeout=8000)
        assert time.monotonic() - started > 2  # watched for a while first
        os.kill(record["pid"], 0)  # still running
        assert not os.path.exists(opener.log + ".done")
        assert capsys.readouterr().out == ""
    finally:
        os.kill(record["pid"], signal.SIGTERM)


@pytest.mark.parametrize("release", ["last reference dropped", "Qt object deleted"])
def test_the_watch_neither_keeps_nor_touches_a_gone_connector(opener, app_folder, capsys, qtbot, release):
    opener.will(status=3, say=b"no method available\n", hold=0.3)
    connector = connectors.FileConnector()
    connector.openScreenshotDir()
    [record] = opener.wait_for(1)
    if release == "Qt object deleted":
        shiboken2.delete(connector)
    else:
        gone = weakref.ref(connector)
        del connector
        assert gone() is None
    qtbot.waitUntil(lambda: not holds_error_file(record), timeout=5000)  # the watch went with it
    qtbot.waitUntil(lambda: os.path.exists(opener.log + ".done"), timeout=5000)
    qtbot.wait(300)
    assert capsys.readouterr().out == ""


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
