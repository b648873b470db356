#include "host.h"

#include "method.h"

#include <optional>

namespace connectors {

namespace {

// The host's builtins as they are now: a host may replace __import__ or print.
py::object builtin(const char *name) {
    PyObject *value = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

py::object import_from(const char *module, const char *name) {
    py::object import = builtin("__import__");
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

void print_failure_line(const char *prefix, const py::str &text) {
    py::object print = builtin("print");
    print(py::str(prefix) + text);
}

void print_failure_line(const char *prefix, const py::error_already_set &error) {
    print_failure_line(prefix, error_text(error));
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
    : weak_(py::reinterpret_steal<py::object>(PyWeakref_NewRef(object.ptr(), nullptr))) {
    if (!weak_) throw py::error_already_set();
}

py::object QtObjectRef::get() const {
    // The binding's own validity test, looked up once per process.
    static py::object *is_valid = new py::object(import_from("shiboken2", "isValid"));
    py::object object = py::reinterpret_borrow<py::object>(PyWeakref_GetObject(weak_.ptr()));
    if (object.is_none() || !is_true((*is_valid)(object))) return py::none();
    return object;
}

void call_later(py::handle timer_class, int ms, py::handle owner, py::object target) {
    py::object timer = timer_class(owner);
    timer.attr("setTimerType")(import_from("PySide2.QtCore", "Qt").attr("PreciseTimer"));
    timer.attr("setSingleShot")(true);
    py::object timeout = timer.attr("timeout");
    timeout.attr("connect")(target);
    timeout.attr("connect")(timer.attr("deleteLater"));
    timer.attr("start")(ms);
}

namespace {

// The function of `handler` when it is `owner`'s own method bound to
// `owner`, to be called with `owner` first; None otherwise.
py::object unbound_from(py::handle owner, const char *name, py::handle handler) {
    if (PyMethod_Check(handler.ptr()) && PyMethod_GET_SELF(handler.ptr()) == owner.ptr())
        return py::reinterpret_borrow<py::object>(PyMethod_GET_FUNCTION(handler.ptr()));
    if (PyCFunction_Check(handler.ptr()) && PyCFunction_GET_SELF(handler.ptr()) == owner.ptr()) {
        // a method of the binding's own class: its descriptor rebinds it
        py::object type = py::type::of(owner);
        py::object descriptor = py::getattr(type, name, py::none());
        if (!descriptor.is_none() && descriptor.attr("__get__")(owner, type).equal(handler)) return descriptor;
    }
    return py::none();
}

}  // namespace

void chain_handler(py::handle owner, const char *name, const std::string &module_name,
                   const std::string &qualname, std::function<void(py::handle)> after) {
    py::object original = owner.attr(name);
    py::object unbound = unbound_from(owner, name, original);
    std::optional<QtObjectRef> held_owner;
    if (!unbound.is_none()) {
        held_owner.emplace(owner);
        original = py::none();
    }
    owner.attr(name) = make_callable(
        module_name, qualname, {{"event"}, 1}, [original, unbound, held_owner, after](const Arguments &a) {
            if (!held_owner) {
                original(a[0]);
            } else {
                py::object self = held_owner->get();
                if (self.is_none()) return py::none();
                unbound(self, a[0]);
            }
            after(a[0]);
            return py::none();
        });
}

}  // namespace connectors
