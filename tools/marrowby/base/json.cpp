// The JSON value and its writer: two-space indented, keys in their order, strings
// escaped as JSON wants.
#include "base/json.h"

#include <cstdio>

namespace marrowby {
namespace {

// Values and object keys both pass through here. The bytes are taken as unsigned: as signed chars,
// UTF-8 bytes from 0x80 up would be negative, pass the test for control characters and be escaped.
void WriteString(std::ostream& out, const std::string& text) {
    out << '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    snprintf(escape, sizeof escape, "\\u%04x", c);
                    out << escape;
                } else {
                    out << static_cast<char>(c);
                }
        }
    }
    out << '"';
}

}  // namespace

// The value must already hold an Object, or std::get throws; a default Json is null, so start from
// Json::Object{}. Existing keys aren't searched: setting one twice writes it twice.
Json& Json::Set(std::string key, Json value) {
    std::get<Object>(value_).emplace_back(std::move(key), std::move(value));
    return *this;
}

// Needs a value that already holds an Array, as Set needs an Object. Returning *this lets calls be
// chained.
Json& Json::Push(Json value) {
    std::get<Array>(value_).push_back(std::move(value));
    return *this;
}

// The indent is the column of the closing bracket; the opening one goes wherever the stream
// stands, such as after a key. At indent 2, members start at column 4 and the bracket closes at
// column 2. No newline follows the value.
void Json::Write(std::ostream& out, int indent) const {
    std::string inner(indent + 2, ' '), outer(indent, ' ');
    if (std::holds_alternative<std::nullptr_t>(value_)) {
        out << "null";
    } else if (const bool* b = std::get_if<bool>(&value_)) {
        out << (*b ? "true" : "false");
    } else if (const int64_t* n = std::get_if<int64_t>(&value_)) {
        out << *n;
    } else if (const std::string* s = std::get_if<std::string>(&value_)) {
        WriteString(out, *s);
    } else if (const Array* array = std::get_if<Array>(&value_)) {
        if (array->empty()) {
            out << "[]";
            return;
        }
        out << "[\n";
        for (size_t i = 0; i < array->size(); ++i) {
            out << inner;
            (*array)[i].Write(out, indent + 2);
            out << (i + 1 < array->size() ? ",\n" : "\n");
        }
        out << outer << "]";
    } else if (const Object* object = std::get_if<Object>(&value_)) {
        if (object->empty()) {
            out << "{}";
            return;
        }
        out << "{\n";
        for (size_t i = 0; i < object->size(); ++i) {
            out << inner;
            WriteString(out, (*object)[i].first);
            out << ": ";
            (*object)[i].second.Write(out, indent + 2);
            out << (i + 1 < object->size() ? ",\n" : "\n");
        }
        out << outer << "}";
    }
}

std::ostream& operator<<(std::ostream& out, const Json& json) {
    json.Write(out);
    return out;
}

}  // namespace marrowby
