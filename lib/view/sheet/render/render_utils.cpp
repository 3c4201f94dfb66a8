/*
 * Measures and pads text by UTF-8 code points, keeps texts in a chain of growing memory blocks,
 * and selects keys by pattern. Padding is worked out from the code point count and not from the
 * bytes, and a text that already fills its width is passed on whole, never cut.
 */
#include "lib/view/sheet/render/render_utils.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/utils/util.h"
#include "lib/view/sheet/declaration.h"

namespace zv::sheet {

size_t text_width(std::string_view s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx. Every other byte starts a code point, so a
    // two-byte letter counts once.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string center(std::string_view text, size_t width, std::string_view fill) {
    size_t len = text_width(text);
    if (len >= width) return std::string(text);
    size_t p = width - len;
    // With p = 3, a width of 5 puts 2 fills on the left and 1 on the right; a width of 6 puts 1 on
    // the left and 2 on the right.
    size_t left = p / 2 + ((p % 2 == 1 && width % 2 == 1) ? 1 : 0);
    size_t right = p - left;
    std::string out;
    out.reserve(text.size() + p * fill.size());
    for (size_t i = 0; i < left; ++i) out += fill;
    out += text;
    for (size_t i = 0; i < right; ++i) out += fill;
    return out;
}

std::string align(std::string_view text, size_t width, FieldAlignment alignment) {
    size_t len = text_width(text);
    if (len >= width) return std::string(text);
    switch (alignment) {
        case FieldAlignment::Right: {
            std::string out(width - len, ' ');
            out += text;
            return out;
        }
        case FieldAlignment::Left: {
            std::string out(text);
            out.append(width - len, ' ');
            return out;
        }
        case FieldAlignment::Center: return center(text, width, " ");
    }
    return std::string(text);
}

void append_aligned(std::string& out, std::string_view text, size_t width, FieldAlignment alignment) {
    append_aligned(out, text, text_width(text), width, alignment);
}

// `len` must equal text_width(text), as it is used without measuring. Only the centred case
// measures again, inside center.
void append_aligned(std::string& out, std::string_view text, size_t len, size_t width, FieldAlignment alignment) {
    if (len >= width) {
        out += text;
        return;
    }
    size_t pad = width - len;
    switch (alignment) {
        case FieldAlignment::Right:
            out.append(pad, ' ');
            out += text;
            return;
        case FieldAlignment::Left:
            out += text;
            out.append(pad, ' ');
            return;
        case FieldAlignment::Center: out += center(text, width, " "); return;
    }
}

struct TextStore::Block {
    Block* next;
    size_t size;
    size_t used;
    // The text bytes lie directly behind the header, in the same allocation.
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

TextStore::~TextStore() {
    while (head_) {
        // The link is part of the block being freed, so it is read first.
        Block* next = head_->next;
        ::operator delete(head_);
        head_ = next;
    }
}

std::string_view TextStore::keep(std::string_view text) {
    if (text.empty()) return {};
    // A text is never split over two blocks. When it does not fit, the rest of the head block
    // stays unused and a new head is put in front; older blocks do not move, which keeps earlier
    // views valid.
    if (!head_ || head_->size - head_->used < text.size()) {
        // Blocks grow with the store, so that a few texts cost little and
        // many cost few blocks.
        size_t size = head_ ? std::min<size_t>(head_->size * 2, 64 * 1024) : 256;
        // Sizes run 256, 512, 1024 and so on up to 64 KiB, but a longer text gets a block of
        // exactly its own length.
        size = std::max(size, text.size());
        Block* b = static_cast<Block*>(::operator new(sizeof(Block) + size));
        *b = Block{head_, size, 0};
        head_ = b;
    }
    char* at = head_->data() + head_->used;
    std::memcpy(at, text.data(), text.size());
    head_->used += text.size();
    return {at, text.size()};
}

LikeSelector::LikeSelector(const std::vector<std::string>& patterns) {
    if (patterns.empty()) return;
    try {
        regex_.emplace(compile_likes(patterns));
    } catch (const RegexError& e) {
        // Callers of the sheet code see its own error type, with the expression error's text kept.
        throw SheetRenderError(e.what());
    }
}

bool LikeSelector::matches(std::string_view key) const { return !regex_ || regex_->search(key); }

}  // namespace zv::sheet
