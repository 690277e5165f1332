// A caching service's web request with the GIL only where Python must decide: the request's
// stages (core/net/request.hpp) run with the GIL released, each stage's answer is read by the
// service's rule in C++ when simdjson took it, and only a text simdjson refused (or a rule that
// asks) goes through json.loads with the GIL held. Python-facing (uses nanobind).
//
//     std::optional<PyText> found = tunelo::fetch_answer<PyText>(gil, request,
//         [](net::json::Value root, PyText& out) { ...; return Reading::Answered; },  // no GIL
//         [](nb::handle value, PyText& out) { ...; return true; });               // GIL held
#pragma once

#include "core/net/request.hpp"
#include "py/json_py.hpp"
#include "py/runtime.hpp"

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <utility>

namespace tunelo {

// What a stage's document tells a service.
enum class Reading {
    Answered,    // the request ends with this stage's answer
    NotAnswered, // on to the next stage; after the last, no answer
    AskPython,   // only the Python value can tell: the Python rule reads it
};

// A stage's reply that ends the request without an answer, whatever its document: none.
struct NeverHalt {
    bool operator()(const net::StageReply&) const { return false; }
};

// The request's answer, stage by stage. `read(net::json::Value root, Answer& out) -> Reading` reads
// a valid document without the GIL; `read_python(nb::handle value, Answer& out) -> bool` (whether
// it answered) reads json.loads' value with the GIL held, for texts simdjson refused and
// whenever `read` asks. A text that is not UTF-8 or not JSON does not answer. `halt(const
// net::StageReply&) -> bool`, asked first of each stage without the GIL, ends the request there
// without an answer (an endpoint asking to be left alone for a while). nullopt when no stage
// answered.
template <typename Answer, typename Read, typename ReadPython, typename Halt = NeverHalt>
std::optional<Answer> fetch_answer(GilSteps& gil, const net::Request& request, Read&& read,
                                   ReadPython&& read_python, Halt&& halt = {}) {
    net::Stages stages(request);
    for (;;) {
        std::optional<net::StageReply> reply;
        Reading reading = Reading::NotAnswered;
        bool halted = false;
        Answer answer{};
        gil.without([&] {
            reply = stages.next();
            if (!reply || (halted = halt(*reply)) || !reply->document) return;
            if (reply->document->status() == net::json::Status::Valid)
                reading = read(reply->document->root(), answer);
            else if (reply->document->status() == net::json::Status::Unsure)
                reading = Reading::AskPython;
        });
        if (!reply || halted) return std::nullopt;
        if (reading == Reading::AskPython)
            gil.with([&] {
                nanobind::object value = net::json::to_python(*reply->document);
                bool answered = value.is_valid() && read_python(nanobind::handle(value), answer);
                reading = answered ? Reading::Answered : Reading::NotAnswered;
            });
        if (reading == Reading::Answered) return answer;
    }
}

// A text a service found or was given: its UTF-8, or, for the rare text that has none (lone
// surrogates, which only json.loads' strings can hold), the Python str itself.
class PyText {
  public:
    PyText() = default;
    explicit PyText(std::string utf8) : utf8_(std::move(utf8)) {}

    // GIL held. The str's UTF-8 when it has one, else the str.
    static PyText of(nanobind::handle str) {
        Py_ssize_t size;
        if (const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size))
            return PyText(std::string(data, static_cast<size_t>(size)));
        PyErr_Clear();
        PyText text;
        text.str_ = WorkerRef(str);
        return text;
    }

    bool empty() const { return !str_.get().is_valid() && utf8_.empty(); }
    // The UTF-8, or null for a text that has none (never stored, never sent).
    const std::string* utf8() const { return str_.get().is_valid() ? nullptr : &utf8_; }

    // GIL held. A str of the text.
    nanobind::object to_python() const {
        if (str_.get().is_valid()) return nanobind::borrow(str_.get());
        PyObject* str =
            PyUnicode_DecodeUTF8(utf8_.data(), static_cast<Py_ssize_t>(utf8_.size()), nullptr);
        if (!str) throw nanobind::python_error();
        return nanobind::steal(str);
    }

    // GIL held: lets go of the str, if any, now rather than at destruction.
    void release() { str_.reset(); }

  private:
    std::string utf8_;
    WorkerRef str_;
};

} // namespace tunelo
