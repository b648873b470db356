// openScreenshotDir: the screenshot folder handed to the desktop's opener.
#include "file_connector.h"
#include "host.h"

#ifdef _WIN32
#include "win32.h"
#include <shellapi.h>

#include <cwchar>
#endif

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

const char *shell_error_text(INT_PTR code) {
    switch (code) {
        case 0:
        case SE_ERR_OOM: return "the system is out of memory or resources";
        case ERROR_FILE_NOT_FOUND: return "the file was not found";
        case ERROR_PATH_NOT_FOUND: return "the path was not found";
        case ERROR_BAD_FORMAT: return "the program is not a valid application";
        case SE_ERR_ACCESSDENIED: return "access was denied";
        case SE_ERR_SHARE: return "a sharing violation occurred";
        case SE_ERR_ASSOCINCOMPLETE: return "the file association is incomplete";
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY: return "the DDE transaction failed";
        case SE_ERR_NOASSOC: return "no application is associated with it";
        case SE_ERR_DLLNOTFOUND: return "a required library was not found";
        default: return "the shell could not open it";
    }
}

// The shell's default action on the folder, as a double-click on it. The GUI
// thread already has COM set up by Qt, which ShellExecuteW may need.
void open_folder(const py::str &folder) {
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
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        code, py::str("ShellExecuteW: ") + py::str(shell_error_text(code)), folder);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

#else

#ifdef __APPLE__
const char opener[] = "open";
#else
const char opener[] = "xdg-open";
#endif

// The desktop's opener, the folder its single argument, no shell. It is
// started detached and not waited for. The host's subprocess does the start:
// its child side is safe in a threaded process, a missing opener or a failed
// exec comes back as OSError, and an opener still running when its Popen is
// dropped is reaped by the next process start, so no zombies accumulate.
void open_folder(const py::str &folder) {
    py::str argument = folder;
    // An option-like name is read as a path, never as an option of the opener.
    if (is_true(folder.attr("startswith")("-"))) argument = py::str("./") + folder;
    py::object devnull = import_from("subprocess", "DEVNULL");
    py::list command;
    command.append(py::str(opener));
    command.append(argument);
    import_from("subprocess", "Popen")(command, py::arg("stdin") = devnull, py::arg("stdout") = devnull,
                                        py::arg("stderr") = devnull, py::arg("close_fds") = true,
                                        py::arg("start_new_session") = true);
}

#endif

}  // namespace

Body open_screenshot_dir() {
    return [](const Arguments &a) -> py::object {
        guarded(open_folder_prefix, [&] { open_folder(folder_text(a[0].attr("_get_screenshot_dir")())); });
        return py::none();
    };
}

}  // namespace connectors
