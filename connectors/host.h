// Helpers shared by the connectors for meeting the host interpreter.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>

namespace connectors {

namespace py = pybind11;

// `from module import name`, through the host's import function and by the
// module's absolute name.
py::object import_from(const char *module, const char *name);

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

// Runs `body`. An ordinary error becomes the failure line and false is
// returned; any other error goes on unchanged.
template <class Body>
bool guarded(const char *prefix, Body &&body) {
    try {
        body();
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

template <class... Args>
void emit(py::handle sender, const char *signal, Args &&...args) {
    sender.attr(signal).attr("emit")(std::forward<Args>(args)...);
}

// Refers to a Qt object without keeping it alive; get() gives None once the
// object's Python side is gone or its C++ side has been deleted.
class QtObjectRef {
public:
    explicit QtObjectRef(py::handle object);
    py::object get() const;

private:
    py::object weak_;
};

// Calls `target` once, `ms` milliseconds from now, from the event loop, on a
// precise timer of `timer_class` (QTimer.singleShot's coarse timer can fire
// early). The timer is a child of `owner`: it dies unfired with `owner`, and
// deletes itself once it has fired.
void call_later(py::handle timer_class, int ms, py::handle owner, py::object target);

// Replaces the handler `name` on this one instance of `owner` by a callable
// named `qualname` that calls the handler read before with the same argument,
// then `after` with it. A handler bound to `owner` is held without `owner`:
// the replacement is stored on `owner`, and a strong hold would make a cycle
// that no collector sees, so `owner` would never be released.
void chain_handler(py::handle owner, const char *name, const std::string &module_name,
                   const std::string &qualname, std::function<void(py::handle)> after);

}  // namespace connectors
