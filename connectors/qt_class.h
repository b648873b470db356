// Builds a class the way the binding's own class statement would: a namespace
// holding Signals, Slot-marked methods and Properties, handed to the metaclass
// of the base so that they enter the class's meta-object.
#pragma once

#include "method.h"

#include <string>

namespace connectors {

// The names the module binds from the binding's QtCore.
struct QtCore {
    py::object QObject, Signal, Slot, Property, QThread;
};

inline py::object text_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyUnicode_Type)); }
inline py::object truth_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyBool_Type)); }

class QtClass {
public:
    QtClass(const QtCore &qt, std::string name, py::handle module);

    QtClass &signal(const char *name, py::tuple argument_types = py::tuple());
    QtClass &method(const char *name, const Signature &signature, Body body, py::tuple captured = py::tuple());
    QtClass &slot(const char *name, py::tuple argument_types, py::object result_type, const Signature &signature,
                  Body body, py::tuple captured = py::tuple());
    QtClass &property(const char *name, py::object type, const char *getter, const char *notify);

    py::object create(py::handle base) const;

private:
    py::object callable(const char *name, const Signature &signature, Body body, py::tuple captured) const;

    const QtCore &qt_;
    std::string name_;
    py::handle module_;
    py::dict namespace_;
};

}  // namespace connectors
