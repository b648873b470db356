// Python callables whose body is C++.
//
// The binding's Slot decorator stores its signature on the callable, its
// meta-object builder registers class attributes that carry it, and it only
// honours an override of a virtual (QThread.run) that arrives as a bound
// method. So these callables keep an attribute dictionary, bind to instances
// like functions do, and carry __name__, __qualname__ and __module__.
//
// A body is a plain function. The Python objects it works with are the
// callable's own: its module and a tuple of captured objects, both seen by the
// garbage collector, so a cycle through a callable is collected like one
// through a Python function. State that is not a Python object can be shared
// between callables as a C++ object.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace connectors {

namespace py = pybind11;

// What a body is called with.
class Call {
public:
    // The arguments in parameter order; an omitted optional one is None.
    py::handle operator[](std::size_t i) const { return arguments_[i]; }
    py::handle captured(std::size_t i) const { return PyTuple_GET_ITEM(captured_, static_cast<Py_ssize_t>(i)); }
    // The module whose code made the callable.
    py::handle module() const { return module_; }
    template <class State>
    State &state() const {
        return *static_cast<State *>(state_);
    }

private:
    friend struct CallAccess;
    Call(PyObject *const *arguments, PyObject *captured, PyObject *module, void *state)
        : arguments_(arguments), captured_(captured), module_(module), state_(state) {}

    PyObject *const *arguments_;
    PyObject *captured_;
    PyObject *module_;
    void *state_;
};

using Body = py::object (*)(const Call &);

struct Signature {
    std::vector<std::string> parameters;  // "self" first for methods
    std::size_t required;                 // the rest default to None
};

// A callable named `qualname` (its __name__ is the part after the last dot),
// defined by `module`. `state` must hold no Python object.
py::object make_callable(py::handle module, const std::string &qualname, const Signature &signature, Body body,
                         py::tuple captured = py::tuple(), std::shared_ptr<void> state = nullptr);

}  // namespace connectors
