// A small JSON value for inspect --json: objects keep their keys in the order given,
// and null exists (TOML, whose formatter the builder has at hand, has none).
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace marrowby {

class Json {
  public:
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;

    Json() = default;  // null
    Json(std::nullptr_t) {}
    Json(bool value) : value_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Json(T value) : value_(static_cast<int64_t>(value)) {}
    Json(std::string value) : value_(std::move(value)) {}
    Json(const char* value) : value_(std::string(value)) {}
    Json(Array value) : value_(std::move(value)) {}
    Json(Object value) : value_(std::move(value)) {}

    // Appends to an object or an array.
    Json& Set(std::string key, Json value);
    Json& Push(Json value);

    // Two-space indentation; strings escaped, UTF-8 passed through.
    void Write(std::ostream& out, int indent = 0) const;

  private:
    std::variant<std::nullptr_t, bool, int64_t, std::string, Array, Object> value_;
};

std::ostream& operator<<(std::ostream& out, const Json& json);

}  // namespace marrowby
