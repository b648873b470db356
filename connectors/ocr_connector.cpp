// OCRConnector: one recognition at a time, each on a new OCRWorker, with the
// worker's outcome passed on to QML as the connector's own signals.
#include "classes.h"
#include "host.h"

#include <iterator>
#include <memory>
#include <unordered_map>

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

// The binding builds a receiver, with a meta-object of its own, for every
// distinct callable connected to a signal, and keeps it while a connection to
// that callable remains. So each connector keeps one pair of outcome relays
// for all its workers, and the next worker is connected before the previous
// one is released.
struct OutcomeRelays {
    explicit OutcomeRelays(py::handle owner) : connector(owner) {}

    QtObjectRef connector;
    bool outcome_seen = false;  // of the connector's newest worker
    py::object on_finished, on_error;
    py::object forget;  // a weak reference whose callback drops this entry
};

std::unordered_map<PyObject *, std::shared_ptr<OutcomeRelays>> &relays_by_connector() {
    static auto *table = new std::unordered_map<PyObject *, std::shared_ptr<OutcomeRelays>>();
    return *table;
}

// The connector's handlers are reached through plain callables: a signal
// connected to a bound method of the connector would make that method a slot
// QML could call.
py::object outcome_relay(const std::string &module_name, const std::weak_ptr<OutcomeRelays> &relays,
                         const char *handler) {
    return make_callable(module_name, std::string("OCRConnector.") + handler + "_relay", {{"text"}, 1},
                         [relays, handler](const Arguments &a) {
                             auto held = relays.lock();
                             if (!held) return py::none();
                             held->outcome_seen = true;
                             py::object connector = held->connector.get();
                             if (!connector.is_none()) connector.attr(handler)(a[0]);
                             return py::none();
                         });
}

std::shared_ptr<OutcomeRelays> relays_for(py::handle connector, const std::string &module_name) {
    auto &table = relays_by_connector();
    auto found = table.find(connector.ptr());
    if (found != table.end()) return found->second;

    auto relays = std::make_shared<OutcomeRelays>(connector);
    relays->on_finished = outcome_relay(module_name, relays, "_on_finished");
    relays->on_error = outcome_relay(module_name, relays, "_on_error");
    PyObject *key = connector.ptr();
    py::object forget = make_callable(module_name, "OCRConnector.forget_relays", {{"reference"}, 1},
                                      [key](const Arguments &) {
                                          relays_by_connector().erase(key);
                                          return py::none();
                                      });
    relays->forget = py::reinterpret_steal<py::object>(PyWeakref_NewRef(key, forget.ptr()));
    if (!relays->forget) throw py::error_already_set();
    table.emplace(key, relays);
    return relays;
}

// The thread's own end reaches the GUI thread through a queued connection
// from C++ to C++: Qt works out its argument types when connecting, on this
// thread, so nothing of the binding runs on the ending thread (a Python
// receiver there is not safe). One signal mapper serves every worker and
// tells them apart by the number each is mapped to.
class ThreadEnds {
public:
    ThreadEnds(const std::string &module_name) {
        py::object qt_core = py::module_::import("PySide2.QtCore");
        connect_ = qt_core.attr("QObject").attr("connect");
        signal_ = qt_core.attr("SIGNAL")("finished()");
        slot_ = qt_core.attr("SLOT")("map()");
        queued_ = qt_core.attr("Qt").attr("QueuedConnection");
        mapper_ = qt_core.attr("QSignalMapper")();
        mapper_.attr("mappedInt").attr("connect")(
            make_callable(module_name, "OCRConnector.thread_ended", {{"number"}, 1}, [this](const Arguments &a) {
                ended(a[0].cast<long>());
                return py::none();
            }));
    }

    void watch(py::handle worker, const std::shared_ptr<OutcomeRelays> &relays) {
        // The mapper forgets a destroyed sender, so the end of a worker that
        // was released before its end was handled never comes.
        for (auto entry = pending_.begin(); entry != pending_.end();)
            entry = entry->second.worker.get().is_none() ? pending_.erase(entry) : std::next(entry);
        const long number = next_number_++;
        mapper_.attr("setMapping")(worker, number);
        connect_(worker, signal_, mapper_, slot_, queued_);
        pending_.emplace(number, Pending{QtObjectRef(worker), relays});
    }

private:
    struct Pending {
        QtObjectRef worker;
        std::weak_ptr<OutcomeRelays> relays;
    };

    // A thread that ends without an outcome still ends its recognition, as
    // failed, while it is its connector's current one. Its outcome, had it
    // one, was queued before its end and so has been handled by now.
    void ended(long number) {
        auto found = pending_.find(number);
        if (found == pending_.end()) return;
        const Pending pending = found->second;
        pending_.erase(found);
        py::object worker = pending.worker.get();
        if (worker.is_none()) return;
        release_after_end(worker);
        auto relays = pending.relays.lock();
        if (!relays || relays->outcome_seen) return;
        py::object connector = relays->connector.get();
        if (connector.is_none() || connector.attr("_worker").ptr() != worker.ptr() ||
            !is_true(connector.attr("_is_running")))
            return;
        connector.attr("_is_running") = false;
        emit(connector, "ocrError", no_outcome_text);
    }

    py::object connect_, signal_, slot_, queued_, mapper_;
    std::unordered_map<long, Pending> pending_;
    long next_number_ = 0;
};

ThreadEnds &thread_ends(const std::string &module_name) {
    static auto *ends = new ThreadEnds(module_name);  // lives as long as the process, on the GUI thread
    return *ends;
}

void start_worker(py::handle self, py::object worker_class, const std::string &module_name, py::str path) {
    py::object worker = worker_class(path);
    auto relays = relays_for(self, module_name);
    relays->outcome_seen = false;
    worker.attr("finished").attr("connect")(relays->on_finished);
    worker.attr("error").attr("connect")(relays->on_error);
    thread_ends(module_name).watch(worker, relays);

    py::object previous = self.attr("_worker");
    if (!previous.is_none()) release_after_end(previous);
    self.attr("_worker") = worker;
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
