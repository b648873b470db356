// OCRWorker: one recognition of one image file, on a thread of its own.
#include "classes.h"
#include "host.h"

namespace connectors {
namespace {

// Captured: QThread.__init__.
py::object init(const Call &call) {
    call.captured(0)(call[0]);
    call[0].attr("image_path") = call[1];
    return py::none();
}

// The binding would quietly turn a non-text into "", so a value that is not
// a text fails here, like any other failed hand-over.
void emit_text(py::handle worker, const char *signal, py::handle value) {
    if (!PyUnicode_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s(str) cannot carry %.200s", signal, Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    emit(worker, signal, value);
}

void recognize(py::handle worker) {
    py::object engine = import_from("src.ocr.engine", "ocr_engine");
    py::object result = engine.attr("recognize_image")(worker.attr("image_path"));
    py::object get = result.attr("get");
    if (is_true(get("success")))
        emit_text(worker, "finished", get("text", ""));
    else
        emit_text(worker, "error", get("error", "识别失败"));
}

// Nothing may leave the thread's run: an escaping error hangs the process
// with the ended thread still holding the interpreter lock. What the
// ordinary-error handler does not take goes to sys.excepthook, and the
// connector hears that the run ended without an outcome.
py::object run(const Call &call) {
    const py::handle worker = call[0];
    try {
        try {
            recognize(worker);
            return py::none();
        } catch (py::error_already_set &error) {
            if (!is_ordinary(error)) throw;
            emit(worker, "error", error_text(error));
            return py::none();
        }
    } catch (py::error_already_set &error) {
        try {
            py::module_::import("sys").attr("excepthook")(error.type(), error.value(), error.trace());
        } catch (py::error_already_set &hook_error) {
            hook_error.discard_as_unraisable("OCRWorker.run");
        }
    }
    try {
        report_no_outcome(worker);
    } catch (py::error_already_set &report_error) {
        report_error.discard_as_unraisable("OCRWorker.run");
    }
    return py::none();
}

}  // namespace

py::object make_ocr_worker_class(const QtCore &qt, py::handle module) {
    return QtClass(qt, "OCRWorker", module)
        .signal("finished", py::make_tuple(text_type()))
        .signal("error", py::make_tuple(text_type()))
        .method("__init__", {{"self", "image_path"}, 2}, init, py::make_tuple(qt.QThread.attr("__init__")))
        .method("run", {{"self"}, 1}, run)
        .create(qt.QThread);
}

}  // namespace connectors
