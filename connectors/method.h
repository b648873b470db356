// Python callables whose body is C++.
//
// The binding's Slot decorator stores its signature on the callable, its
// meta-object builder registers class attributes that carry it, and it only
// honours an override of a virtual (QThread.run) that arrives as a bound
// method. So these callables keep an attribute dictionary, bind to instances
// like functions do, and carry __name__, __qualname__ and __module__.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

namespace connectors {

namespace py = pybind11;

// The values of one call, in parameter order; omitted optional ones are None.
using Arguments = std::vector<py::object>;
using Body = std::function<py::object(const Arguments &)>;

struct Signature {
    std::vector<std::string> parameters;  // "self" first for methods
    std::size_t required;                 // the rest default to None
};

// A callable named `qualname` (its __name__ is the part after the last dot).
py::object make_callable(const std::string &module_name, const std::string &qualname,
                         Signature signature, Body body);

}  // namespace connectors
