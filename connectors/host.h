// Helpers shared by the connectors for meeting the host interpreter.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace connectors {

namespace py = pybind11;

// A text shared through the interpreter's table of interned strings, so that
// lookups by it compare by identity first.
py::object interned(const char *text);

// `from module import name`, through the host's import function and by the
// module's absolute name.
py::object import_from(const char *module, const char *name);
py::object import_from(py::handle module, py::handle name);

// object.name(argument), or object.name() without one, called without
// making a bound method.
py::object call_method(py::handle object, py::handle name, py::handle argument = py::handle());

// The host's own truth test.
bool is_true(py::handle value);

// The text before its first "?"; all of it when it has none.
py::str cut_at_query(py::handle text);

// An error of the host's general error class (Exception) or of a subclass.
bool is_ordinary(const py::error_already_set &error);

// The error's text as str() renders it.
py::str error_text(const py::error_already_set &error);

// Writes `prefix` and the text as one argument to the host's print.
void print_failure_line(const char *prefix, const py::str &text);
void print_failure_line(const char *prefix, const py::error_already_set &error);

// Runs `work`. An ordinary error becomes the failure line and false is
// returned; any other error goes on unchanged.
template <class Work>
bool guarded(const char *prefix, Work &&work) {
    try {
        work();
        return true;
    } catch (py::error_already_set &error) {
        if (!is_ordinary(error)) throw;
        print_failure_line(prefix, error);
        return false;
    }
}

// The clipboard of the running GUI application. Without one Qt gives None,
// and under a plain QCoreApplication a clipboard that crashes at first use,
// so both cases raise an ordinary error instead.
py::object application_clipboard(py::handle gui_application_class);

// Attribute names of the hot roads, made once per process.
struct Names {
    py::handle is_running, emit, instance, clipboard, set_text, builtins_import, builtins_print, qt_gui,
        gui_application;
};
const Names &names();

inline py::object signal_argument(py::handle value) { return py::reinterpret_borrow<py::object>(value); }
inline py::object signal_argument(const char *text) { return py::str(text); }

// Emits the signal `signal` of `sender`, with at most one argument.
template <class Name, class... Argument>
void emit(py::handle sender, Name signal, Argument &&...argument) {
    static_assert(sizeof...(Argument) <= 1, "signals carry at most one argument");
    py::object bound = sender.attr(signal);
    call_method(bound, names().emit, signal_argument(std::forward<Argument>(argument))...);
}
// Whether the C++ side of a Qt object of the binding's still exists.
bool has_cpp_object(py::handle object);

// A weak reference to a Qt object, and the object it refers to: None once
// the object's Python side is gone or its C++ side has been deleted.
py::object weak_qt_ref(py::handle object);
py::object alive_qt_object(py::handle weak_ref);

// Calls `target` once, `ms` milliseconds from now, from the event loop, on a
// precise timer of `timer_class` (QTimer.singleShot's coarse timer can fire
// early). The timer is a child of `owner`: it dies unfired with `owner`, and
// deletes itself once it has fired.
void call_later(py::handle timer_class, int ms, py::handle owner, py::handle target);

// Replaces the handler `name` on this one instance of `owner` by a callable
// named `qualname` that calls the handler read before with the same argument,
// then `after` with it. A handler that is `owner`'s own method is held
// without `owner`, so that replacing the handler keeps `owner` free to go as
// soon as nothing else holds it.
void chain_handler(py::handle owner, const char *name, py::handle module, const std::string &qualname,
                   py::handle after);

// Calls `closed` when `widget` has been hidden (closed by the window manager,
// close() or hide()) and is still hidden once the turn of the event loop in
// which that happened is over: a widget may close itself and then report in
// that same turn. The widget announces nothing itself, so its hideEvent is
// chained under the name `qualname`.
void when_closed(py::handle timer_class, py::handle widget, py::handle module, const std::string &qualname,
                 py::handle closed);

}  // namespace connectors
