#include "lib/live_cluster/client/peer_reply_reader.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zv {

int parse_reply_port(const std::string& text) {
    size_t used = 0;
    int port = 0;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
        throw std::invalid_argument("invalid port '" + text + "'");
    }
    if (used != text.size()) throw std::invalid_argument("invalid port '" + text + "'");
    return port;
}

std::string strip_host_brackets(std::string s) {
    while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.erase(s.begin());
    while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.pop_back();
    return s;
}

namespace {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A text that, put between two commas of a peers list, is one item of it
// and changes nothing around it: no blank or byte outside ASCII, its
// brackets balanced and never closing more than they opened, and no comma
// outside them.
bool plain_item(std::string_view text) {
    if (text.empty()) return false;
    int depth = 0;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < '!' || c >= 0x80) return false;
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth-- == 0) return false;
        } else if (c == ',' && depth == 0) {
            return false;
        }
    }
    return depth == 0;
}

// The peer texts of a crawl repeat from node to node (each node lists the
// same others), so each distinct text is parsed once: entries are kept by
// default port and text, each under an id of its own, and the table is
// emptied when it grows large (the ids given before then are not found
// again; none is ever given twice).
class PeerTextCache {
public:
    // An entry whose endpoints all carry their own port does not depend on
    // the reply's default port: it is kept under `any_port`.
    static constexpr int any_port = -1;

    struct Known {
        PeerEntry entry;
        uint64_t id = 0;
        std::string_view text;  // the key it is kept under
        bool any_port = false;  // kept for every default port
        bool plain = false;     // a list item whatever its neighbours (see plain_item)
    };

    const Known* find(int default_port, std::string_view text) const {
        if (const Known* e = find_exact(any_port, text)) return e;
        return find_exact(default_port, text);
    }
    const Known* find_exact(int default_port, std::string_view text) const {
        auto by_port = entries_.find(default_port);
        if (by_port == entries_.end()) return nullptr;
        auto it = by_port->second.find(text);
        return it == by_port->second.end() ? nullptr : &it->second;
    }
    const Known& put(int default_port, std::string_view text, PeerEntry entry) {
        if (by_id_.size() >= limit) {
            entries_.clear();
            by_id_.clear();
            first_id_ = next_id_;
        }
        auto [it, fresh] =
            entries_[default_port].emplace(std::string(text), Known{std::move(entry), next_id_, {}, default_port == any_port});
        if (fresh) {
            it->second.text = it->first;
            it->second.plain = plain_item(it->first);
            by_id_.push_back(&it->second.entry);
            ++next_id_;
        }
        return it->second;
    }
    // Entries given before this are gone once it changes.
    uint64_t generation() const { return first_id_; }
    const PeerEntry* by_id(uint64_t id) const {
        if (id < first_id_ || id >= next_id_) return nullptr;
        return by_id_[id - first_id_];
    }

private:
    static constexpr size_t limit = 200000;
    std::unordered_map<int, std::unordered_map<std::string, Known, TextHash, std::equal_to<>>> entries_;
    std::vector<const PeerEntry*> by_id_;  // id - first_id_ -> entry
    uint64_t first_id_ = 1;
    uint64_t next_id_ = 1;
};

// The two outer levels of a peers reply in the form servers send,
// "<generation>,<port>,[<peer>,<peer>,...]", found in one pass over its
// bytes: the port text and the peer texts, exactly as splitting the reply
// and then its list would give them. Anything else (blanks to trim,
// brackets outside the list, a fourth part, unbalanced brackets, bytes
// outside ASCII) gives none, and the general splitting takes the reply,
// failures and all.
// `known[i]` is the index of the expected item (see below) that peer i was
// found to be, or -1.
struct OuterLevels {
    std::string_view port;
    std::vector<std::string_view> peers;
    std::vector<int32_t> known;
    size_t cut[2] = {0, 0};  // the two commas before the list
    bool resumed = false;    // stopped at `Resume::stop_at` (see below)
};

// A scan that starts inside the list, at the item that begins at `from`,
// with the commas before the list at `cut`, and that stops as soon as it
// meets the item separator at `stop_at`: the caller knows the rest.
struct Resume {
    size_t from = 0;
    size_t cut[2] = {0, 0};
    size_t stop_at = std::string_view::npos;
};

// Inside a peer (two brackets deep) only brackets matter, and the bytes
// that send a reply to the general splitting: the first position from `i`
// on holding '[', ']', a byte below '!' or one outside ASCII, or `n`,
// sixteen bytes at a time.
size_t next_bracket(const char* data, size_t i, size_t n) {
    const __m128i open = _mm_set1_epi8('['), close = _mm_set1_epi8(']'), low = _mm_set1_epi8('!');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // A signed comparison: bytes from 0x80 on are below '!' as well.
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)), _mm_cmplt_epi8(v, low));
        if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '[' || c == ']' || c < '!' || c >= 0x80) return i;
    }
    return n;
}

// The quick road's byte classes: anything it does not take ("other":
// blanks, NUL, bytes outside ASCII) sends a reply to the general splitting.
enum class ByteClass : unsigned char { plain, comma, open, close, other };

ByteClass byte_class(char c) {
    using enum ByteClass;
    static const auto classes = [] {
        std::array<ByteClass, 256> t{};
        for (int c = 0; c < 256; ++c) t[c] = c >= 0x80 || std::strchr(" \t\n\v\f\r", c) ? other : plain;
        t[0] = other;
        t[static_cast<unsigned char>(',')] = comma;
        t[static_cast<unsigned char>('[')] = open;
        t[static_cast<unsigned char>(']')] = close;
        return t;
    }();
    return classes[static_cast<unsigned char>(c)];
}

// `expected`, when given, holds plain items (see plain_item) that the list
// is likely to hold in about this order: an item found to be one of them is
// stepped over by one comparison, since scanning it could change nothing.
// `out` is filled in place: a big cluster's lists are a thousand pieces
// long, and one vector kept for every reply saves regrowing it each time.
class ListScan {
public:
    ListScan(std::string_view text, const std::vector<std::string_view>* expected, OuterLevels& out,
             const Resume* resume)
        : text_(text), n_(text.size()), expected_(expected), out_(out), resume_(resume) {
        out_.resumed = false;
        if (!resume) {
            out_.peers.clear();
            out_.known.clear();
            return;
        }
        cut_[0] = resume->cut[0];
        cut_[1] = resume->cut[1];
        cuts_ = 2;
        depth_ = 1;
        item_start_ = first_ = resume->from;
    }

    bool run() {
        using enum ByteClass;
        if (n_ == 0) return false;
        for (size_t i = first_; i < n_; i = depth_ >= 2 ? next_bracket(text_.data(), i + 1, n_) : i + 1) {
            const ByteClass cls = byte_class(text_[i]);
            if (cls == plain) continue;
            if (cls == other) return false;
            if (cls == comma) {
                const Met m = at_comma(i);
                if (m == Met::refused) return false;
                if (m == Met::stop) return found();
            } else if (cls == open) {
                if (!at_open(i)) return false;
            } else if (depth_ == 0 || (--depth_ == 0 && i != n_ - 1)) {
                return false;
            }
        }
        if (cuts_ != 2 || depth_ != 0 || cut_[1] + 1 >= n_ || text_[cut_[1] + 1] != '[') return false;
        // The list's last piece counts when it holds something (an empty
        // list or a trailing comma adds none).
        if (item_start_ < n_ - 1) add_item(n_ - 1);
        return found();
    }

private:
    enum class Met { go_on, refused, stop };

    bool found() {
        out_.port = text_.substr(cut_[0] + 1, cut_[1] - cut_[0] - 1);
        out_.cut[0] = cut_[0];
        out_.cut[1] = cut_[1];
        return true;
    }
    void add_item(size_t end) {
        out_.peers.push_back(text_.substr(item_start_, end - item_start_));
        out_.known.push_back(matched_);
        matched_ = -1;
    }
    // An item starts at `i + 1`: an expected one is stepped over, `i` left
    // on the byte before its end.
    void item_from(size_t& i) {
        item_start_ = i + 1;
        if (const size_t end = known_item_end(item_start_); end != std::string_view::npos) i = end - 1;
    }
    // The position of the comma or closing bracket after a plain item
    // expected at `p`, or none.
    size_t known_item_end(size_t p) {
        if (!expected_) return std::string_view::npos;
        for (size_t c = follow_; c < follow_ + 2 && c < expected_->size(); ++c) {
            const std::string_view t = (*expected_)[c];
            const size_t end = p + t.size();
            if (end < n_ && (text_[end] == ',' || end == n_ - 1) && text_.compare(p, t.size(), t) == 0) {
                follow_ = c + 1;
                matched_ = static_cast<int32_t>(c);
                return end;
            }
        }
        return std::string_view::npos;
    }
    Met at_comma(size_t& i) {
        if (depth_ == 0) {
            if (cuts_ == 2) return Met::refused;
            cut_[cuts_++] = i;
        } else if (depth_ == 1) {
            add_item(i);
            if (resume_ && i == resume_->stop_at) {
                out_.resumed = true;
                return Met::stop;
            }
            item_from(i);
        }
        return Met::go_on;
    }
    bool at_open(size_t& i) {
        if (cuts_ < 2) return false;
        if (depth_ > 0) {
            ++depth_;
            return true;
        }
        if (i != cut_[1] + 1) return false;
        depth_ = 1;
        item_from(i);
        return true;
    }

    const std::string_view text_;
    const size_t n_;
    const std::vector<std::string_view>* expected_;
    OuterLevels& out_;
    const Resume* resume_;
    size_t cut_[2] = {0, 0};
    int cuts_ = 0;
    int depth_ = 0;
    size_t item_start_ = 0;
    size_t first_ = 0;
    size_t follow_ = 0;
    int32_t matched_ = -1;  // the expected item the current one was found to be
};

bool outer_levels(std::string_view text, const std::vector<std::string_view>* expected, OuterLevels& out,
                  const Resume* resume = nullptr) {
    ListScan scan(text, expected, out, resume);
    return scan.run();
}

// The start of a reply as the quick road reads it, "<generation>,<port>,["
// with nothing outside that road's bytes: whether it is one, and its two
// commas.
bool list_head(std::string_view text, size_t cut[2]) {
    using enum ByteClass;
    int cuts = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const ByteClass cls = byte_class(text[i]);
        if (cls == comma) {
            if (cuts == 2) return false;
            cut[cuts++] = i;
        } else if (cls == open) {
            return cuts == 2 && i == cut[1] + 1;
        } else if (cls != plain) {
            return false;
        }
    }
    return false;
}

// A bit for each of the sixteen bytes from `a` and `b` that differ.
unsigned differing16(const char* a, const char* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
}

// How many bytes `a` and `b` share at their start, and (at most `limit`)
// at their end, sixteen at a time.
size_t common_start(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (const unsigned diff = differing16(a.data() + i, b.data() + i))
            return i + static_cast<size_t>(__builtin_ctz(diff));
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

size_t common_end(std::string_view a, std::string_view b, size_t limit) {
    const char* ea = a.data() + a.size();
    const char* eb = b.data() + b.size();
    size_t i = 0;
    for (; i + 16 <= limit; i += 16)
        if (const unsigned diff = differing16(ea - i - 16, eb - i - 16))
            return i + static_cast<size_t>(__builtin_clz(diff) - 16);
    while (i < limit && ea[-1 - static_cast<std::ptrdiff_t>(i)] == eb[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
    return i;
}

// A place in one reply as the same place in another, `shift` bytes on.
size_t shifted(size_t at, std::ptrdiff_t shift) { return static_cast<size_t>(static_cast<std::ptrdiff_t>(at) + shift); }

// A peer text's entry, "<node id>,<TLS name>,[<endpoint>,...]": none when
// it has fewer parts or no endpoint. `uses_default_port` is set when an
// endpoint takes the reply's port; the views are scratch kept by the caller.
std::optional<PeerEntry> parse_entry(std::string_view peer_text, int default_port, bool& uses_default_port,
                                     std::vector<std::string_view>& fields, std::vector<std::string_view>& endpoint_texts,
                                     std::vector<std::string_view>& pieces) {
    split_peers_view(peer_text, fields);
    if (fields.size() < 3) return std::nullopt;
    split_peers_view(fields[2], endpoint_texts);
    if (endpoint_texts.empty()) return std::nullopt;
    std::optional<std::string> tls_name;
    if (!fields[1].empty())
        tls_name = std::string(fields[1]);
    else
        tls_name = find_dns_view(endpoint_texts);
    PeerEntry entry;
    entry.reserve(endpoint_texts.size());
    for (std::string_view e : endpoint_texts) {
        int port = default_port;
        if (e.find('[') != std::string_view::npos && e.find("]:") == std::string_view::npos) {
            entry.push_back(Addr_Port_TLSName{strip_host_brackets(std::string(e)), port, tls_name});
            uses_default_port = true;
            continue;
        }
        split_peers_view(e, pieces, ':');
        if (pieces.empty()) continue;
        std::string_view address = pieces[0];
        if (!address.empty() && address.front() == '[') address.remove_prefix(1);
        if (!address.empty() && address.back() == ']') address.remove_suffix(1);
        if (pieces.size() > 1 && !pieces[1].empty()) {
            try {
                port = parse_reply_port(std::string(pieces[1]));
            } catch (const std::invalid_argument&) {
                port = default_port;
                uses_default_port = true;
            }
        } else {
            uses_default_port = true;
        }
        entry.push_back(Addr_Port_TLSName{std::string(address), port, tls_name});
    }
    return entry;
}

using Known = PeerTextCache::Known;
using Span = std::pair<uint32_t, uint32_t>;  // an entry's text: start, end

// Entries of the last reply taken over as they are: those before the
// scanned part and those after it, each run moved by its own distance.
struct Run {
    size_t from = 0, to = 0;
    std::ptrdiff_t shift = 0;
};

// One reply being read: its text, the table's generation when it began,
// whether the last reply's entries are still good to follow, its default
// port and the cursor that follows the last reply's entries.
struct Reading {
    std::string_view text;
    uint64_t generation = 0;
    bool follow = false;
    int default_port = 0;
    size_t cursor = 0;
    Run head, tail;
};

}  // namespace

// Every level of a reply is a view into it: the only copies made are the
// endpoints' own texts. The vectors are kept from one reply to the next: a
// big cluster's lists are a thousand pieces long.
class PeerReplyReader::Impl {
public:
    // Every peer entry of a peers reply, in order, as the table keeps it;
    // the reply's failures are raised as they are met.
    template <class Visit>
    void visit(const Value& reply, Visit&& on_entry);

    PeerTextCache cache;
    std::vector<uint64_t> ids;  // gathered for every node, then copied once at its size

private:
    // The three roads to the reply's outer levels: its start and end taken
    // over from the last reply, the quick scan, the general splitting.
    bool against_last(Reading& r);
    bool quick_scan(const Reading& r);
    bool general_scan(std::string_view text);

    template <class Visit>
    void met(Reading& r, const Known& known, std::string_view peer_text, Visit& visit);
    template <class Visit>
    void read_item(Reading& r, std::string_view peer_text, int32_t known_as, Visit& visit);
    template <class Visit>
    void take(Reading& r, const Run& run, Visit& visit);
    // An entry put in may have emptied the table: the last reply's entries
    // are gone with it.
    bool still(const Reading& r) const { return r.follow && cache.generation() == r.generation; }
    // An entry kept for another default port is no answer for this one.
    bool port_agrees(const Reading& r, const Known* k) const { return last_.default_port == r.default_port || k->any_port; }
    void remember(const Reading& r, bool quick);

    // The nodes of a crawl list their peers in much the same order: the
    // last reply's entries, followed along with a cursor that steps over
    // one entry added or left out, find most texts by one comparison,
    // before any scanning or hashing. A reply that the quick road read is
    // kept with the places of its entries: the next node's reply, most of
    // it the same bytes, takes the entries of the common start and end as
    // they are, and only the part between is scanned.
    struct Last {
        uint64_t generation = 0;
        int default_port = 0;
        std::vector<const Known*> entries;
        std::vector<std::string_view> plain_texts;  // the plain ones among them,
        std::vector<uint32_t> plain_at;             // at these positions,
        bool plain_known = false;                   // once found (only the scan wants them)
        std::string text;                           // the reply, when the quick road read it,
        std::vector<Span> spans;                    // with the entries' places in it
        size_t cut[2] = {0, 0};
    } last_;
    OuterLevels outer_;
    std::vector<const Known*> seen_;
    std::vector<Span> seen_spans_;
    std::vector<std::string_view> fields_, endpoint_texts_, pieces_;
};

// The entries shared with the last reply, as the quick road would read
// them: those whose separating comma lies in the common start, and those
// after the first separator in the common end at which the scan of the
// part between arrives one level inside the list.
bool PeerReplyReader::Impl::against_last(Reading& r) {
    const std::vector<Span>& spans = last_.spans;
    const std::string_view text = r.text;
    size_t cut[2];
    if (!r.follow || last_.text.empty() || spans.empty() || !list_head(text, cut)) return false;
    // The lists are compared from their opening brackets on: the replies'
    // own ports, before them, may differ.
    const size_t open = cut[1] + 1, open_before = last_.cut[1] + 1;
    const std::string_view list = text.substr(open), before = std::string_view(last_.text).substr(open_before);
    const std::ptrdiff_t head_shift = static_cast<std::ptrdiff_t>(open) - static_cast<std::ptrdiff_t>(open_before);
    const std::ptrdiff_t tail_shift =
        static_cast<std::ptrdiff_t>(list.size()) - static_cast<std::ptrdiff_t>(before.size()) + head_shift;
    outer_.peers.clear();
    outer_.known.clear();
    outer_.cut[0] = cut[0];
    outer_.cut[1] = cut[1];
    outer_.port = text.substr(cut[0] + 1, cut[1] - cut[0] - 1);
    const size_t start = common_start(list, before);
    if (start == list.size() && start == before.size()) {
        r.head = Run{0, spans.size(), head_shift};
        return true;
    }
    size_t k = 0;
    while (k < spans.size() && spans[k].second - open_before < start && last_.text[spans[k].second] == ',') ++k;
    if (k == 0) return false;
    const size_t end = common_end(list, before, std::min(list.size(), before.size()) - start);
    size_t j = k;
    while (j < spans.size() && spans[j].first - 1 < last_.text.size() - end) ++j;
    Resume resume;
    resume.from = shifted(spans[k - 1].second + 1, head_shift);
    resume.cut[0] = cut[0];
    resume.cut[1] = cut[1];
    if (j < spans.size()) resume.stop_at = shifted(spans[j].first - 1, tail_shift);
    if (!outer_levels(text, nullptr, outer_, &resume)) return false;
    r.head = Run{0, k, head_shift};
    if (outer_.resumed) r.tail = Run{j, spans.size(), tail_shift};
    return true;
}

bool PeerReplyReader::Impl::quick_scan(const Reading& r) {
    if (r.follow && !last_.plain_known) {
        last_.plain_texts.clear();
        last_.plain_at.clear();
        for (uint32_t at = 0; at < last_.entries.size(); ++at)
            if (last_.entries[at]->plain) {
                last_.plain_texts.push_back(last_.entries[at]->text);
                last_.plain_at.push_back(at);
            }
        last_.plain_known = true;
    }
    return outer_levels(r.text, r.follow ? &last_.plain_texts : nullptr, outer_);
}

// False for a reply of fewer than three parts: it has no entries.
bool PeerReplyReader::Impl::general_scan(std::string_view text) {
    auto parts = split_peers_view(text);
    if (parts.size() < 3) return false;
    outer_.port = parts[1];
    split_peers_view(parts[2], outer_.peers);
    outer_.known.assign(outer_.peers.size(), -1);
    return true;
}

template <class Visit>
void PeerReplyReader::Impl::met(Reading& r, const Known& known, std::string_view peer_text, Visit& visit) {
    seen_.push_back(&known);
    const auto at = static_cast<uint32_t>(peer_text.data() - r.text.data());
    seen_spans_.emplace_back(at, at + static_cast<uint32_t>(peer_text.size()));
    visit(known);
}

template <class Visit>
void PeerReplyReader::Impl::read_item(Reading& r, std::string_view peer_text, int32_t known_as, Visit& visit) {
    if (still(r)) {
        const Known* hit = nullptr;
        size_t& cursor = r.cursor;
        // Found by the outer scan already: the same text, so only the port
        // is left to agree.
        if (const int32_t k = known_as; k >= 0 && port_agrees(r, last_.entries[last_.plain_at[k]])) {
            cursor = last_.plain_at[k] + 1;
            hit = last_.entries[cursor - 1];
        } else if (cursor < last_.entries.size() && port_agrees(r, last_.entries[cursor]) &&
                   last_.entries[cursor]->text == peer_text)
            hit = last_.entries[cursor++];
        else if (cursor + 1 < last_.entries.size() && port_agrees(r, last_.entries[cursor + 1]) &&
                 last_.entries[cursor + 1]->text == peer_text)
            hit = last_.entries[(cursor += 2) - 1];
        if (hit) return met(r, *hit, peer_text, visit);
    }
    if (const Known* known = cache.find(r.default_port, peer_text)) return met(r, *known, peer_text, visit);
    bool uses_default_port = false;
    std::optional<PeerEntry> entry = parse_entry(peer_text, r.default_port, uses_default_port, fields_,
                                                 endpoint_texts_, pieces_);
    if (!entry) return;
    met(r, cache.put(uses_default_port ? r.default_port : PeerTextCache::any_port, peer_text, std::move(*entry)),
        peer_text, visit);
}

template <class Visit>
void PeerReplyReader::Impl::take(Reading& r, const Run& run, Visit& visit) {
    for (size_t i = run.from; i < run.to; ++i) {
        const Span& sp = last_.spans[i];
        const std::string_view peer_text = r.text.substr(shifted(sp.first, run.shift), sp.second - sp.first);
        if (still(r) && port_agrees(r, last_.entries[i]))
            met(r, *last_.entries[i], peer_text, visit);
        else
            read_item(r, peer_text, -1, visit);
    }
}

void PeerReplyReader::Impl::remember(const Reading& r, bool quick) {
    // Entries met before the table was emptied half-way are gone.
    last_.generation = cache.generation() == r.generation ? r.generation : 0;
    last_.default_port = r.default_port;
    last_.entries.swap(seen_);
    last_.spans.swap(seen_spans_);
    if (quick && last_.generation != 0) {
        last_.text.assign(r.text);
        last_.cut[0] = outer_.cut[0];
        last_.cut[1] = outer_.cut[1];
    } else {
        last_.text.clear();
    }
    last_.plain_known = false;
    if (last_.generation == 0) last_.entries.clear();
}

template <class Visit>
void PeerReplyReader::Impl::visit(const Value& reply, Visit&& on_entry) {
    if (!reply.is_text()) return;
    Reading r;
    r.text = reply.as_text();
    r.generation = cache.generation();
    r.follow = last_.generation == r.generation;
    bool quick = against_last(r);
    if (!quick) quick = quick_scan(r);
    if (!quick && !general_scan(r.text)) return;
    r.default_port = outer_.port.empty() ? 3000 : parse_reply_port(std::string(outer_.port));
    seen_.clear();
    seen_spans_.clear();
    take(r, r.head, on_entry);
    for (size_t p = 0; p < outer_.peers.size(); ++p) read_item(r, outer_.peers[p], outer_.known[p], on_entry);
    take(r, r.tail, on_entry);
    remember(r, quick);
}

// ---------------------------------------------------------------- the reader

PeerReplyReader::PeerReplyReader() : impl_(std::make_unique<Impl>()) {}
PeerReplyReader::~PeerReplyReader() = default;

std::vector<PeerEntry> PeerReplyReader::entries(const Value& reply) {
    std::vector<PeerEntry> out;
    impl_->visit(reply, [&out](const Known& known) { out.push_back(known.entry); });
    return out;
}

std::vector<uint64_t> PeerReplyReader::ids(const std::vector<Value>& replies) {
    // Gathered in one vector kept for every node, then copied once at its
    // size: each node keeps its list, which would otherwise be regrown a
    // dozen times over for a thousand peers.
    std::vector<uint64_t>& ids = impl_->ids;
    ids.clear();
    for (const auto& r : replies) impl_->visit(r, [&ids](const Known& known) { ids.push_back(known.id); });
    return std::vector<uint64_t>(ids.begin(), ids.end());
}

const PeerEntry* PeerReplyReader::known(uint64_t id) const { return impl_->cache.by_id(id); }

std::vector<PeerEntry> PeerReplyReader::merged_entries(const std::vector<Value>& replies) {
    std::vector<std::vector<PeerEntry>> parsed;
    size_t total = 0;
    for (const auto& r : replies) {
        parsed.push_back(entries(r));
        total += parsed.back().size();
    }
    std::vector<PeerEntry> out;
    out.reserve(total);
    // An open-addressed table of positions in `out`, sized once: no entry
    // is copied to be compared and no insertion allocates.
    size_t slots = 16;
    while (slots < 2 * total) slots *= 2;
    constexpr size_t empty = static_cast<size_t>(-1);
    std::vector<size_t> table(slots, empty);
    for (auto& entries : parsed)
        for (auto& entry : entries) {
            size_t slot = PeerEntryHash{}(entry) & (slots - 1);
            bool repeated = false;
            for (; table[slot] != empty; slot = (slot + 1) & (slots - 1))
                if (out[table[slot]] == entry) {
                    repeated = true;
                    break;
                }
            if (repeated) continue;
            table[slot] = out.size();
            out.push_back(std::move(entry));
        }
    return out;
}

}  // namespace zv
