#include "lib/utils/json_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zv {

namespace {

// Builds the Value tree while nlohmann's parser walks the text: no
// intermediate json document is made.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return put(Value()); }
    bool boolean(bool v) override { return put(Value(v)); }
    bool number_integer(number_integer_t v) override { return put(Value(static_cast<Int>(v))); }
    bool number_unsigned(number_unsigned_t v) override { return put(Value(static_cast<Int>(v))); }
    bool number_float(number_float_t v, const string_t&) override { return put(Value(static_cast<double>(v))); }
    bool string(string_t& v) override { return put(Value(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        check_depth();
        stack_.push_back(Frame{Value::empty_map(), {}});
        return true;
    }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        check_depth();
        stack_.push_back(Frame{Value::empty_list(), {}});
        return true;
    }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // nlohmann prefixes "[json.exception.parse_error.101] parse error at ...": keep the readable part.
        if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
        throw JsonParseError("Invalid JSON at byte " + std::to_string(position) + " near '" + last_token +
                             "': " + what);
    }

    Value take() { return std::move(result_); }

private:
    struct Frame {
        Value container;
        std::string key;
    };

    // Values are freed and printed recursively: a hostile file must not
    // nest deep enough to exhaust the stack.
    void check_depth() const {
        if (stack_.size() >= kMaxDepth)
            throw JsonParseError("Invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }

    static constexpr size_t kMaxDepth = 512;

    bool put(Value v) {
        if (stack_.empty()) {
            result_ = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.container.is_map()) top.container.as_map().set(Value(top.key), std::move(v));
        else top.container.push_back(std::move(v));
        return true;
    }

    bool close() {
        Value done = std::move(stack_.back().container);
        stack_.pop_back();
        return put(std::move(done));
    }

    std::vector<Frame> stack_;
    Value result_;
};

}  // namespace

std::size_t longest_json_value(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t longest = 0, run = 0;
    while (p < end) {
        const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        const char* stop = quote ? quote : end;
        // Between strings: numbers and literals, runs of anything that is
        // neither a separator nor white space.
        for (; p < stop; ++p) {
            switch (*p) {
                case ' ': case '\t': case '\r': case '\n': case ',': case ':': case '[': case ']': case '{': case '}':
                    run = 0;
                    break;
                default:
                    longest = std::max(longest, ++run);
            }
        }
        run = 0;
        if (!quote) break;
        const char* close = quote + 1;
        for (;;) {
            close = static_cast<const char*>(std::memchr(close, '"', static_cast<std::size_t>(end - close)));
            if (!close) return std::max(longest, static_cast<std::size_t>(end - quote - 1));
            const char* b = close;
            while (b > quote + 1 && b[-1] == '\\') --b;
            if ((close - b) % 2 == 0) break;  // not escaped
            ++close;
        }
        longest = std::max(longest, static_cast<std::size_t>(close - quote - 1));
        p = close + 1;
    }
    return longest;
}

Value parse_json(std::string_view text) {
    ValueBuilder builder;
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok) throw JsonParseError("Invalid JSON");
    return builder.take();
}

}  // namespace zv
