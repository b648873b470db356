// OCRConnector: one recognition at a time, each on a new OCRWorker, with the
// worker's outcome passed on to QML as the connector's own signals.
#include "classes.h"
#include "host.h"

#include <memory>

namespace connectors {
namespace {

const char failure_prefix[] = "OCR 引擎初始化失败: ";
const char no_outcome_text[] = "识别失败";

// Workers whose thread may still be running. Qt aborts the process when a
// running QThread is destroyed, so a worker is released only once its thread
// has ended, and the host's exit waits for the ones still running.
py::set &running_workers() {
    static py::set *workers = [] {
        auto *set = new py::set();  // lives as long as the process
        py::module_::import("atexit").attr("register")(
            make_callable("connectors", "wait_for_running_workers", {{}, 0}, [set](const Arguments &) {
                for (py::handle worker : py::list(*set)) worker.attr("wait")();
                set->clear();
                return py::none();
            }));
        return set;
    }();
    return *workers;
}

void release_after_end(py::handle worker) {
    worker.attr("wait")();
    if (PySet_Discard(running_workers().ptr(), worker.ptr()) < 0) throw py::error_already_set();
}

struct Recognition {
    std::string module_name;
    QtObjectRef connector;
    bool outcome_seen = false;
    py::object thread_end_relay;  // deleted by Qt when the thread ends
};

// The connector's handlers are reached through plain callables: a signal
// connected to a bound method of the connector would make that method a slot
// QML could call.
py::object outcome_relay(const std::shared_ptr<Recognition> &recognition, const char *handler) {
    return make_callable(recognition->module_name, std::string("OCRConnector.") + handler + "_relay", {{"text"}, 1},
                         [recognition, handler](const Arguments &a) {
                             recognition->outcome_seen = true;
                             py::object connector = recognition->connector.get();
                             if (!connector.is_none()) connector.attr(handler)(a[0]);
                             return py::none();
                         });
}

// A thread that ends without an outcome still ends its recognition, as
// failed, while it is the connector's current one.
py::object thread_end_handler(const std::shared_ptr<Recognition> &recognition, py::handle worker) {
    return make_callable(recognition->module_name, "OCRConnector.thread_ended", {{}, 0},
                         [recognition, worker_ref = QtObjectRef(worker)](const Arguments &) {
                             py::object ended = worker_ref.get();
                             if (ended.is_none()) return py::none();
                             release_after_end(ended);
                             if (recognition->outcome_seen) return py::none();
                             py::object connector = recognition->connector.get();
                             if (connector.is_none() || connector.attr("_worker").ptr() != ended.ptr() ||
                                 !is_true(connector.attr("_is_running")))
                                 return py::none();
                             connector.attr("_is_running") = false;
                             emit(connector, "ocrError", no_outcome_text);
                             return py::none();
                         });
}

// The thread's own end is taken on the worker thread by a direct connection
// to deleteLater() of a relay object that lives on the GUI thread: no Python
// runs there, and no queued connection leaves the thread (neither is safe
// with the binding). The relay's destruction then runs on the GUI thread.
void watch_thread_end(const std::shared_ptr<Recognition> &recognition, py::handle worker) {
    py::object qt_core = py::module_::import("PySide2.QtCore");
    py::object connect = qt_core.attr("QObject").attr("connect");
    py::object signal = qt_core.attr("SIGNAL");
    py::object relay = qt_core.attr("QObject")();
    connect(relay, signal("destroyed()"), thread_end_handler(recognition, worker));
    connect(worker, signal("finished()"), relay, qt_core.attr("SLOT")("deleteLater()"),
            qt_core.attr("Qt").attr("DirectConnection"));
    recognition->thread_end_relay = relay;
}

void start_worker(py::handle self, py::object worker_class, const std::string &module_name, py::str path) {
    py::object previous = self.attr("_worker");
    if (!previous.is_none()) release_after_end(previous);

    py::object worker = worker_class(path);
    self.attr("_worker") = worker;
    auto recognition = std::make_shared<Recognition>(Recognition{module_name, QtObjectRef(self), false, py::none()});
    worker.attr("finished").attr("connect")(outcome_relay(recognition, "_on_finished"));
    worker.attr("error").attr("connect")(outcome_relay(recognition, "_on_error"));
    watch_thread_end(recognition, worker);
    worker.attr("setObjectName")("OCRWorker");
    worker.attr("start")();
    running_workers().add(worker);
}

py::object recognize_image(const Arguments &a, const py::object &worker_class, const std::string &module_name) {
    const py::handle self = a[0];
    if (is_true(self.attr("_is_running"))) return py::none();
    py::str path = cut_at_query(a[1]);
    self.attr("_is_running") = true;
    try {
        emit(self, "ocrStarted");
        start_worker(self, worker_class, module_name, path);
    } catch (py::error_already_set &error) {
        if (!is_ordinary(error)) throw;
        self.attr("_is_running") = false;
        emit(self, "ocrError", error_text(error));
        throw;
    }
    return py::none();
}

py::object initialize(const Arguments &) {
    guarded(failure_prefix, [] {
        import_from("src.ocr.engine", "ocr_engine").attr("initialize")(py::arg("lang") = "ch",
                                                                        py::arg("use_gpu") = false);
    });
    return py::none();
}

Body end_recognition(const char *signal) {
    return [signal](const Arguments &a) {
        a[0].attr("_is_running") = false;
        emit(a[0], signal, a[1]);
        return py::none();
    };
}

}  // namespace

py::object make_ocr_connector_class(const QtCore &qt, const std::string &module_name, py::object worker_class) {
    py::object object_init = qt.QObject.attr("__init__");
    return QtClass(qt, "OCRConnector", module_name)
        .signal("ocrStarted")
        .signal("ocrFinished", py::make_tuple(text_type()))
        .signal("ocrError", py::make_tuple(text_type()))
        .method("__init__", {{"self", "parent"}, 1},
                [object_init](const Arguments &a) {
                    object_init(a[0], a[1]);
                    a[0].attr("_is_running") = false;
                    a[0].attr("_worker") = py::none();
                    return py::none();
                })
        .method("_get_is_running", {{"self"}, 1}, [](const Arguments &a) { return a[0].attr("_is_running"); })
        .property("isRunning", truth_type(), "_get_is_running", "ocrStarted")
        .slot("initialize", py::tuple(), py::none(), {{"self"}, 1}, initialize)
        .slot("recognizeImage", py::make_tuple(text_type()), py::none(), {{"self", "image_path"}, 2},
              [worker_class, module_name](const Arguments &a) { return recognize_image(a, worker_class, module_name); })
        .method("_on_finished", {{"self", "text"}, 2}, end_recognition("ocrFinished"))
        .method("_on_error", {{"self", "err"}, 2}, end_recognition("ocrError"))
        .create(qt.QObject);
}

}  // namespace connectors
