/*
 * Defines a Python type whose instances run a C++ body when called. make_callable allocates the
 * object and hands it a Callable, which the object owns until dealloc. A call enters through call,
 * which lets bind sort the arguments into parameter order, runs the body and turns C++ exceptions
 * into Python ones. Read through an instance of a class that holds it, the object passes through
 * bind_to, so that instance arrives as the first argument.
 */
#include "method.h"

#include <cstddef>
#include <memory>

namespace connectors {
namespace {

struct Callable {
    std::string qualname;
    Signature signature;
    Body body;
};

struct CallableObject {
    // The head has to stay first, because the code casts freely between PyObject and
    // CallableObject pointers.
    PyObject_HEAD
    PyObject *dict;
    PyObject *weakrefs;
    // Held by pointer because tp_alloc hands out zeroed memory and runs no C++ constructors, which
    // the string and function members need.
    Callable *callable;
};

[[noreturn]] void raise_type_error(const std::string &message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

std::string plural(std::size_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Binds positional and keyword arguments to the parameters as a def would.
Arguments bind(const Callable &callable, PyObject *args, PyObject *kwargs) {
    const auto &names = callable.signature.parameters;
    // "FileConnector.captureScreenshot" becomes "captureScreenshot()". Without a dot, rfind gives
    // npos, adding 1 wraps to 0 and the whole name is kept.
    const std::string name = callable.qualname.substr(callable.qualname.rfind('.') + 1) + "()";
    const auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    if (given > names.size())
        raise_type_error(name + " takes " + plural(names.size(), "positional argument") + " but " +
                         std::to_string(given) + (given == 1 ? " was" : " were") + " given");

    // The values start as null objects, which marks "not given" and differs from None: an explicit
    // None counts as given in the checks below.
    Arguments values(names.size());
    for (std::size_t i = 0; i < given; ++i)
        values[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, i));

    if (kwargs) {
        PyObject *key = nullptr;
        PyObject *value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            const std::string keyword = py::str(key);
            std::size_t i = 0;
            while (i < names.size() && names[i] != keyword) ++i;
            if (i == names.size())
                raise_type_error(name + " got an unexpected keyword argument '" + keyword + "'");
            // Keyword names are unique within one call, so a value already present came from a
            // positional argument.
            if (values[i])
                raise_type_error(name + " got multiple values for argument '" + keyword + "'");
            values[i] = py::reinterpret_borrow<py::object>(value);
        }
    }

    std::vector<std::string> missing;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (values[i]) continue;
        // With parameters self and parent and required = 1, a call without arguments reports
        // 'self' as missing, while an omitted parent just becomes None.
        if (i < callable.signature.required) missing.push_back("'" + names[i] + "'");
        values[i] = py::none();
    }
    if (!missing.empty()) {
        std::string listed = missing.back();
        if (missing.size() > 1) {
            listed = missing.front();
            // Three missing names read "'a', 'b' and 'c'"; with two the loop adds nothing and the
            // result is "'a' and 'b'".
            for (std::size_t i = 1; i + 1 < missing.size(); ++i) listed += ", " + missing[i];
            listed += " and " + missing.back();
        }
        raise_type_error(name + " missing " + plural(missing.size(), "required positional argument") +
                         ": " + listed);
    }
    return values;
}

// The interpreter calls this through a C pointer, so errors must not leave as C++ exceptions. Each
// handler sets the Python error that has to accompany a null result.
PyObject *call(PyObject *self, PyObject *args, PyObject *kwargs) {
    const Callable &callable = *reinterpret_cast<CallableObject *>(self)->callable;
    try {
        // release() passes the result's reference on to the interpreter.
        return callable.body(bind(callable, args, kwargs)).release().ptr();
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (py::builtin_exception &error) {
        // pybind11's own exceptions, such as py::type_error, derive from std::exception. Caught
        // after it, they would all turn into RuntimeError.
        error.set_error();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

// Functions bind to an instance as a bound method; so do these.
PyObject *bind_to(PyObject *self, PyObject *instance, PyObject *) {
    // Access through the class itself supplies no instance and gives back the callable unbound, as
    // a new reference.
    if (instance == nullptr || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

PyObject *repr(PyObject *self) {
    const auto &qualname = reinterpret_cast<CallableObject *>(self)->callable->qualname;
    return PyUnicode_FromFormat("<function %s at %p>", qualname.c_str(), self);
}

void dealloc(PyObject *self) {
    auto *object = reinterpret_cast<CallableObject *>(self);
    // Weak references are cleared first, while the object's other fields are still intact for
    // their callbacks.
    if (object->weakrefs) PyObject_ClearWeakRefs(self);
    Py_CLEAR(object->dict);
    // Destroying the body also releases the Python objects its lambda captured.
    delete object->callable;
    Py_TYPE(self)->tp_free(self);
}

PyGetSetDef getset[] = {
    {const_cast<char *>("__dict__"), PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// One static type for the whole process: a second run of the module body
// (a re-import) reuses it.
PyTypeObject *callable_type() {
    static PyTypeObject type = [] {
        PyTypeObject t{};
        reinterpret_cast<PyObject *>(&t)->ob_refcnt = 1;
        t.tp_name = "connectors.function";
        t.tp_basicsize = sizeof(CallableObject);
        // Without the garbage collection flag, the collector cannot see cycles through a captured
        // object or the attribute dictionary. A body stored on an object must therefore not hold
        // that object strongly.
        t.tp_flags = Py_TPFLAGS_DEFAULT;
        t.tp_dealloc = dealloc;
        t.tp_repr = repr;
        t.tp_call = call;
        t.tp_descr_get = bind_to;
        t.tp_getattro = PyObject_GenericGetAttr;
        t.tp_setattro = PyObject_GenericSetAttr;
        t.tp_getset = getset;
        // The two offsets tell the interpreter where the dictionary and the weak reference list
        // live; both start as null and are filled on first use.
        t.tp_dictoffset = offsetof(CallableObject, dict);
        t.tp_weaklistoffset = offsetof(CallableObject, weakrefs);
        return t;
    }();
    // The flag check skips the set-up once it has succeeded; after a failure the next call tries
    // again.
    if (!(type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&type) < 0) throw py::error_already_set();
    return &type;
}

}  // namespace

py::object make_callable(const std::string &module_name, const std::string &qualname,
                         Signature signature, Body body) {
    PyTypeObject *type = callable_type();
    // The unique_ptr keeps ownership until the allocation has succeeded, so an error thrown in
    // between still frees the Callable.
    auto callable = std::make_unique<Callable>(Callable{qualname, std::move(signature), std::move(body)});
    auto self = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
    if (!self) throw py::error_already_set();
    reinterpret_cast<CallableObject *>(self.ptr())->callable = callable.release();

    self.attr("__module__") = py::str(module_name);
    self.attr("__name__") = py::str(qualname.substr(qualname.rfind('.') + 1));
    self.attr("__qualname__") = py::str(qualname);
    self.attr("__doc__") = py::none();
    return self;
}

}  // namespace connectors
