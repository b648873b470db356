// The module's entry: two-phase initialisation with one execution step, whose
// body binds the module's names and defines its classes.
#include "classes.h"
#include "host.h"

#include <string>

namespace connectors {
namespace {

const char module_doc[] = "\nQML 连接器模块 - 提供 Python 后端与 QML 前端的桥接\n";

// The library file the host loaded: the import machinery names it in
// __file__ before the body runs, or at least in __spec__.origin.
py::object library_file(py::handle module) {
    py::object file = py::getattr(module, "__file__", py::none());
    if (file.is_none()) {
        py::object spec = py::getattr(module, "__spec__", py::none());
        if (!spec.is_none()) file = py::getattr(spec, "origin", py::none());
    }
    if (file.is_none()) {
        PyErr_SetString(PyExc_ImportError, "cannot locate the connectors library file");
        throw py::error_already_set();
    }
    return file;
}

void run_body(py::module_ module) {
    module.attr("__doc__") = py::str(module_doc);
    module.attr("__file__") = library_file(module);
    module.attr("os") = py::module_::import("os");
    module.attr("sys") = py::module_::import("sys");
    module.attr("Path") = import_from("pathlib", "Path");

    QtCore qt;
    const std::pair<const char *, py::object *> qt_names[] = {
        {"QObject", &qt.QObject}, {"Signal", &qt.Signal},   {"Slot", &qt.Slot},
        {"Property", &qt.Property}, {"QThread", &qt.QThread},
    };
    for (const auto &[name, slot] : qt_names) {
        *slot = import_from("PySide2.QtCore", name);
        module.attr(name) = *slot;
    }

    py::object worker = make_ocr_worker_class(qt, module);
    module.attr("OCRWorker") = worker;
    module.attr("OCRConnector") = make_ocr_connector_class(qt, module, worker);
    module.attr("FileConnector") = make_file_connector_class(qt, module);
    module.attr("UtilsConnector") = make_utils_connector_class(qt, module);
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
