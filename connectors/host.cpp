#include "host.h"

namespace connectors {

py::object import_from(const char *module, const char *name) {
    py::object import = py::module_::import("builtins").attr("__import__");
    py::object loaded = import(module, py::none(), py::none(), py::make_tuple(name), 0);
    PyObject *value = PyObject_GetAttrString(loaded.ptr(), name);
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
    }
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

bool is_true(py::handle value) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth == 1;
}

py::str cut_at_query(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) {
        PyErr_Format(PyExc_TypeError, "expected a path text (str), got %.200s", Py_TYPE(text.ptr())->tp_name);
        throw py::error_already_set();
    }
    const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
    Py_ssize_t end = PyUnicode_FindChar(text.ptr(), '?', 0, length, 1);
    if (end == -2) throw py::error_already_set();
    if (end == -1) end = length;
    return py::reinterpret_steal<py::str>(PyUnicode_Substring(text.ptr(), 0, end));
}

bool is_ordinary(const py::error_already_set &error) { return error.matches(PyExc_Exception); }

py::str error_text(const py::error_already_set &error) { return py::str(error.value()); }

void print_failure_line(const char *prefix, const py::error_already_set &error) {
    py::object print = py::module_::import("builtins").attr("print");
    print(py::str(prefix) + error_text(error));
}

py::object application_clipboard(py::handle gui_application_class) {
    py::object application = gui_application_class.attr("instance")();
    if (application.is_none() || !is_true(application.attr("inherits")("QGuiApplication"))) {
        PyErr_SetString(PyExc_RuntimeError, "没有 GUI 应用程序对象，无法使用剪贴板");
        throw py::error_already_set();
    }
    return gui_application_class.attr("clipboard")();
}

QtObjectRef::QtObjectRef(py::handle object)
    : weak_(py::module_::import("weakref").attr("ref")(object)) {}

py::object QtObjectRef::get() const {
    py::object object = weak_();
    if (object.is_none() || !is_true(import_from("shiboken2", "isValid")(object))) return py::none();
    return object;
}

}  // namespace connectors
