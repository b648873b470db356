// The module's entry: two-phase initialisation with one execution step, whose
// body binds the module's names and defines its classes.
#include "classes.h"
#include "host.h"

#ifdef _WIN32
#include "win32.h"
#else
#include <dlfcn.h>
#endif

#include <string>

namespace connectors {
namespace {

const char module_doc[] = "\nQML 连接器模块 - 提供 Python 后端与 QML 前端的桥接\n";

// The shared library file that holds this code, as the host loaded it.
py::str library_file() {
    // Only the address matters: it lies inside this library, so the loader can be asked which file
    // it belongs to.
    static const char anchor = 0;
#ifdef _WIN32
    HMODULE library = nullptr;
    // The handle is taken without raising the library's reference count, so it needs no release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&anchor), &library);
    // Room for the longest path Windows allows, 32767 characters and a terminator. The returned
    // length leaves out the terminator.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(library, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
        PyErr_SetFromWindowsErr(0);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(PyUnicode_FromWideChar(path.data(), static_cast<Py_ssize_t>(length)));
#else
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) {
        PyErr_SetString(PyExc_ImportError, "cannot locate the connectors library file");
        throw py::error_already_set();
    }
    // Decodes with the file system encoding, so bytes that do not fit it survive a round trip back
    // to the system.
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefault(info.dli_fname));
#endif
}

void run_body(py::module_ module) {
    module.attr("__doc__") = py::str(module_doc);
    // get_screenshot_dir reads __file__, sys and Path from this namespace at each call, so these
    // attribute names must stay in step with it.
    module.attr("__file__") = library_file();
    module.attr("os") = py::module_::import("os");
    module.attr("sys") = py::module_::import("sys");
    module.attr("Path") = import_from("pathlib", "Path");

    QtCore qt;
    const std::pair<const char *, py::object *> qt_names[] = {
        {"QObject", &qt.QObject}, {"Signal", &qt.Signal},   {"Slot", &qt.Slot},
        {"Property", &qt.Property}, {"QThread", &qt.QThread},
    };
    // Each Qt name goes to two places: the QtCore struct that the class builders take, and the
    // module's own namespace.
    for (const auto &[name, slot] : qt_names) {
        *slot = import_from("PySide2.QtCore", name);
        module.attr(name) = *slot;
    }

    // The import system has set __name__ before this step runs. The classes carry it as their
    // module name, and FileConnector also uses it as the key into sys.modules.
    const std::string name = py::str(module.attr("__name__"));
    // Built first because the OCR connector's builder takes the worker class as an argument.
    py::object worker = make_ocr_worker_class(qt, name);
    module.attr("OCRWorker") = worker;
    module.attr("OCRConnector") = make_ocr_connector_class(qt, name, worker);
    module.attr("FileConnector") = make_file_connector_class(qt, name);
    module.attr("UtilsConnector") = make_utils_connector_class(qt, name);
}

// Follows the slot's contract: 0 for success, -1 with a Python error set. Python errors pass
// unchanged, other C++ exceptions become ImportError.
int exec_module(PyObject *module) {
    try {
        run_body(py::reinterpret_borrow<py::module_>(module));
        return 0;
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_ImportError, error.what());
    }
    return -1;
}

// The zero entry ends the table.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    {0, nullptr},
};

// The module object is created by the interpreter under its import
// specification's name, so a package member gets its full dotted name.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "connectors", nullptr, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace connectors

// Returns the definition and not a finished module: the interpreter creates the module from it and
// then runs exec_module. The exported name has to be PyInit_ followed by the module's name.
extern "C" PYBIND11_EXPORT PyObject *PyInit_connectors() {
    return PyModuleDef_Init(&connectors::module_definition);
}
