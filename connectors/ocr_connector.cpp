// OCRConnector: one recognition at a time, each on a new OCRWorker, with the
// worker's outcome passed on to QML as the connector's own signals.
#include "classes.h"
#include "host.h"

#include <unordered_map>

namespace connectors {
namespace {

const char failure_prefix[] = "OCR 引擎初始化失败: ";
const char no_outcome_text[] = "识别失败";

// Workers whose thread may still be running. Qt aborts the process when a
// running QThread is destroyed, so a worker is released only once its thread
// has ended, and the host's exit waits for the ones still running. Nothing
// here names a worker by its address, which a freed worker hands on.
py::set &running_workers();

// A running worker is kept from the application's teardown, which deletes
// every Qt object the binding owns, by a parent that outlives applications:
// the main thread's own QThread object. Its wrapper is held, since giving the
// worker back to the binding's ownership needs the parent's wrapper alive.
py::handle main_thread() {
    static py::object *thread = new py::object(import_from("PySide2.QtCore", "QThread").attr("currentThread")());
    return *thread;
}

// A connector's way back from a worker whose run ends without an outcome, by
// worker; a worker's entry lives while it is among the running ones.
std::unordered_map<PyObject *, py::object> &no_outcome_triggers() {
    static auto *table = new std::unordered_map<PyObject *, py::object>();
    return *table;
}

void release(py::handle worker) {
    if (has_cpp_object(worker)) {
        worker.attr("wait")();
        worker.attr("setParent")(py::none());
    }
    no_outcome_triggers().erase(worker.ptr());
    if (PySet_Discard(running_workers().ptr(), worker.ptr()) < 0) throw py::error_already_set();
}

// Every worker whose thread has ended or never started, a released
// connector's among them.
void release_ended_workers() {
    for (py::handle worker : py::list(running_workers()))
        if (!has_cpp_object(worker) || !is_true(worker.attr("isRunning")())) release(worker);
}

// Captured: the set of running workers.
py::object wait_for_running_workers(const Call &call) {
    for (py::handle worker : py::list(py::reinterpret_borrow<py::set>(call.captured(0)))) release(worker);
    return py::none();
}

py::set &running_workers() {
    static py::set *workers = [] {
        auto *set = new py::set();  // lives as long as the process
        py::module_::import("atexit").attr("register")(
            make_callable(py::none(), "wait_for_running_workers", {{}, 0}, wait_for_running_workers,
                          py::make_tuple(*set)));
        return set;
    }();
    return *workers;
}

// The binding builds a receiver, with a meta-object of its own, for every
// distinct callable connected to a signal, and keeps it while a connection to
// that callable remains. So each connector keeps one pair of outcome relays
// for all its workers, and the next worker is connected before the previous
// one is released.
struct OutcomeRelays {
    py::object on_finished, on_error;
    py::object no_outcome;  // a timer, the connector's child, whose timeout ends a recognition as failed
    py::object forget;      // a weak reference to the connector whose callback drops this entry
};

std::unordered_map<PyObject *, OutcomeRelays> &relays_by_connector() {
    static auto *table = new std::unordered_map<PyObject *, OutcomeRelays>();
    return *table;
}

// Captured: a weak reference to the connector and its handler's name. The
// handlers are reached through plain callables: a signal connected to a
// bound method of the connector would make that method a slot QML could call.
py::object relay_outcome(const Call &call) {
    py::object connector = alive_qt_object(call.captured(0));
    if (!connector.is_none()) connector.attr(call.captured(1))(call[0]);
    return py::none();
}

// Captured: a weak reference to the connector. Only a worker that ends
// without an outcome starts this, and the running flag keeps that worker the
// connector's current one until its recognition ends here.
py::object end_without_outcome(const Call &call) {
    py::object connector = alive_qt_object(call.captured(0));
    if (connector.is_none()) return py::none();
    py::object worker = connector.attr("_worker");
    if (!worker.is_none() && has_cpp_object(worker)) worker.attr("wait")();
    if (!is_true(connector.attr(names().is_running))) return py::none();
    connector.attr(names().is_running) = false;
    emit(connector, "ocrError", no_outcome_text);
    return py::none();
}

// Captured: the connector's address, as the table's key.
py::object forget_relays(const Call &call) {
    relays_by_connector().erase(static_cast<PyObject *>(PyLong_AsVoidPtr(call.captured(0).ptr())));
    return py::none();
}

OutcomeRelays &relays_for(py::handle connector, py::handle module) {
    auto &table = relays_by_connector();
    auto found = table.find(connector.ptr());
    if (found != table.end()) return found->second;

    OutcomeRelays relays;
    py::object weak_connector = weak_qt_ref(connector);
    const auto relay = [&](const char *handler) {
        return make_callable(module, std::string("OCRConnector.") + handler + "_relay", {{"text"}, 1}, relay_outcome,
                             py::make_tuple(weak_connector, py::str(handler)));
    };
    relays.on_finished = relay("_on_finished");
    relays.on_error = relay("_on_error");
    relays.no_outcome = import_from("PySide2.QtCore", "QTimer")(connector);
    relays.no_outcome.attr("setSingleShot")(true);
    relays.no_outcome.attr("timeout").attr("connect")(make_callable(
        module, "OCRConnector.end_without_outcome", {{}, 0}, end_without_outcome, py::make_tuple(weak_connector)));
    auto key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(connector.ptr()));
    py::object forget = make_callable(module, "OCRConnector.forget_relays", {{"reference"}, 1}, forget_relays,
                                      py::make_tuple(key));
    relays.forget = py::reinterpret_steal<py::object>(PyWeakref_NewRef(connector.ptr(), forget.ptr()));
    if (!relays.forget) throw py::error_already_set();
    return table.emplace(connector.ptr(), std::move(relays)).first->second;
}

void start_worker(py::handle self, py::handle worker_class, py::handle module, py::str path) {
    py::object worker = worker_class(path);
    const OutcomeRelays &relays = relays_for(self, module);
    worker.attr("finished").attr("connect")(relays.on_finished);
    worker.attr("error").attr("connect")(relays.on_error);

    py::object previous = self.attr("_worker");
    if (!previous.is_none() && has_cpp_object(previous)) previous.attr("wait")();
    release_ended_workers();
    self.attr("_worker") = worker;
    worker.attr("setObjectName")("OCRWorker");
    worker.attr("setParent")(main_thread());
    no_outcome_triggers()[worker.ptr()] = relays.no_outcome;
    running_workers().add(worker);
    worker.attr("start")();
}

}  // namespace

// From the worker's own thread, for a run that ends without an outcome: the
// connector learns of it on its thread, once the run has returned.
void report_no_outcome(py::handle worker) {
    auto found = no_outcome_triggers().find(worker.ptr());
    if (found == no_outcome_triggers().end() || !has_cpp_object(found->second)) return;
    py::object qt_core = py::module_::import("PySide2.QtCore");
    qt_core.attr("QMetaObject").attr("invokeMethod")(found->second, "start",
                                                      qt_core.attr("Qt").attr("QueuedConnection"));
}

namespace {

// The running flag, read on the hot roads as Python's own attribute lookup
// does: the binding's adds a search for signals and properties, which a
// plain field never needs.
py::object read_is_running(py::handle self) {
    PyObject *value = PyObject_GenericGetAttr(self.ptr(), names().is_running.ptr());
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// Captured: the worker class.
py::object recognize_image(const Call &call) {
    const py::handle self = call[0];
    if (is_true(read_is_running(self))) return py::none();
    py::str path = cut_at_query(call[1]);
    self.attr(names().is_running) = true;
    try {
        emit(self, "ocrStarted");
        start_worker(self, call.captured(0), call.module(), path);
    } catch (py::error_already_set &error) {
        if (!is_ordinary(error)) throw;
        self.attr(names().is_running) = false;
        emit(self, "ocrError", error_text(error));
        throw;
    }
    return py::none();
}

py::object initialize(const Call &) {
    guarded(failure_prefix, [] {
        import_from("src.ocr.engine", "ocr_engine").attr("initialize")(py::arg("lang") = "ch",
                                                                        py::arg("use_gpu") = false);
    });
    return py::none();
}

// Captured: QObject.__init__.
py::object init(const Call &call) {
    call.captured(0)(call[0], call[1]);
    call[0].attr(names().is_running) = false;
    call[0].attr("_worker") = py::none();
    return py::none();
}

py::object get_is_running(const Call &call) { return read_is_running(call[0]); }

// Captured: the signal that announces the outcome.
py::object end_recognition(const Call &call) {
    call[0].attr(names().is_running) = false;
    emit(call[0], call.captured(0), call[1]);
    return py::none();
}

}  // namespace

py::object make_ocr_connector_class(const QtCore &qt, py::handle module, py::object worker_class) {
    return QtClass(qt, "OCRConnector", module)
        .signal("ocrStarted")
        .signal("ocrFinished", py::make_tuple(text_type()))
        .signal("ocrError", py::make_tuple(text_type()))
        .method("__init__", {{"self", "parent"}, 1}, init, py::make_tuple(qt.QObject.attr("__init__")))
        .method("_get_is_running", {{"self"}, 1}, get_is_running)
        .property("isRunning", truth_type(), "_get_is_running", "ocrStarted")
        .slot("initialize", py::tuple(), py::none(), {{"self"}, 1}, initialize)
        .slot("recognizeImage", py::make_tuple(text_type()), py::none(), {{"self", "image_path"}, 2},
              recognize_image, py::make_tuple(worker_class))
        .method("_on_finished", {{"self", "text"}, 2}, end_recognition, py::make_tuple(py::str("ocrFinished")))
        .method("_on_error", {{"self", "err"}, 2}, end_recognition, py::make_tuple(py::str("ocrError")))
        .create(qt.QObject);
}

}  // namespace connectors
