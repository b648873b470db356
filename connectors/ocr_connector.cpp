// OCRConnector: one recognition at a time, each on a new OCRWorker, with the
// worker's outcome passed on to QML as the connector's own signals.
#include "classes.h"
#include "host.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace connectors {
namespace {

const char failure_prefix[] = "OCR 引擎初始化失败: ";
const char no_outcome_text[] = "识别失败";

// Workers whose thread may still be running. Qt aborts the process when a
// running QThread is destroyed, so a worker is released only once its thread
// has ended, and the host's exit waits for the ones still running.
// A running worker is kept from the application's teardown, which deletes
// every Qt object the binding owns, by a parent that outlives applications:
// the main thread's own QThread object. Its wrapper is held, since giving the
// worker back to the binding's ownership needs the parent's wrapper alive.
py::handle main_thread() {
    static py::object *thread = new py::object(import_from("PySide2.QtCore", "QThread").attr("currentThread")());
    return *thread;
}

void wait_and_unparent(py::handle worker) {
    if (!has_cpp_object(worker)) return;
    worker.attr("wait")();
    worker.attr("setParent")(py::none());
}

// Captured: the set of running workers.
py::object wait_for_running_workers(const Call &call) {
    auto running = py::reinterpret_borrow<py::set>(call.captured(0));
    for (py::handle worker : py::list(running)) wait_and_unparent(worker);
    running.clear();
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

void release_after_end(py::handle worker) {
    wait_and_unparent(worker);
    if (PySet_Discard(running_workers().ptr(), worker.ptr()) < 0) throw py::error_already_set();
}

// Whether the outcome of a connector's newest worker has been relayed.
struct OutcomeSeen {
    bool value = false;
};

// The binding builds a receiver, with a meta-object of its own, for every
// distinct callable connected to a signal, and keeps it while a connection to
// that callable remains. So each connector keeps one pair of outcome relays
// for all its workers, and the next worker is connected before the previous
// one is released.
struct OutcomeRelays {
    py::object on_finished, on_error;
    std::shared_ptr<OutcomeSeen> seen;
    py::object forget;  // a weak reference to the connector whose callback drops this entry
};

std::unordered_map<PyObject *, OutcomeRelays> &relays_by_connector() {
    static auto *table = new std::unordered_map<PyObject *, OutcomeRelays>();
    return *table;
}

// Captured: a weak reference to the connector and its handler's name. The
// handlers are reached through plain callables: a signal connected to a
// bound method of the connector would make that method a slot QML could call.
py::object relay_outcome(const Call &call) {
    call.state<OutcomeSeen>().value = true;
    py::object connector = alive_qt_object(call.captured(0));
    if (!connector.is_none()) connector.attr(call.captured(1))(call[0]);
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
    relays.seen = std::make_shared<OutcomeSeen>();
    py::object weak_connector = weak_qt_ref(connector);
    const auto relay = [&](const char *handler) {
        return make_callable(module, std::string("OCRConnector.") + handler + "_relay", {{"text"}, 1}, relay_outcome,
                             py::make_tuple(weak_connector, py::str(handler)), relays.seen);
    };
    relays.on_finished = relay("_on_finished");
    relays.on_error = relay("_on_error");
    auto key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(connector.ptr()));
    py::object forget = make_callable(module, "OCRConnector.forget_relays", {{"reference"}, 1}, forget_relays,
                                      py::make_tuple(key));
    relays.forget = py::reinterpret_steal<py::object>(PyWeakref_NewRef(connector.ptr(), forget.ptr()));
    if (!relays.forget) throw py::error_already_set();
    return table.emplace(connector.ptr(), std::move(relays)).first->second;
}

// The thread's own end reaches the GUI thread through a queued connection
// from C++ to C++: Qt works out its argument types when connecting, on this
// thread, so nothing of the binding runs on the ending thread (a Python
// receiver there is not safe). One signal mapper serves every worker and
// tells them apart by the number each is mapped to. The mapper names a
// worker by its address, so a watched worker is held until its end has been
// handled: no other object can take its place while its end is on its way.
class ThreadEnds {
public:
    void watch(py::handle worker, py::handle connector, const OutcomeRelays &relays) {
        ensure_mapper();
        release_ended_orphans();
        const long number = next_number_++;
        mapper_.attr("setMapping")(worker, number);
        connect_(worker, signal_, mapper_, slot_, queued_);
        pending_.emplace(number, Pending{py::reinterpret_borrow<py::object>(worker), weak_qt_ref(connector),
                                         relays.seen});
    }

private:
    struct Pending {
        py::object worker;
        py::object connector;  // weak
        std::shared_ptr<OutcomeSeen> outcome_seen;
    };

    // The mapper is a Qt object of the binding's, which deletes it with the
    // application; a new application gets a new one. The ends it had still to
    // deliver went with it, so those workers are released once they are seen
    // to have ended.
    void ensure_mapper() {
        if (mapper_ && !alive_qt_object(weak_mapper_).is_none()) return;
        for (auto &entry : pending_) orphans_.push_back(std::move(entry.second.worker));
        pending_.clear();
        py::object qt_core = py::module_::import("PySide2.QtCore");
        connect_ = qt_core.attr("QObject").attr("connect");
        signal_ = qt_core.attr("SIGNAL")("finished()");
        slot_ = qt_core.attr("SLOT")("map()");
        queued_ = qt_core.attr("Qt").attr("QueuedConnection");
        mapper_ = qt_core.attr("QSignalMapper")();
        weak_mapper_ = weak_qt_ref(mapper_);
        mapper_.attr("mappedInt").attr("connect")(
            make_callable(py::none(), "OCRConnector.thread_ended", {{"number"}, 1}, thread_ended));
    }

    // A thread that ends without an outcome still ends its recognition, as
    // failed, while it is its connector's current one. Its outcome, had it
    // one, was queued before its end and so has been handled by now.
    void ended(long number) {
        auto found = pending_.find(number);
        if (found == pending_.end()) return;
        const Pending pending = std::move(found->second);
        pending_.erase(found);
        release_after_end(pending.worker);
        if (pending.outcome_seen->value) return;
        py::object connector = alive_qt_object(pending.connector);
        if (connector.is_none() || connector.attr("_worker").ptr() != pending.worker.ptr() ||
            !is_true(connector.attr(names().is_running)))
            return;
        connector.attr(names().is_running) = false;
        emit(connector, "ocrError", no_outcome_text);
    }

    void release_ended_orphans() {
        for (auto orphan = orphans_.begin(); orphan != orphans_.end();) {
            if (has_cpp_object(*orphan) && !is_true(orphan->attr("isFinished")())) {
                ++orphan;
                continue;
            }
            release_after_end(*orphan);
            orphan = orphans_.erase(orphan);
        }
    }

    static py::object thread_ended(const Call &call);
    friend ThreadEnds &thread_ends();
    ThreadEnds() = default;

    py::object connect_, signal_, slot_, queued_, mapper_, weak_mapper_;
    std::unordered_map<long, Pending> pending_;
    std::vector<py::object> orphans_;
    long next_number_ = 0;
};

ThreadEnds &thread_ends() {
    static auto *ends = new ThreadEnds();  // lives as long as the process, on the GUI thread
    return *ends;
}

py::object ThreadEnds::thread_ended(const Call &call) {
    thread_ends().ended(call[0].cast<long>());
    return py::none();
}

void start_worker(py::handle self, py::handle worker_class, py::handle module, py::str path) {
    py::object worker = worker_class(path);
    OutcomeRelays &relays = relays_for(self, module);
    relays.seen->value = false;
    worker.attr("finished").attr("connect")(relays.on_finished);
    worker.attr("error").attr("connect")(relays.on_error);
    thread_ends().watch(worker, self, relays);

    py::object previous = self.attr("_worker");
    if (!previous.is_none()) release_after_end(previous);
    self.attr("_worker") = worker;
    worker.attr("setObjectName")("OCRWorker");
    worker.attr("setParent")(main_thread());
    worker.attr("start")();
    running_workers().add(worker);
}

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
