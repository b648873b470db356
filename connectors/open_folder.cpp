// openScreenshotDir: the screenshot folder handed to the desktop's opener.
#include "file_connector.h"
#include "host.h"

#ifdef _WIN32
#include "win32.h"
#include <shellapi.h>

#include <cwchar>
#else
#include <algorithm>
#include <iterator>
#endif

#include <string>

namespace connectors {
namespace {

const char open_folder_prefix[] = "打开截图目录失败: ";

py::str folder_text(const py::object &folder) {
    if (!PyUnicode_Check(folder.ptr())) {
        PyErr_Format(PyExc_TypeError, "expected a folder path text (str), got %.200s", Py_TYPE(folder.ptr())->tp_name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::str>(folder);
}

#ifdef _WIN32

struct WideText {
    wchar_t *text;
    ~WideText() { PyMem_Free(text); }
};

// ShellExecuteW's codes of 32 and below, each with the Windows error it
// stands for: OSError shows that as [WinError N] and picks its subclass from
// it (FileNotFoundError, PermissionError).
struct ShellError {
    INT_PTR code;
    DWORD error;
    const char *text;
};

const ShellError shell_errors[] = {
    {0, ERROR_OUTOFMEMORY, "the system is out of memory or resources"},
    {SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY, "the system is out of memory or resources"},
    {SE_ERR_FNF, ERROR_FILE_NOT_FOUND, "the file was not found"},
    {SE_ERR_PNF, ERROR_PATH_NOT_FOUND, "the path was not found"},
    {ERROR_BAD_FORMAT, ERROR_BAD_FORMAT, "the program is not a valid application"},
    {SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED, "access was denied"},
    {SE_ERR_SHARE, ERROR_SHARING_VIOLATION, "a sharing violation occurred"},
    {SE_ERR_ASSOCINCOMPLETE, ERROR_NO_ASSOCIATION, "the file association is incomplete"},
    {SE_ERR_DDETIMEOUT, ERROR_DDE_FAIL, "the DDE transaction timed out"},
    {SE_ERR_DDEFAIL, ERROR_DDE_FAIL, "the DDE transaction failed"},
    {SE_ERR_DDEBUSY, ERROR_DDE_FAIL, "the DDE server was busy"},
    {SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION, "no application is associated with it"},
    {SE_ERR_DLLNOTFOUND, ERROR_DLL_NOT_FOUND, "a required library was not found"},
};

ShellError shell_error(INT_PTR code) {
    for (const ShellError &known : shell_errors)
        if (known.code == code) return known;
    return {code, static_cast<DWORD>(code), "the shell could not open it"};
}

// The shell's default action on the folder, as a double-click on it. The GUI
// thread already has COM set up by Qt, which ShellExecuteW may need.
void open_folder(const py::str &folder, py::handle, py::handle) {
    Py_ssize_t length = 0;
    const WideText wide{PyUnicode_AsWideCharString(folder.ptr(), &length)};
    if (wide.text == nullptr) throw py::error_already_set();
    if (std::wcslen(wide.text) != static_cast<size_t>(length)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character in path");
        throw py::error_already_set();
    }
    HINSTANCE result = nullptr;
    {
        py::gil_scoped_release unlocked;  // the shell may take a while to launch Explorer
        result = ShellExecuteW(nullptr, nullptr, wide.text, nullptr, nullptr, SW_SHOWNORMAL);
    }
    const INT_PTR code = reinterpret_cast<INT_PTR>(result);
    if (code > 32) return;
    const ShellError failure = shell_error(code);
    // OSError(None, text, filename, winerror): the Windows form, errno derived from winerror.
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        py::none(), py::str("ShellExecuteW: ") + py::str(failure.text), folder, py::int_(failure.error));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

#else

#ifdef __APPLE__
const char opener[] = "open";
#else
const char opener[] = "xdg-open";
#endif

const char check_qualname[] = "FileConnector.openScreenshotDir.<locals>.check_opener";

// The waits between the looks at a started opener, in ms. One still running
// after all of them (3 s) has done its part, as far as anyone can tell, and
// is left to itself.
const int poll_delays_ms[] = {100, 200, 400, 800, 1500};

// How much of the end of the opener's standard error is read for its last line.
const long error_tail_bytes = 64 * 1024;

// The opener's last non-empty line on its standard error; without one, how
// it ended.
py::str opener_failure(py::handle errors, py::handle status) {
    const long size = errors.attr("seek")(0, 2).cast<long>();
    errors.attr("seek")(std::max(0L, size - error_tail_bytes));
    py::object encoding = import_from("locale", "getpreferredencoding")(false);
    py::list lines = errors.attr("read")().attr("decode")(encoding, "replace").attr("splitlines")();
    for (std::size_t i = lines.size(); i-- > 0;) {
        py::str line = lines[i].attr("strip")();
        if (is_true(line)) return line;
    }
    const long code = status.cast<long>();
    if (code < 0) return py::str("{} was ended by signal {}").format(opener, -code);
    return py::str("{} exited with status {}").format(opener, code);
}

void check_later(py::handle module, py::handle process, py::handle errors, py::handle connector, std::size_t step);

// Captured: the opener's process, the unlinked file that takes its standard
// error, a weak reference to the connector and the number of this look. One
// look at the opener, from the event loop; it never waits for it. An opener
// that ended with a failure gets the failure line.
py::object check_opener(const Call &call) {
    const py::handle process = call.captured(0), errors = call.captured(1);
    py::object connector = alive_qt_object(call.captured(2));
    const auto step = call.captured(3).cast<std::size_t>();
    if (connector.is_none()) return py::none();
    guarded(open_folder_prefix, [&] {
        py::object status = process.attr("poll")();
        if (status.is_none() && step + 1 < std::size(poll_delays_ms)) {
            check_later(call.module(), process, errors, connector, step + 1);
            return;
        }
        if (!status.is_none() && is_true(status))
            print_failure_line(open_folder_prefix, opener_failure(errors, status));
        errors.attr("close")();
    });
    return py::none();
}

// The next look comes from a timer that is a child of the connector, so it
// dies unfired with the connector (and the error file is closed as it goes).
void check_later(py::handle module, py::handle process, py::handle errors, py::handle connector, std::size_t step) {
    py::object check = make_callable(module, check_qualname, {{}, 0}, check_opener,
                                     py::make_tuple(process, errors, weak_qt_ref(connector), step));
    call_later(import_from("PySide2.QtCore", "QTimer"), poll_delays_ms[step], connector, check);
}

// The desktop's opener, the folder its single argument, no shell. It is
// started detached, and watched from the event loop for a few seconds for a
// failure to report. The host's subprocess does the start: its child side is
// safe in a threaded process, a missing opener or a failed exec comes back
// as OSError at once, and an opener still running when its Popen is dropped
// is reaped by the next process start, so no zombies accumulate.
void open_folder(const py::str &folder, py::handle connector, py::handle module) {
    py::str argument = folder;
    // An option-like name is read as a path, never as an option of the opener.
    if (is_true(folder.attr("startswith")("-"))) argument = py::str("./") + folder;
    py::object devnull = import_from("subprocess", "DEVNULL");
    py::list command;
    command.append(py::str(opener));
    command.append(argument);
    // A file can neither fill up nor break when nobody reads it any more, as a
    // pipe would for a file manager that the opener replaced.
    py::object errors = import_from("tempfile", "TemporaryFile")();
    py::object process = import_from("subprocess", "Popen")(
        command, py::arg("stdin") = devnull, py::arg("stdout") = devnull, py::arg("stderr") = errors,
        py::arg("close_fds") = true, py::arg("start_new_session") = true);
    check_later(module, process, errors, connector, 0);
}

#endif

}  // namespace

py::object open_screenshot_dir(const Call &call) {
    guarded(open_folder_prefix,
            [&] { open_folder(folder_text(call[0].attr("_get_screenshot_dir")()), call[0], call.module()); });
    return py::none();
}

}  // namespace connectors
