/*
 * Makes Python callables whose body is a C++ function. make_callable stores the signature, the
 * body and its captured objects in an object of one static type; the interpreter then enters
 * through call, which binds the arguments to a small array, hands them to the body as a Call and
 * turns C++ exceptions into Python errors. The object takes part in garbage collection, so
 * captured Python objects belong in the captured tuple, where traverse can see them. Once clear
 * has run, the object still exists but calls to it do nothing.
 */
#include "method.h"

#include "host.h"

#include <cstddef>

namespace connectors {

struct CallAccess {
    static Call make(PyObject *const *arguments, PyObject *captured, PyObject *module, void *state) {
        return Call(arguments, captured, module, state);
    }
};

namespace {

// Sizes the argument array on the stack in call; make_callable refuses longer signatures, so bind
// can never write past it.
constexpr std::size_t max_parameters = 4;

// What a callable is, apart from its Python objects.
struct Definition {
    // The part after the last dot becomes __name__ and the name shown in argument errors.
    std::string qualname;
    std::vector<py::object> parameters;  // interned names
    // Counts the leading parameters that must be given; the ones after them become None when left
    // out.
    std::size_t required;
    Body body;
    // Shared with whoever made the callable, and released when the callable is deallocated.
    std::shared_ptr<void> state;
};

// Laid out for the C API: memory comes zeroed from tp_alloc and no C++ constructor runs, so the
// members are plain pointers. The references in dict, module and captured are owned.
struct CallableObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject *dict;
    PyObject *weakrefs;
    PyObject *module;
    PyObject *captured;
    // Owned, and left alone by clear, because call and repr still read it afterwards; only dealloc
    // deletes it.
    Definition *definition;
    bool cleared;  // by the collector: the body's objects are gone
};

CallableObject *as_callable(PyObject *self) { return reinterpret_cast<CallableObject *>(self); }

// The name a def would give in its argument errors.
std::string call_name(const Definition &definition) {
    // "FileConnector.captureScreenshot" gives "captureScreenshot()". Without a dot rfind returns
    // npos, and npos + 1 wraps to 0, so the whole name is used.
    return definition.qualname.substr(definition.qualname.rfind('.') + 1) + "()";
}

std::string plural(std::size_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

[[noreturn]] void raise_type_error(const std::string &message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raise_too_many(const Definition &definition, std::size_t given) {
    raise_type_error(call_name(definition) + " takes " +
                     plural(definition.parameters.size(), "positional argument") + " but " + std::to_string(given) +
                     (given == 1 ? " was" : " were") + " given");
}

[[noreturn]] void raise_missing(const Definition &definition, PyObject *const *values) {
    // To be called only when a required value is null, otherwise the list is empty and back() is
    // undefined. It collects all the missing names, not just the first.
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < definition.required; ++i)
        if (values[i] == nullptr) missing.push_back("'" + std::string(py::str(definition.parameters[i])) + "'");
    std::string listed = missing.back();
    if (missing.size() > 1) {
        listed = missing.front();
        // For a, b and c the text starts as 'a', this loop adds 'b' after a comma, and the last
        // name follows "and": 'a', 'b' and 'c'.
        for (std::size_t i = 1; i + 1 < missing.size(); ++i) listed += ", " + missing[i];
        listed += " and " + missing.back();
    }
    raise_type_error(call_name(definition) + " missing " +
                     plural(missing.size(), "required positional argument") + ": " + listed);
}

std::size_t parameter_index(const Definition &definition, PyObject *keyword) {
    const std::size_t count = definition.parameters.size();
    // Keyword names are usually interned like the parameters, so identity finds most of them
    // without a comparison; the second loop catches equal texts that are separate objects.
    for (std::size_t i = 0; i < count; ++i)
        if (definition.parameters[i].ptr() == keyword) return i;
    for (std::size_t i = 0; i < count; ++i) {
        const int equal = PyObject_RichCompareBool(definition.parameters[i].ptr(), keyword, Py_EQ);
        if (equal < 0) throw py::error_already_set();
        if (equal) return i;
    }
    if (!PyUnicode_Check(keyword)) raise_type_error(call_name(definition) + " keywords must be strings");
    raise_type_error(call_name(definition) + " got an unexpected keyword argument '" +
                     std::string(py::str(keyword)) + "'");
}

// Binds positional and keyword arguments to the parameters as a def would;
// the values are borrowed from the caller's.
void bind(const Definition &definition, PyObject *const *args, std::size_t given, PyObject *keywords,
          PyObject **values) {
    const std::size_t count = definition.parameters.size();
    if (given > count) raise_too_many(definition, given);
    for (std::size_t i = 0; i < given; ++i) values[i] = args[i];
    // Null marks a parameter as not yet filled; the keyword loop relies on it to detect a value
    // given twice.
    for (std::size_t i = given; i < count; ++i) values[i] = nullptr;

    if (keywords != nullptr) {
        const Py_ssize_t keyword_count = PyTuple_GET_SIZE(keywords);
        for (Py_ssize_t k = 0; k < keyword_count; ++k) {
            PyObject *keyword = PyTuple_GET_ITEM(keywords, k);
            const std::size_t i = parameter_index(definition, keyword);
            if (values[i] != nullptr)
                raise_type_error(call_name(definition) + " got multiple values for argument '" +
                                 std::string(py::str(keyword)) + "'");
            // Keyword values follow the positional ones in the same array: with one positional
            // argument, the first keyword's value is args[1].
            values[i] = args[given + static_cast<std::size_t>(k)];
        }
    }

    // Positions below given are already filled, so only the rest can need None or be missing.
    for (std::size_t i = given; i < count; ++i) {
        if (values[i] != nullptr) continue;
        if (i < definition.required) raise_missing(definition, values);
        values[i] = Py_None;
    }
}

// The vector call protocol: a bound method passes its instance and the
// arguments without making a tuple.
PyObject *call(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *keywords) {
    CallableObject *object = as_callable(self);
    const Definition &definition = *object->definition;
    // Checked before binding, so a cleared callable returns None whatever its arguments are.
    if (object->cleared) Py_RETURN_NONE;
    try {
        PyObject *values[max_parameters];
        // The count shares its word with a flag bit, which PyVectorcall_NARGS strips.
        bind(definition, args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)), keywords, values);
        return definition.body(CallAccess::make(values, object->captured, object->module, definition.state.get()))
            .release()
            .ptr();
    } catch (py::error_already_set &error) {
        // No C++ exception may unwind through the interpreter's C frames, so each becomes the
        // current Python error and null is returned. The std::exception handler comes last because
        // it would also catch the two pybind11 types.
        error.restore();
    } catch (py::builtin_exception &error) {
        error.set_error();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

// Functions bind to an instance as a bound method; so do these.
PyObject *bind_to(PyObject *self, PyObject *instance, PyObject *) {
    // Access through the class passes no instance and yields the callable itself, as a new
    // reference; self must then be given explicitly.
    if (instance == nullptr || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

PyObject *repr(PyObject *self) {
    return PyUnicode_FromFormat("<function %s at %p>", as_callable(self)->definition->qualname.c_str(), self);
}

// Parameter names are strings and cannot form a cycle. The state is invisible here, so a cycle
// that runs through a Python object held there would never be collected.
int traverse(PyObject *self, visitproc visit, void *arg) {
    CallableObject *object = as_callable(self);
    Py_VISIT(object->dict);
    Py_VISIT(object->module);
    Py_VISIT(object->captured);
    return 0;
}

int clear(PyObject *self) {
    CallableObject *object = as_callable(self);
    // Breaking a cycle can call back into it (a Qt object of the cycle that
    // goes emits destroyed), so the body is not run once its objects are gone.
    object->cleared = true;
    // Py_CLEAR nulls the field before dropping the reference, so code that runs during the release
    // never finds a dying object there.
    Py_CLEAR(object->dict);
    Py_CLEAR(object->module);
    Py_CLEAR(object->captured);
    return 0;
}

void dealloc(PyObject *self) {
    CallableObject *object = as_callable(self);
    // Untracked first, so that a collection started by the releases below cannot traverse a
    // half-dismantled object.
    PyObject_GC_UnTrack(self);
    if (object->weakrefs) PyObject_ClearWeakRefs(self);
    Py_CLEAR(object->dict);
    Py_CLEAR(object->module);
    Py_CLEAR(object->captured);
    delete object->definition;
    Py_TYPE(self)->tp_free(self);
}

// In a static type, a dict offset lets attributes be stored but does not expose __dict__; this
// entry does.
PyGetSetDef getset[] = {
    {const_cast<char *>("__dict__"), PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python 3.8 names the flag provisionally.
#if PY_VERSION_HEX >= 0x03090000
constexpr unsigned long vectorcall_flag = Py_TPFLAGS_HAVE_VECTORCALL;
#else
constexpr unsigned long vectorcall_flag = _Py_TPFLAGS_HAVE_VECTORCALL;
#endif

// One static type for the whole process: a second run of the module body
// (a re-import) reuses it.
PyTypeObject *callable_type() {
    static PyTypeObject type = [] {
        PyTypeObject t{};
        // Static storage has no allocator to set the count, so the type starts with one reference
        // of its own.
        reinterpret_cast<PyObject *>(&t)->ob_refcnt = 1;
        t.tp_name = "connectors.function";
        t.tp_basicsize = sizeof(CallableObject);
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | vectorcall_flag;
        t.tp_dealloc = dealloc;
        t.tp_vectorcall_offset = offsetof(CallableObject, vectorcall);
        t.tp_repr = repr;
        // Calls that arrive with a tuple and a dict are unpacked and sent to the same vectorcall
        // entry.
        t.tp_call = PyVectorcall_Call;
        t.tp_traverse = traverse;
        t.tp_clear = clear;
        t.tp_descr_get = bind_to;
        t.tp_getattro = PyObject_GenericGetAttr;
        t.tp_setattro = PyObject_GenericSetAttr;
        t.tp_getset = getset;
        t.tp_dictoffset = offsetof(CallableObject, dict);
        t.tp_weaklistoffset = offsetof(CallableObject, weakrefs);
        t.tp_free = PyObject_GC_Del;
        return t;
    }();
    // If readying fails the flag stays unset, so the next call tries again.
    if (!(type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&type) < 0) throw py::error_already_set();
    return &type;
}

}  // namespace

py::object make_callable(py::handle module, const std::string &qualname, const Signature &signature, Body body,
                         py::tuple captured, std::shared_ptr<void> state) {
    if (signature.parameters.size() > max_parameters || signature.required > signature.parameters.size())
        throw std::logic_error("unsupported signature for " + qualname);
    // The unique_ptr frees the definition if interning a name or allocating the object throws.
    auto definition = std::make_unique<Definition>(Definition{qualname, {}, signature.required, body, std::move(state)});
    for (const std::string &parameter : signature.parameters) definition->parameters.push_back(interned(parameter.c_str()));

    PyTypeObject *type = callable_type();
    auto self = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
    if (!self) throw py::error_already_set();
    CallableObject *object = as_callable(self.ptr());
    object->vectorcall = call;
    // From here dealloc owns the definition, and nothing between the allocation and the last field
    // can throw. If setting an attribute below fails, self's destructor frees everything.
    object->definition = definition.release();
    // The module arrives borrowed and needs a reference of its own; the captured tuple arrives by
    // value, so its reference is simply handed over.
    object->module = module.inc_ref().ptr();
    object->captured = captured.release().ptr();

    self.attr("__module__") = PyModule_Check(module.ptr()) ? py::object(module.attr("__name__")) : py::none();
    self.attr("__name__") = py::str(qualname.substr(qualname.rfind('.') + 1));
    self.attr("__qualname__") = py::str(qualname);
    self.attr("__doc__") = py::none();
    return self;
}

}  // namespace connectors
