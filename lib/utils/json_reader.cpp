#include "lib/utils/json_reader.h"

#include <nlohmann/json.hpp>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

namespace zv {

namespace {

// The members of an object while all of them are texts, laid out as the
// text table they become: one buffer and the offsets into it.
class TextMembers {
public:
    void add(std::string_view key, std::string_view value) {
        at_.push_back(text_.size());
        text_ += key;
        at_.push_back(text_.size());
        text_ += value;
    }
    size_t size() const { return at_.size() / 2; }
    bool empty() const { return at_.empty(); }

    // Into a map of values, as the parser would have built it.
    void spill(Map& into) const {
        for (size_t i = 0; i < size(); ++i) into.set(Value(key(i)), Value(value(i)));
    }

    // A table when the keys differ; else a map, in which a repeated key
    // keeps its first position and its last value.
    Value take() const {
        if (!keys_differ()) return as_map();
        auto table = std::make_shared<TextTable>();
        table->reserve(size(), text_.size());
        for (size_t i = 0; i < size(); ++i)
            if (!table->add(key(i), value(i))) return as_map();
        return Value(Map(std::shared_ptr<const TextTable>(std::move(table))));
    }

private:
    std::string_view key(size_t i) const { return {text_.data() + at_[2 * i], at_[2 * i + 1] - at_[2 * i]}; }
    std::string_view value(size_t i) const {
        size_t end = 2 * i + 2 < at_.size() ? at_[2 * i + 2] : text_.size();
        return {text_.data() + at_[2 * i + 1], end - at_[2 * i + 1]};
    }
    Value as_map() const {
        Value out = Value::empty_map();
        spill(out.as_map());
        return out;
    }
    // Through an open-addressed set of positions, twice the keys in size.
    bool keys_differ() const {
        constexpr uint32_t kFree = UINT32_MAX;
        if (size() >= kFree / 2) return false;
        std::vector<uint32_t> slots(std::bit_ceil(2 * size()), kFree);
        const size_t mask = slots.size() - 1;
        for (size_t i = 0; i < size(); ++i) {
            size_t at = std::hash<std::string_view>{}(key(i)) & mask;
            for (; slots[at] != kFree; at = (at + 1) & mask)
                if (key(slots[at]) == key(i)) return false;
            slots[at] = static_cast<uint32_t>(i);
        }
        return true;
    }

    std::string text_;
    std::vector<size_t> at_;  // key start, value start, key start, ...
};

enum class TextObjects { AsMaps, AsTables };

// Builds the Value tree while nlohmann's parser walks the text: no
// intermediate json document is made.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ValueBuilder(TextObjects text_objects = TextObjects::AsMaps)
        : tables_(text_objects == TextObjects::AsTables) {}

    bool null() override { return put(Value()); }
    bool boolean(bool v) override { return put(Value(v)); }
    bool number_integer(number_integer_t v) override { return put(Value(static_cast<Int>(v))); }
    bool number_unsigned(number_unsigned_t v) override { return put(Value(static_cast<Int>(v))); }
    bool number_float(number_float_t v, const string_t&) override { return put(Value(static_cast<double>(v))); }
    bool string(string_t& v) override {
        // A long text moves into its value whole rather than be copied into a table.
        if (!stack_.empty() && stack_.back().texts && stack_.back().key.size() + v.size() <= kTableFieldMaxBytes) {
            stack_.back().members.add(stack_.back().key, v);
            return true;
        }
        return put(Value(std::move(v)));
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        check_depth();
        stack_.push_back(Frame{Value::empty_map(), {}, tables_, {}});
        return true;
    }
    bool key(string_t& k) override {
        // Assigned, not moved: both buffers keep their room for the next key.
        stack_.back().key.assign(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        check_depth();
        stack_.push_back(Frame{Value::empty_list(), {}, false, {}});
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
        bool texts;  // an object whose members so far are all texts, kept in `members`
        TextMembers members;
    };

    // Values are freed and printed recursively: a hostile file must not
    // nest deep enough to exhaust the stack.
    void check_depth() const {
        if (stack_.size() >= kMaxDepth)
            throw JsonParseError("Invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }

    static constexpr size_t kMaxDepth = 512;
    static constexpr size_t kTableFieldMaxBytes = size_t{64} << 10;

    bool put(Value v) {
        if (stack_.empty()) {
            result_ = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.texts) {
            top.texts = false;
            top.members.spill(top.container.as_map());
            top.members = TextMembers();
        }
        if (top.container.is_map()) top.container.as_map().set(Value(top.key), std::move(v));
        else top.container.push_back(std::move(v));
        return true;
    }

    bool close() {
        Frame& top = stack_.back();
        Value done = top.texts && !top.members.empty() ? top.members.take() : std::move(top.container);
        stack_.pop_back();
        return put(std::move(done));
    }

    bool tables_;
    std::vector<Frame> stack_;
    Value result_;
};

// The length of each value as written (a string between its quotes, a
// number or a literal), measured over text that arrives in pieces.
class ValueLengths {
public:
    void feed(std::string_view piece) {
        const char* p = piece.data();
        const char* const end = p + piece.size();
        while (p < end) p = in_string_ ? string_part(p, end) : between_strings(p, end);
    }
    // The longest so far, an unclosed string included.
    size_t longest() const { return in_string_ ? std::max(longest_, run_) : longest_; }

private:
    // (Locals, not members, in the loops: a store through a char pointer
    // could change any member, so they would be read again per byte.)
    const char* between_strings(const char* p, const char* end) {
        size_t run = run_, longest = longest_;
        for (; p < end; ++p) {
            switch (*p) {
                case '"':
                    in_string_ = true;
                    escaped_ = false;
                    run_ = 0;
                    longest_ = longest;
                    return p + 1;
                case ' ': case '\t': case '\r': case '\n': case ',': case ':': case '[': case ']': case '{': case '}':
                    run = 0;
                    break;
                default:
                    longest = std::max(longest, ++run);
            }
        }
        run_ = run;
        longest_ = longest;
        return p;
    }
    const char* string_part(const char* p, const char* end) {
        const char* const start = p;
        bool escaped = escaped_;
        for (; p < end; ++p) {
            if (*p == '"' && !escaped) {
                in_string_ = false;
                longest_ = std::max(longest_, run_ + static_cast<size_t>(p - start));
                run_ = 0;
                return p + 1;
            }
            escaped = *p == '\\' && !escaped;
        }
        run_ += static_cast<size_t>(p - start);
        escaped_ = escaped;
        return p;
    }

    bool in_string_ = false;
    bool escaped_ = false;  // the string's last character is a backslash that escapes the next
    size_t run_ = 0;
    size_t longest_ = 0;
};

// A file read a block at a time, into the parser or through a measure.
class FileBlocks : public std::streambuf {
public:
    explicit FileBlocks(int fd) : fd_(fd), block_(kBlockBytes) {}

    // The next block; empty at the end of the file.
    std::string_view next() {
        ssize_t n;
        do n = ::read(fd_, block_.data(), block_.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) throw std::system_error(errno, std::generic_category());
        setg(block_.data(), block_.data(), block_.data() + n);
        return {block_.data(), static_cast<size_t>(n)};
    }

protected:
    int_type underflow() override {
        if (gptr() == egptr() && next().empty()) return traits_type::eof();
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr size_t kBlockBytes = size_t{1} << 18;
    int fd_;
    std::vector<char> block_;
};

}  // namespace

std::size_t longest_json_value(std::string_view text) {
    ValueLengths lengths;
    lengths.feed(text);
    return lengths.longest();
}

Value parse_json(std::string_view text) {
    ValueBuilder builder;
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok) throw JsonParseError("Invalid JSON");
    return builder.take();
}

Value parse_json_stream(int fd, std::size_t value_max_bytes) {
    // Measured in a pass of its own first: the parser would hold a long
    // value twice before its end showed it to be too long.
    FileBlocks blocks(fd);
    ValueLengths lengths;
    while (true) {
        std::string_view block = blocks.next();
        if (block.empty()) break;
        lengths.feed(block);
    }
    if (lengths.longest() > value_max_bytes) throw JsonValueTooLong(lengths.longest());
    if (::lseek(fd, 0, SEEK_SET) != 0) throw std::system_error(errno, std::generic_category());
    std::istream in(&blocks);
    ValueBuilder builder(TextObjects::AsTables);
    if (!nlohmann::json::sax_parse(in, &builder)) throw JsonParseError("Invalid JSON");
    return builder.take();
}

}  // namespace zv
