/*
 * Collects a class body in one Python dict and turns it into a class by calling the base's
 * metaclass. The calls chain, and each stores its entry under the given name, so a repeated name
 * replaces the earlier entry. A property looks up its getter and notify signal in that dict, so
 * both must be added before it; create comes last.
 */
#include "qt_class.h"

namespace connectors {

QtClass::QtClass(const QtCore &qt, std::string name, std::string module_name)
    : qt_(qt), name_(std::move(name)), module_name_(std::move(module_name)) {
    namespace_["__module__"] = py::str(module_name_);
    namespace_["__qualname__"] = py::str(name_);
}

py::object QtClass::callable(const char *name, Signature signature, Body body) const {
    return make_callable(module_name_, name_ + "." + name, std::move(signature), std::move(body));
}

QtClass &QtClass::signal(const char *name, py::tuple argument_types) {
    namespace_[name] = qt_.Signal(*argument_types);
    return *this;
}

QtClass &QtClass::method(const char *name, Signature signature, Body body) {
    namespace_[name] = callable(name, std::move(signature), std::move(body));
    return *this;
}

QtClass &QtClass::slot(const char *name, py::tuple argument_types, py::object result_type, Signature signature,
                       Body body) {
    // With a result type of None the keyword is left out altogether, rather than passed as None.
    py::dict options;
    if (!result_type.is_none()) options["result"] = result_type;
    py::object marker = qt_.Slot(*argument_types, **options);
    namespace_[name] = marker(callable(name, std::move(signature), std::move(body)));
    return *this;
}

QtClass &QtClass::property(const char *name, py::object type, const char *getter, const char *notify) {
    namespace_[name] = qt_.Property(type, namespace_[getter], py::arg("notify") = namespace_[notify]);
    return *this;
}

// Calling the base's own type, not plain type, lets the binding process the Signal, Slot and
// Property entries.
py::object QtClass::create(py::handle base) const {
    py::object metaclass = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(base.ptr())));
    return metaclass(py::str(name_), py::make_tuple(base), namespace_);
}

}  // namespace connectors
