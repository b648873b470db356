/*
 * Collects a class's attributes in one namespace dictionary through chained calls, each returning
 * the builder itself, until create turns the dictionary into a Python class.
 */
#include "qt_class.h"

namespace connectors {

// Keeps qt by reference and module as a borrowed handle, so both must outlive the builder.
QtClass::QtClass(const QtCore &qt, std::string name, py::handle module)
    : qt_(qt), name_(std::move(name)), module_(module) {
    namespace_["__module__"] = module_.attr("__name__");
    namespace_["__qualname__"] = py::str(name_);
}

py::object QtClass::callable(const char *name, const Signature &signature, Body body, py::tuple captured) const {
    // For class OCRWorker and name run, the qualified name is "OCRWorker.run" and __name__ is
    // "run".
    return make_callable(module_, name_ + "." + name, signature, body, std::move(captured));
}

QtClass &QtClass::signal(const char *name, py::tuple argument_types) {
    namespace_[name] = qt_.Signal(*argument_types);
    return *this;
}

QtClass &QtClass::method(const char *name, const Signature &signature, Body body, py::tuple captured) {
    namespace_[name] = callable(name, signature, body, std::move(captured));
    return *this;
}

QtClass &QtClass::slot(const char *name, py::tuple argument_types, py::object result_type,
                       const Signature &signature, Body body, py::tuple captured) {
    py::dict options;
    // With None as result type the keyword is left out altogether, not passed as None.
    if (!result_type.is_none()) options["result"] = result_type;
    py::object marker = qt_.Slot(*argument_types, **options);
    namespace_[name] = marker(callable(name, signature, body, std::move(captured)));
    return *this;
}

QtClass &QtClass::property(const char *name, py::object type, const char *getter, const char *notify) {
    // Getter and notify signal are looked up in the namespace by name, so both must be added
    // before the property; a missing one raises KeyError.
    namespace_[name] = qt_.Property(type, namespace_[getter], py::arg("notify") = namespace_[notify]);
    return *this;
}

py::object QtClass::create(py::handle base) const {
    // The type of the base class is its metaclass, called here with name, bases and namespace as a
    // class statement does.
    py::object metaclass = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(base.ptr())));
    return metaclass(py::str(name_), py::make_tuple(base), namespace_);
}

}  // namespace connectors
