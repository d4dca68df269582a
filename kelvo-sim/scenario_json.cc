#include "scenario_json.h"

#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ksim {

namespace {

using Json = nlohmann::ordered_json;

// Builds the document from the parser's events. The parser itself keeps its
// own stack; this one holds the open containers, each object with an index
// of its keys (the ordered map alone would search its members for every key
// it is given).
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(Json(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t& /*text*/) { return put(Json(v)) != nullptr; }
    bool string(string_t& v) { return put(Json(std::move(v))) != nullptr; }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))) != nullptr; }

    bool start_object(std::size_t /*size*/) { return open(Json::object()); }
    bool start_array(std::size_t /*size*/) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Open& top = open_.back();
        auto& members = top.value->get_ref<Json::object_t&>();
        auto [at, added] = top.keys.try_emplace(k, members.size());
        if (added) members.Container::emplace_back(std::move(k), nullptr);
        pending_ = &members.Container::operator[](at->second).second;
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    Json root;
    const std::string& error() const { return error_; }

private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;  // an object's members by name
    };

    // Places a value where the document stands: the root, the end of the
    // open array, or the member the last key named.
    Json* put(Json v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* top = open_.back().value;
        if (top->is_array()) {
            auto& items = top->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *pending_ = std::move(v);
        return pending_;
    }

    bool open(Json empty) {
        if (open_.size() >= kMaxScenarioDepth) {
            error_ = "values are nested deeper than " + std::to_string(kMaxScenarioDepth) + " levels";
            return false;
        }
        Json* at = put(std::move(empty));
        open_.push_back(Open{at, {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<Open> open_;
    Json* pending_ = nullptr;
    std::string error_;
};

}  // namespace

nlohmann::ordered_json parse_scenario_json(const std::string& text) {
    Builder b;
    if (!Json::sax_parse(text, &b) || !b.error().empty())
        throw std::runtime_error(b.error().empty() ? "the JSON cannot be read" : b.error());
    return std::move(b.root);
}

}  // namespace ksim
