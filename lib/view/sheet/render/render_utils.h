// Text layout helpers of the sheet renderers: widths in code points (escape
// sequences are applied after alignment, so they are never counted),
// alignment and centring, control characters made visible, and the
// like-pattern selector of dynamic fields.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/utils/regex.h"
#include "lib/utils/text.h"
#include "lib/view/sheet/const.h"

namespace zv::sheet {

// Visible width: the number of UTF-8 code points.
size_t text_width(std::string_view s);

// `text` centred in `width` with `fill`: of the p fill characters the left
// part gets p / 2, plus one when both p and width are odd. A text at least
// as wide as `width` is returned unchanged.
std::string center(std::string_view text, size_t width, std::string_view fill = " ");
// Blanks on the left ("right"), on the right ("left"), or both ("center").
std::string align(std::string_view text, size_t width, FieldAlignment alignment);

// As align, appended to `out`.
void append_aligned(std::string& out, std::string_view text, size_t width, FieldAlignment alignment);
// The same for a text whose width is known.
void append_aligned(std::string& out, std::string_view text, size_t text_width, size_t width,
                    FieldAlignment alignment);

// Field keys to positions, looked up by a view of a key without copying it.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using KeyIndex = std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>>;

// Texts kept for as long as the store lives, packed into blocks: a view of
// one stays valid while more are added, and a text costs no allocation of
// its own. Empty, it costs one pointer.
class TextStore {
public:
    TextStore() = default;
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;
    ~TextStore();
    std::string_view keep(std::string_view text);

private:
    struct Block;
    Block* head_ = nullptr;  // the block being filled, the older ones after it
};

// The dynamic-field selector: like-patterns with every quote removed, each
// in its own group, joined by "|", matched anywhere in a key. No patterns
// match every key. A bad pattern throws SheetRenderError with the
// expression error.
class LikeSelector {
public:
    // Throws SheetRenderError for a pattern that does not compile.
    explicit LikeSelector(const std::vector<std::string>& patterns);
    bool matches(std::string_view key) const;

private:
    std::optional<Regex> regex_;  // none: every key matches
};

}  // namespace zv::sheet
