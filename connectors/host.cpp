/*
 * Wraps the interpreter's C calls and the Qt binding so that failures travel as C++ exceptions,
 * and builds deferred calls and handler hooks on top of them. The import and print helpers fetch
 * their function from the builtins at each call, using names that names() makes once. The widget
 * hooks refer to their widget weakly and resolve it with alive_qt_object at each run, because a
 * Python wrapper can outlive its C++ object. when_closed combines these parts: chain_handler hooks
 * hideEvent, the hook starts a zero timer through call_later, and the timer's target looks again
 * before it reports.
 */
#include "host.h"

#include "method.h"

namespace connectors {

py::object interned(const char *text) {
    auto name = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(text));
    if (!name) throw py::error_already_set();
    return name;
}

namespace {

// A name kept for the life of the process.
py::handle lasting_name(const char *text) { return interned(text).release(); }

// The host's builtins as they are now: a host may replace __import__ or print.
py::object builtin(py::handle name) {
    // Null has two meanings here: with an error set the lookup itself failed, without one the name
    // is absent, and only that case gets the NameError.
    PyObject *value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name.ptr());
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
        throw py::error_already_set();
    }
    // The dictionary lends its reference; taking one of our own keeps the function alive even if
    // its entry is replaced while it runs.
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

const Names &names() {
    // The initialisers follow the field order of Names, so a new name goes at the same place in
    // both; a swap would compile and look up the wrong attribute.
    static const Names table{lasting_name("_is_running"), lasting_name("emit"),      lasting_name("instance"),
                             lasting_name("clipboard"),   lasting_name("setText"),   lasting_name("__import__"),
                             lasting_name("print"),       lasting_name("PySide2.QtGui"),
                             lasting_name("QGuiApplication")};
    return table;
}

py::object import_from(py::handle module, py::handle name) {
    py::object import = builtin(names().builtins_import);
    // A non-empty fromlist makes the import function return the module at the end of the dotted
    // path: QtCore for "PySide2.QtCore", where an empty one would give the package PySide2.
    auto fromlist = py::reinterpret_steal<py::object>(PyTuple_Pack(1, name.ptr()));
    auto level = py::reinterpret_steal<py::object>(PyLong_FromLong(0));
    if (!fromlist || !level) throw py::error_already_set();
    auto loaded = py::reinterpret_steal<py::object>(PyObject_CallFunctionObjArgs(
        import.ptr(), module.ptr(), Py_None, Py_None, fromlist.ptr(), level.ptr(), nullptr));
    if (!loaded) throw py::error_already_set();
    PyObject *value = PyObject_GetAttr(loaded.ptr(), name.ptr());
    // Only a missing attribute becomes an ImportError, as in a from statement; any other error of
    // the lookup stays set and is thrown below.
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%U' from '%U'", name.ptr(), module.ptr());
    }
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

py::object import_from(const char *module, const char *name) {
    return import_from(py::str(module), py::str(name));
}

py::object call_method(py::handle object, py::handle name, py::handle argument) {
    // A null handle means a call without arguments, while Python's None is passed as a real
    // argument.
    PyObject *result = argument ? PyObject_CallMethodObjArgs(object.ptr(), name.ptr(), argument.ptr(), nullptr)
                                : PyObject_CallMethodObjArgs(object.ptr(), name.ptr(), nullptr);
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

bool is_true(py::handle value) {
    // The test may run the value's own __bool__ or __len__, which can raise; -1 reports that and
    // must not be taken for true.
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
    // The search gives -1 for no match and -2 for an error. For "a.png?t=1" the index is 5 and
    // "a.png" remains; a text that begins with the mark gives an empty one.
    Py_ssize_t end = PyUnicode_FindChar(text.ptr(), '?', 0, length, 1);
    if (end == -2) throw py::error_already_set();
    if (end == -1) end = length;
    return py::reinterpret_steal<py::str>(PyUnicode_Substring(text.ptr(), 0, end));
}

// KeyboardInterrupt and SystemExit derive from BaseException directly, so they fail this test and
// pass through guarded to its caller.
bool is_ordinary(const py::error_already_set &error) { return error.matches(PyExc_Exception); }

py::str error_text(const py::error_already_set &error) { return py::str(error.value()); }

// An error raised by print leaves here too; guarded calls this from its catch block, so such an
// error reaches guarded's caller.
void print_failure_line(const char *prefix, const py::str &text) {
    py::object print = builtin(names().builtins_print);
    print(py::str(prefix) + text);
}

void print_failure_line(const char *prefix, const py::error_already_set &error) {
    print_failure_line(prefix, error_text(error));
}

py::object application_clipboard(py::handle gui_application_class) {
    // The last application found to be a GUI one; an application never
    // changes its kind, so only a new one is asked.
    static PyObject *known_gui_application = nullptr;  // a weak reference
    py::object application = call_method(gui_application_class, names().instance);
    // A dead weak reference yields None, which would match an application that is None; the
    // separate test for None keeps that pair from counting as known.
    const bool known = known_gui_application != nullptr && !application.is_none() &&
                       PyWeakref_GetObject(known_gui_application) == application.ptr();
    if (!known) {
        if (application.is_none() || !is_true(application.attr("inherits")("QGuiApplication"))) {
            PyErr_SetString(PyExc_RuntimeError, "没有 GUI 应用程序对象，无法使用剪贴板");
            throw py::error_already_set();
        }
        // The new reference is stored before the old one is released, and if making it fails the
        // old one stays, so the static never points to a freed object.
        PyObject *previous = known_gui_application;
        known_gui_application = weak_qt_ref(application).release().ptr();
        Py_XDECREF(previous);
    }
    return call_method(gui_application_class, names().clipboard);
}

py::object weak_qt_ref(py::handle object) {
    auto weak = py::reinterpret_steal<py::object>(PyWeakref_NewRef(object.ptr(), nullptr));
    if (!weak) throw py::error_already_set();
    return weak;
}

// The looked-up function is never deleted, so no Python reference is dropped during static
// destruction. If the import fails, the static stays uninitialised and the next call tries again.
bool has_cpp_object(py::handle object) {
    // The binding's own validity test, looked up once per process.
    static py::object *is_valid = new py::object(import_from("shiboken2", "isValid"));
    return is_true((*is_valid)(object));
}

py::object alive_qt_object(py::handle weak_ref) {
    // The weak reference lends only a borrowed pointer, so a strong one is taken at once. It keeps
    // the Python wrapper alive for the caller, not the C++ object, which Qt may still delete.
    py::object object = py::reinterpret_borrow<py::object>(PyWeakref_GetObject(weak_ref.ptr()));
    if (object.is_none() || !has_cpp_object(object)) return py::none();
    return object;
}

void call_later(py::handle timer_class, int ms, py::handle owner, py::handle target) {
    py::object timer = timer_class(owner);
    timer.attr("setTimerType")(import_from("PySide2.QtCore", "Qt").attr("PreciseTimer"));
    timer.attr("setSingleShot")(true);
    py::object timeout = timer.attr("timeout");
    // Slots run in the order they were connected, so the target is called before the timer asks
    // for its own deletion.
    timeout.attr("connect")(target);
    timeout.attr("connect")(timer.attr("deleteLater"));
    timer.attr("start")(ms);
}

namespace {

// The function of `handler` when it is `owner`'s own method bound to
// `owner`, to be called with `owner` first; None otherwise.
py::object unbound_from(py::handle owner, const char *name, py::handle handler) {
    // A bound method carries its function and its instance separately; one bound to some other
    // object fails the identity test and is kept whole.
    if (PyMethod_Check(handler.ptr()) && PyMethod_GET_SELF(handler.ptr()) == owner.ptr())
        return py::reinterpret_borrow<py::object>(PyMethod_GET_FUNCTION(handler.ptr()));
    if (PyCFunction_Check(handler.ptr()) && PyCFunction_GET_SELF(handler.ptr()) == owner.ptr()) {
        // a method of the binding's own class: its descriptor rebinds it
        py::object type = py::type::of(owner);
        // The type gives the unbound descriptor, which is bound again for comparison: if the
        // instance holds a different built-in under this name, the two differ and the handler is
        // kept whole.
        py::object descriptor = py::getattr(type, name, py::none());
        if (!descriptor.is_none() && descriptor.attr("__get__")(owner, type).equal(handler)) return descriptor;
    }
    return py::none();
}

// The hook's captured objects: the handler read before, or, for a handler
// bound to the owner, its function and a weak reference to the owner; then
// what runs after it.
py::object chained_hook(const Call &call) {
    // The follow-up is skipped when the earlier handler raises or when the owner is gone.
    const py::handle event = call[0];
    const py::handle unbound = call.captured(1);
    if (unbound.is_none()) {
        call.captured(0)(event);
    } else {
        py::object owner = alive_qt_object(call.captured(2));
        if (owner.is_none()) return py::none();
        unbound(owner, event);
    }
    call.captured(3)(event);
    return py::none();
}

}  // namespace

void chain_handler(py::handle owner, const char *name, py::handle module, const std::string &qualname,
                   py::handle after) {
    // Read through the instance, so a hook set earlier is found as well. That hook is no bound
    // method and is captured whole; after two chainings the order is the first handler, the first
    // follow-up, the second follow-up.
    py::object original = owner.attr(name);
    py::object unbound = unbound_from(owner, name, original);
    py::object weak_owner = py::none();
    // Capturing the bound method would close a cycle from owner to hook to method and back. The
    // follow-up is held strongly, so it must not hold the owner either.
    if (!unbound.is_none()) {
        weak_owner = weak_qt_ref(owner);
        original = py::none();
    }
    owner.attr(name) = make_callable(module, qualname, {{"event"}, 1}, chained_hook,
                                     py::make_tuple(original, unbound, weak_owner, after));
}

namespace {

// Captured: a weak reference to the widget, and what to call.
py::object call_if_still_hidden(const Call &call) {
    py::object widget = alive_qt_object(call.captured(0));
    if (!widget.is_none() && !is_true(widget.attr("isVisible")())) call.captured(1)();
    return py::none();
}

// Captured: the timer class, a weak reference to the widget, the check.
py::object check_after_this_turn(const Call &call) {
    py::object widget = alive_qt_object(call.captured(1));
    // Each hide starts its own timer, so two hides in one turn can call the closed callable twice;
    // it has to bear that.
    if (!widget.is_none()) call_later(call.captured(0), 0, widget, call.captured(2));
    return py::none();
}

}  // namespace

void when_closed(py::handle timer_class, py::handle widget, py::handle module, const std::string &qualname,
                 py::handle closed) {
    if (!py::hasattr(widget, "hideEvent")) return;  // not a widget: nothing to close
    py::object weak_widget = weak_qt_ref(widget);
    py::object check = make_callable(module, qualname + ".<locals>.still_hidden", {{}, 0}, call_if_still_hidden,
                                     py::make_tuple(weak_widget, closed));
    // The hook is stored on the widget itself, so its helpers get the weak reference; a strong one
    // would keep the widget alive.
    chain_handler(widget, "hideEvent", module, qualname,
                  make_callable(module, qualname + ".<locals>.check_later", {{"event"}, 1}, check_after_this_turn,
                                py::make_tuple(timer_class, weak_widget, check)));
}

}  // namespace connectors
