/*
 * Wraps simdjson's DOM parser so that callers see only Document and Value. Document::parse moves
 * the text into a heap-held Impl, reserves padding behind it, parses it and records a Status. Each
 * Value is a simdjson element copied byte for byte into its own buffer through ValueAccess, so it
 * refers into that Impl's parser and is usable only while the Document lives. Every Value method
 * copies the element back out and reads it as the kind the caller asked for.
 */
#include "core/net/json_doc.hpp"

#include "core/base/library_gate.hpp"

#include <simdjson.h>

#include <cstring>
#include <new>
#include <type_traits>

namespace tunelo::net::json {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The byte copies in ValueAccess are sound only while element is trivially copyable and fits
// Value's buffer in size and alignment; the build stops otherwise.
static_assert(std::is_trivially_copyable_v<element> && sizeof(element) <= 2 * sizeof(void*) &&
                  alignof(element) <= alignof(void*),
              "simdjson's element no longer fits in net::json::Value");

// The one friend of Value: make and get copy the element into and out of the private buffer, so no
// simdjson type appears in Value's header.
struct ValueAccess {
    static Value make(const element& e) {
        Value value;
        std::memcpy(value.element_, static_cast<const void*>(&e), sizeof e);
        return value;
    }
    static element get(const Value& value) {
        element e;
        std::memcpy(static_cast<void*>(&e), value.element_, sizeof e);
        return e;
    }
};

namespace {

Value make_value(const element& e) {
    return ValueAccess::make(e);
}

} // namespace

// Kept on the heap so that moving a Document leaves text, parser and root at fixed addresses,
// which the elements inside Values point to. status stays Unsure unless parse proves otherwise.
struct Document::Impl {
    std::string text; // with simdjson's padding reserved behind it
    simdjson::dom::parser parser;
    element root;
    simdjson::error_code error = simdjson::SUCCESS;
    Status status = Status::Unsure;
};

// ---- Value ----

Kind Value::kind() const {
    // Each simdjson type maps to one Kind; NULL_VALUE breaks out of the switch and ends as Null.
    switch (ValueAccess::get(*this).type()) {
    case element_type::OBJECT:
        return Kind::Object;
    case element_type::ARRAY:
        return Kind::Array;
    case element_type::STRING:
        return Kind::String;
    case element_type::INT64:
        return Kind::Int64;
    case element_type::UINT64:
        return Kind::Uint64;
    case element_type::DOUBLE:
        return Kind::Double;
    case element_type::BOOL:
        return Kind::Bool;
    case element_type::NULL_VALUE:
        break;
    }
    return Kind::Null;
}

bool Value::present() const {
    element e = ValueAccess::get(*this);
    switch (e.type()) {
    case element_type::OBJECT:
        // An empty object or array has begin equal to end, so {} and [] are false.
        return simdjson::dom::object(e).begin() != simdjson::dom::object(e).end();
    case element_type::ARRAY:
        return simdjson::dom::array(e).begin() != simdjson::dom::array(e).end();
    case element_type::STRING:
        // Length, not content: "" gives false, "0" gives true, as in Python.
        return e.get_string_length().value_unsafe() != 0;
    case element_type::INT64:
        return int64_t(e) != 0;
    case element_type::UINT64:
        return uint64_t(e) != 0;
    case element_type::DOUBLE:
        return double(e) != 0.0; // -0.0 too; NaN never comes from simdjson
    case element_type::BOOL:
        return bool(e);
    case element_type::NULL_VALUE:
        break;
    }
    return false;
}

bool Value::as_bool() const {
    return bool(ValueAccess::get(*this));
}

int64_t Value::as_int64() const {
    return int64_t(ValueAccess::get(*this));
}

uint64_t Value::as_uint64() const {
    return uint64_t(ValueAccess::get(*this));
}

double Value::as_double() const {
    return double(ValueAccess::get(*this));
}

std::string_view Value::as_string() const {
    return std::string_view(ValueAccess::get(*this));
}

// Stops at the first false from f and returns false; an empty array makes no call and returns
// true.
bool Value::each_element(const std::function<bool(Value)>& f) const {
    for (element item : simdjson::dom::array(ValueAccess::get(*this)))
        if (!f(make_value(item))) return false;
    return true;
}

// begin() is dereferenced with no check, hence the header's rule that the array must not be empty.
Value Value::first_element() const {
    return make_value(*simdjson::dom::array(ValueAccess::get(*this)).begin());
}

bool Value::each_member(const std::function<bool(std::string_view, Value)>& f) const {
    for (simdjson::dom::key_value_pair member : simdjson::dom::object(ValueAccess::get(*this)))
        if (!f(member.key, make_value(member.value))) return false;
    return true;
}

// Every member is scanned instead of stopping at the first match, so for {"a":1,"a":2} found ends
// holding 2.
std::optional<Value> Value::last_member(std::string_view name) const {
    std::optional<Value> found;
    for (simdjson::dom::key_value_pair member : simdjson::dom::object(ValueAccess::get(*this)))
        if (member.key == name) found = make_value(member.value);
    return found;
}

// ---- Document ----

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string text) {
    // Held for the whole parse, the parser's work included.
    base::library_gate::Pass pass; // simdjson's implementation objects are destroyed at exit
    auto impl = std::make_unique<Impl>();
    impl->text = std::move(text);
    size_t size = impl->text.size();
    // The extra capacity lets simdjson read SIMDJSON_PADDING bytes past the end; parse is then
    // told not to copy the text into a padded buffer of its own.
    impl->text.reserve(size + simdjson::SIMDJSON_PADDING);
    // Sized for this text and kMaxDepth levels: deeper nesting makes parse fail and, in valid
    // UTF-8, leaves the status Unsure.
    impl->error = impl->parser.allocate(size, kMaxDepth);
    if (impl->error == simdjson::SUCCESS)
        impl->error = impl->parser.parse(impl->text.data(), size, false).get(impl->root);
    if (impl->error == simdjson::SUCCESS) {
        impl->status = Status::Valid; // simdjson validated the whole text as UTF-8 too
    } else if (impl->error == simdjson::UTF8_ERROR ||
               !simdjson::validate_utf8(impl->text.data(), impl->text.size())) {
        impl->status = Status::NotUtf8;
    }
    return Document(std::move(impl));
}

Status Document::status() const {
    return impl_->status;
}

const std::string& Document::text() const {
    return impl_->text;
}

Value Document::root() const {
    return make_value(impl_->root);
}

} // namespace tunelo::net::json
