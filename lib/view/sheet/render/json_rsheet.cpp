/*
 * Appends a whole JSON document to one string, group by group, then record by record, then visible
 * member by visible member. The rendering walk drives a writer that holds one flag per open
 * container; the flags decide where commas go and their number gives the indentation. Small
 * helpers fill in the leaf objects for entries and aggregates. The writer checks nothing: an
 * opened container needs its matching close, and inside an object a key must come before its
 * value.
 */
#include "lib/view/sheet/render/json_rsheet.h"
#include "lib/utils/text.h"

namespace zv::sheet {

namespace {

// A JSON string literal appended in place: runs of plain ASCII are copied
// whole; texts with escapes or non-ASCII characters take the full path.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        // Control characters, the quote, the backslash and bytes from 0x7f up stay false, so UTF-8
        // text is never taken for plain.
        for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;

void append_json_text(std::string& out, std::string_view s) {
    // The bytes are read as unsigned because they index the table; a signed char above 0x7f would
    // give a negative index.
    for (unsigned char c : s) {
        if (!kPlain.plain[c]) {
            // Nothing has been appended at this point, so handing over the whole text leaves no
            // half-written literal behind.
            out += json_quote(s);
            return;
        }
    }
    out += '"';
    out += s;
    out += '"';
}

void append_json_scalar(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Text: append_json_text(out, v.as_text()); return;
        case Value::Kind::Int: out += int_to_string(v.as_int()); return;
        case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Value::Kind::None: out += "null"; return;
        // Unlike the cases above, this one can throw, which leaves `out` holding an unfinished
        // document.
        default: out += v.to_json(2); return;  // floats; an error value throws
    }
}

// Writes the document with an indentation of 2, straight into one text.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void open(char bracket) {
        out_ += bracket;
        first_.push_back(true);
    }
    void close(char bracket) {
        // A container without members closes on the line it was opened on, as "[]". Otherwise the
        // flag is popped before the line break, so the bracket is indented like the line that
        // opened the container.
        bool empty = first_.back();
        first_.pop_back();
        if (!empty) newline();
        out_ += bracket;
    }
    // Starts the next member of the current object.
    void key(std::string_view k) {
        next_item();
        append_json_text(out_, k);
        out_ += ": ";
    }
    // One entry object {"raw", "converted", "format"} as the value of the
    // member just started, written in one go.
    void entry(const Entry& e, std::string_view converted, std::string_view format) {
        // The entry's own braces are never pushed on the stack, hence the extra 1. With two
        // containers open the members are indented by 2 * 3 = 6 blanks and the closing brace by 4.
        size_t inner = 2 * (first_.size() + 1);
        out_ += "{\n";
        out_.append(inner, ' ');
        out_ += "\"raw\": ";
        // Errors and missing entries become the strings "error" and "null", whereas a None value
        // that reaches raw() is written as the bare word null.
        if (e.is_error()) out_ += "\"error\"";
        else if (e.is_no_entry()) out_ += "\"null\"";
        else {
            first_.push_back(false);  // nested containers indent one deeper
            raw(e.value());
            first_.pop_back();
        }
        out_ += ",\n";
        out_.append(inner, ' ');
        out_ += "\"converted\": ";
        text(converted);
        if (!format.empty()) {
            out_ += ",\n";
            out_.append(inner, ' ');
            out_ += "\"format\": ";
            text(format);
        }
        out_ += '\n';
        out_.append(inner - 2, ' ');
        out_ += '}';
    }
    // Starts the next element of the current array.
    void element() { next_item(); }
    void text(std::string_view s) { append_json_text(out_, s); }
    void raw(const Value& v) {
        if (!v.is_map() && !v.is_sequence()) {
            append_json_scalar(out_, v);
            return;
        }
        // Nested containers: the value's own indented form, shifted to
        // this depth (texts never hold a raw line break).
        std::string doc = v.to_json(2);
        // The first line follows the key and gets no padding; later lines are moved right by the
        // current depth. With three containers open, 6 blanks go after each line break. entry()
        // pushes a flag around its call because its braces are not counted otherwise.
        std::string pad(2 * first_.size(), ' ');
        for (char c : doc) {
            out_ += c;
            if (c == '\n') out_ += pad;
        }
    }

private:
    // Needs an open container, since it reads the last flag. Clearing the flag is what makes the
    // next member start with a comma.
    void next_item() {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
    }
    void newline() {
        out_ += '\n';
        out_.append(2 * first_.size(), ' ');
    }
    std::string& out_;
    // One flag per open container, the innermost last: true until its first member is started.
    std::vector<bool> first_;
};

void write_entry(Writer& w, const BaseRField& f, size_t g, size_t i) {
    const Entry& e = f.groups[g][i];
    std::string_view format;
    // The format name stays empty, and its member is left out of the entry, for an error, where
    // may_style declines, or where entry_format's second part tests false.
    if (!e.is_error() && f.may_style(g, i)) {
        auto fmt = f.entry_format(g, i);
        if (fmt.second) format = fmt.first;
    }
    w.entry(e, trim_view(f.groups_converted[g][i].view()), format);
}

void write_aggregate(Writer& w, const BaseRField& f, size_t g) {
    // Callers skip null aggregates first. The object is built through key and open, not through
    // entry(), and has no "format" member.
    const Projected& a = f.aggregates[g];
    w.key(f.decleration.key);
    w.open('{');
    w.key("raw");
    if (a.is_error()) w.text("error");
    else if (a.is_no_entry()) w.text("null");
    else w.raw(a.value());
    w.key("converted");
    w.text(trim_view(f.aggregates_converted[g]));
    w.close('}');
}

}  // namespace

std::optional<std::string> JSONRSheet::do_render() {
    std::string out;
    size_t cells = 0;
    // Only an estimate for the reservation: a subgroup counts as one cell however many fields it
    // holds. Three plain fields over 10 records reserve 256 + 30 * 120 = 3856 bytes, and a longer
    // document simply grows the string.
    for (const RMember* m : visible_rfields)
        for (size_t g = 0; g < n_groups(); ++g) cells += m->n_entries_in_group(g);
    out.reserve(256 + cells * 120);
    Writer w(out);
    w.open('{');
    w.key("title");
    w.text(title);
    w.key("groups");
    w.open('[');
    // Without visible members there is no first one to take record counts from, so "groups" is
    // written as an empty array.
    if (!visible_rfields.empty()) {
        const RMember& first = *visible_rfields.front();
        for (size_t g = 0; g < n_groups(); ++g) {
            w.element();
            w.open('{');
            w.key("records");
            w.open('[');
            // The first member's count serves for the whole group, so the other members and the
            // subgroup fields must hold at least as many entries there.
            size_t n = first.n_entries_in_group(g);
            for (size_t i = 0; i < n; ++i) {
                w.element();
                w.open('{');
                for (const RMember* m : visible_rfields) {
                    w.key(m->key());
                    if (m->field) {
                        write_entry(w, *m->field, g, i);
                        continue;
                    }
                    w.open('{');
                    for (const BaseRField* f : m->subgroup->visible) {
                        w.key(f->decleration.key);
                        write_entry(w, *f, g, i);
                    }
                    w.close('}');
                }
                w.close('}');
            }
            w.close(']');
            // The "aggregates" object is opened at the first aggregate that is not null, so a
            // group without one has no such member at all.
            bool any = false;
            for (const RMember* m : visible_rfields) {
                if (m->field) {
                    if (m->field->aggregate_is_null(g)) continue;
                    if (!any) {
                        w.key("aggregates");
                        w.open('{');
                        any = true;
                    }
                    write_aggregate(w, *m->field, g);
                    continue;
                }
                // The same delay one level down: a subgroup's object is opened at its first
                // aggregate, after the surrounding "aggregates" object, and is closed before the
                // next member is looked at.
                bool member_any = false;
                for (const BaseRField* f : m->subgroup->visible) {
                    if (f->aggregate_is_null(g)) continue;
                    if (!any) {
                        w.key("aggregates");
                        w.open('{');
                        any = true;
                    }
                    if (!member_any) {
                        w.key(m->key());
                        w.open('{');
                        member_any = true;
                    }
                    write_aggregate(w, *f, g);
                }
                if (member_any) w.close('}');
            }
            if (any) w.close('}');
            w.close('}');
        }
    }
    w.close(']');
    if (!description.empty()) {
        w.key("description");
        w.text(description);
    }
    w.close('}');
    return out;
}

}  // namespace zv::sheet
