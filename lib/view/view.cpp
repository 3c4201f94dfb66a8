/*
 * Turns collected cluster data into printed output. Show and manage methods reshape nested maps
 * into the layout a sheet expects, add node names and ids as further sources, render, and hand the
 * text to the result printer, which CliView connects to CoreView::print_result. There a
 * process-wide pager mode decides between less, paced scrolling and plain output. Raw info replies
 * and the watch display go to standard output directly, without that choice. Most tables kept per
 * namespace or datacenter are first flipped so that the outer key becomes the table and the nodes
 * its entries.
 */
#include "lib/view/view.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "lib/utils/logger.h"
#include "lib/utils/regex.h"
#include "lib/utils/secret_words.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/sheet/sheet.h"
#include "lib/view/templates.h"
#include "lib/view/view_support.h"

// Handed to posix_spawnp so that the pager runs with this process's environment.
extern char** environ;

namespace zv {

using sheet::DataSources;
using sheet::RenderOptions;
using sheet::SheetStyle;
using namespace view_support;

namespace {

// One setting for the whole process, kept in a function-local static so that it exists before its
// first use. Nothing here locks it.
CoreView::Pager& pager_mode() {
    static CoreView::Pager mode = CoreView::NO_PAGER;
    return mode;
}

// An empty function, the initial state, means the built-in delay of print_scrolled is used.
std::function<void()>& scroll_pause() {
    static std::function<void()> pause;
    return pause;
}

// ------------------------------------------------------------ the external pager

// Restores a signal's disposition when it goes out of scope.
class SignalIgnored {
public:
    // The old disposition is saved in old_, and ok_ records whether the change took effect, so the
    // destructor never installs a disposition that was not read.
    explicit SignalIgnored(int sig) : sig_(sig) {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        ok_ = ::sigaction(sig_, &ign, &old_) == 0;
    }
    ~SignalIgnored() {
        if (ok_) ::sigaction(sig_, &old_, nullptr);
    }
    // A copy would restore the same disposition a second time, possibly after other code had
    // changed it.
    SignalIgnored(const SignalIgnored&) = delete;
    SignalIgnored& operator=(const SignalIgnored&) = delete;

private:
    int sig_;
    struct sigaction old_ {};
    bool ok_ = false;
};

// Runs "less -RSX" with the text on its standard input and waits for it.
// Started by argument list, never through a shell. Quitting it before the
// text is all written closes the pipe: the write then fails with EPIPE
// (SIGPIPE is ignored meanwhile) and the rest is dropped. Ctrl-C belongs to
// the pager while it runs. False when the program cannot be started.
bool run_less(std::string_view text) {
    // Close-on-exec keeps the pager from inheriting the write end. If it held that end open
    // itself, it would never see the end of its input. The duplicate made on standard input does
    // not carry the flag.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, so both are put back to their defaults in the
    // child, whatever this process has set at that moment.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);  // the pager must see Ctrl-C whatever the shell blocks
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawnp takes an argument array of non-const char pointers, hence local arrays and not
    // string literals.
    char prog[] = "less";
    char opts[] = "-RSX";
    char* argv[] = {prog, opts, nullptr};
    pid_t pid = 0;
    // The program is looked up through PATH. The error is returned in rc and not through errno.
    int rc = ::posix_spawnp(&pid, prog, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return false;
    }
    {
        // Set only after the spawn and kept until the wait is over. Both guards end with this
        // block, which restores the caller's handling of the two signals.
        SignalIgnored no_pipe(SIGPIPE);
        SignalIgnored no_int(SIGINT);
        const char* p = text.data();
        size_t left = text.size();
        // A pipe may accept only part of the text at a time, so the pointer and the remaining
        // count move on by what was really written.
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;  // EPIPE: the pager was quitted early
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::close(fds[1]);
        // The write end is already closed here. The pager needs that to see the end of the text,
        // and waiting first could block both processes.
        int status = 0;
        // Retries only when a signal interrupts the wait. The exit status is not examined: a pager
        // that started counts as success.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return true;
}

// Both tests are needed: output may be redirected inside the program while the descriptor is still
// a terminal, or the descriptor itself may be a file or pipe.
bool pager_may_run() { return !stdout_redirected() && ::isatty(STDOUT_FILENO); }

// Writes line by line with a flush and a pause after each. Text ending in a newline yields one
// last empty line: "a\n" prints "a" and then a blank line, as the plain path does with its added
// newline.
void print_scrolled(std::string_view text) {
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        write_stdout(piece);
        write_stdout("\n");
        flush_stdout();
        // An installed pause function replaces the 50 ms delay entirely.
        if (scroll_pause()) scroll_pause()();
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

// ------------------------------------------------------------ small helpers

std::string format_time(std::time_t t, const char* format, bool utc) {
    // The _r variants fill this local struct and not a shared static one.
    std::tm tm{};
    if (utc) ::gmtime_r(&t, &tm);
    else ::localtime_r(&t, &tm);
    // strftime returns 0 when the result does not fit, so a format longer than this buffer allows
    // gives an empty string.
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Null means the modifier was not given, which differs from one given without words. The pointer
// goes into the map and is valid only as long as the map is left alone.
const std::vector<std::string>* group_of(const ModifierMap& mods, const std::string& name) {
    auto it = mods.find(name);
    return it == mods.end() ? nullptr : &it->second;
}

std::vector<Value> sorted_keys(const Value& map) {
    std::vector<Value> keys;
    if (!map.is_map()) return keys;
    keys = map.as_map().keys();
    // Keys are compared as text, so "10" comes before "9". Keys with equal text keep their order
    // from the map.
    std::stable_sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return a.str() < b.str(); });
    return keys;
}

// Without a cluster the common values stay unset, and a style of nullopt leaves the choice to the
// renderer. Only whether title_every_nth is non-zero is passed on here, not the number.
RenderOptions table_options(const ViewOptions& o, ClusterLike* cluster, std::optional<SheetStyle> style) {
    RenderOptions r;
    r.style = style;
    if (cluster) r.common = CoreView::common(*cluster);
    r.selectors = o.like;
    r.title_repeat = o.title_every_nth != 0;
    return r;
}

// One per-node config or statistics table (show config, show statistics,
// the XDR datacenter tables).
void render_config(std::string_view title, const Value& data, ClusterLike& cluster, const ViewOptions& o) {
    Value names = node_names_of(cluster, o.with_);
    Value ids = node_ids_of(cluster, o.with_);
    // Flipping asks for the Columns style; otherwise no style is forced. Totals are an opt-in, so
    // aggregation is disabled unless show_total is set.
    RenderOptions r = table_options(o, &cluster, o.flip_output ? std::optional(SheetStyle::Columns) : std::nullopt);
    r.disable_aggregations = !o.show_total;
    r.dynamic_diff = o.diff;
    print_rendered(sheet::render(templates::show_config_sheet(),
                                 std::string(title) + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"node_names", names}, {"data", data}, {"node_ids", ids}}, std::move(r)));
}

// {node: {a: {b: v}}} -> {node: {b: {a: v}}}, failed nodes left out.
Value flip_inner(const Value& data) {
    // With {n1: {dc1: {ns1: v}}} the result is {n1: {ns1: {dc1: v}}}. Input that is not a map
    // gives an empty map, so callers can loop over the result without a test.
    Map out;
    if (!data.is_map()) return Value(out);
    for (const auto& [node, v] : data.as_map()) {
        if (!v.is_map()) continue;
        out.set(node, flip_keys(v));
    }
    return Value(std::move(out));
}

}  // namespace

// ------------------------------------------------------------ options and conversions

OutputNodeSelection with_selection(const ModifierMap& mods) {
    // Keeps "no selection" (nullopt) apart from a "with" that has an empty list. Callers needing a
    // plain list turn the former into an empty one.
    if (const auto* g = group_of(mods, "with")) return *g;
    return std::nullopt;
}

ViewOptions ViewOptions::from_modifiers(const ModifierMap& mods) {
    ViewOptions o;
    if (const auto* g = group_of(mods, "like")) o.like = *g;
    if (const auto* g = group_of(mods, "for")) o.for_ = *g;
    // Only a first word of exactly "true" turns the option on; an empty list or another word turns
    // it off. Without the modifier the default stays.
    if (const auto* g = group_of(mods, "diff")) o.diff = !g->empty() && g->front() == "true";
    o.with_ = with_selection(mods);
    return o;
}

// Each entry is keyed by the tuple (namespace, set, metric), so one metric can appear for several
// sets of a node without clashing.
Value as_value(const StopWritesDict& data) {
    Map out;
    for (const auto& [node, entries] : data) {
        Map per_node;
        for (const auto& [key, e] : entries) {
            Map rec;
            rec.set(Value("metric"), Value(e.metric));
            rec.set(Value("metric_usage"), e.metric_usage);
            rec.set(Value("stop_writes"), Value(e.stop_writes));
            // Optional members are left out when unset and not stored as an empty value, so the
            // sheet can tell an absent entry from a blank one.
            if (e.metric_threshold) rec.set(Value("metric_threshold"), *e.metric_threshold);
            if (e.config) rec.set(Value("config"), Value(*e.config));
            if (e.namespace_) rec.set(Value("namespace"), Value(*e.namespace_));
            if (e.set) rec.set(Value("set"), Value(*e.set));
            per_node.set(Value::tuple({Value(key.namespace_), Value(key.set), Value(key.metric)}), Value(std::move(rec)));
        }
        out.set(Value(node), Value(std::move(per_node)));
    }
    return Value(std::move(out));
}

// {n1: {a: {b: v}}} becomes {n1: {(a, b): v}}, which gives one entry per pair.
Value squash_dict(const Value& data) {
    Map out;
    if (!data.is_map()) return Value(out);
    for (const auto& [node, outer] : data.as_map()) {
        // A node whose value is not a map, such as an error, is passed through unchanged so that
        // it can still be shown. One level further down, entries that are not maps are dropped.
        if (!outer.is_map()) {
            out.set(node, outer);
            continue;
        }
        Map squashed;
        for (const auto& [a, inner] : outer.as_map()) {
            if (!inner.is_map()) continue;
            for (const auto& [b, v] : inner.as_map()) squashed.set(Value::tuple({a, b}), v);
        }
        out.set(node, Value(std::move(squashed)));
    }
    return Value(std::move(out));
}

// ------------------------------------------------------------ core

CliView::CliView() {
    // The explicit string_view selects the text overload of print_result over the one taking a
    // Value. The destructor clears the printer again, so rendered tables reach print_result only
    // while the view exists.
    set_result_printer([](const std::string& text) { CoreView::print_result(std::string_view(text)); });
}

CliView::~CliView() { set_result_printer(nullptr); }

CoreView::Pager CoreView::pager() { return pager_mode(); }
void CoreView::set_pager(Pager mode) { pager_mode() = mode; }
void CoreView::set_scroll_pause(std::function<void()> pause) { scroll_pause() = std::move(pause); }

// An empty text prints nothing, not even a newline. Both LESS without a terminal and a pager that
// fails to start fall through to the plain write at the end, so the text is not lost.
void CoreView::print_result(std::string_view text) {
    if (text.empty()) return;
    switch (pager_mode()) {
        case LESS:
            if (pager_may_run()) {
                // Text still buffered here must appear before the pager takes over the screen.
                flush_stdout();
                if (run_less(text)) return;
                get_logger("lib.view.view").debug("Could not start the pager 'less'; printing plainly");
            }
            break;
        case SCROLL: print_scrolled(text); return;
        // MORE has no handling of its own and prints plainly.
        case NO_PAGER:
        case MORE: break;
    }
    write_stdout(text);
    write_stdout("\n");
}

// No value prints nothing, text goes out unquoted as it is, and other kinds are printed in their
// str() form.
void CoreView::print_result(const Value& out) {
    if (out.is_none()) return;
    if (out.is_text()) {
        print_result(std::string_view(out.as_text()));
        return;
    }
    print_result(std::string_view(out.str()));
}

// The result starts with a blank so that it can be appended directly to a title. Given text is
// used as it stands; only an empty one is replaced by the current time in UTC.
std::string CoreView::get_timestamp_suffix(std::string_view timestamp) {
    if (timestamp.empty())
        return " (" + format_time(std::time(nullptr), "%Y-%m-%d %H:%M:%S UTC", true) + ")";
    return " (" + std::string(timestamp) + ")";
}

// Supplies the values that sheets share across all nodes. Extras are set last, after the principal
// and the node this program is connected through.
Value CoreView::common(ClusterLike& cluster, const Map& extras) {
    Map m;
    m.set(Value("principal"), Value(cluster.get_expected_principal()));
    m.set(Value("self_node"), Value(cluster.get_self_node()));
    for (const auto& [k, v] : extras) m.set(k, v);
    return Value(std::move(m));
}

// ------------------------------------------------------------ raw info replies

namespace {

// ";;a;b;" becomes "a;b". Without this the split would produce empty pieces at both ends. The
// result is a view into the caller's text, so nothing is copied.
std::string_view strip_semicolons(std::string_view t) {
    while (!t.empty() && t.front() == ';') t.remove_prefix(1);
    while (!t.empty() && t.back() == ';') t.remove_suffix(1);
    return t;
}

std::string format_text_reply(std::string_view reply, bool line_sep, const LikeFilter& like) {
    std::string_view text = strip_semicolons(reply);
    // The split below advances by the delimiter's length, so it relies on this being non-empty.
    std::string delim = find_delimiter_in(text);
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t at = text.find(delim, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + delim.size();
    }
    std::string out;
    // The separator is written before each kept piece except the first, so pieces removed by the
    // filter leave no gap. From "a=1;b=2;c=3", keeping a and c gives "a=1;c=3", or two lines with
    // line_sep.
    bool first = true;
    for (std::string_view p : pieces) {
        if (!like.matches(p)) continue;
        if (!first) out += line_sep ? std::string("\n") : delim;
        out += p;
        first = false;
    }
    return out;
}

}  // namespace

void CoreView::zvinfo(const Value& results, bool line_sep, bool show_node_name, ClusterLike* cluster,
                     const ModifierMap& mods) {
    using terminal::Off;
    using terminal::Style;
    // Everything is gathered in one string and written once at the end. The "like" filter applies
    // to text replies only; errors and map replies are printed whole.
    if (!results.is_map()) return;
    static const std::vector<std::string> no_patterns;
    const auto* like_words = group_of(mods, "like");
    LikeFilter like(like_words ? *like_words : no_patterns);
    NodeDict<std::string> names;
    // The names are fetched only when they will be printed, and limited to the nodes chosen by
    // "with".
    if (show_node_name && cluster) names = cluster->get_node_names(with_selection(mods).value_or(std::vector<std::string>{}));

    std::string out;
    for (const auto& [key, reply] : results.as_map()) {
        std::string key_text = key.str();
        if (show_node_name) {
            const std::string* name = names.find(key_text);
            std::string ip;
            if (cluster) {
                auto ips = cluster->get_node_ips(key_text);
                if (!ips.empty()) ip = ips.front();
            }
            // A node without a known name is shown by its key, and one without an address gets
            // empty brackets: "n1 () returned".
            std::string returned = (name ? *name : key_text) + " (" + ip + ") returned";
            out += terminal::styled(returned, Style::bold, Off::reset) + ":\n";
        }
        if (reply.is_error()) {
            out += terminal::styled(reply.as_error().message, Style::fg_red, Off::reset) + "\n\n\n";
        } else if (reply.is_map()) {
            // Entries are numbered from 1 within each node, with the value on its own line below
            // the name.
            size_t n = 0;
            for (const auto& [name, value] : reply.as_map()) {
                out += std::to_string(++n) + " :  " + name.str() + "\n";
                out += "     " + value.str() + "\n";
            }
            if (show_node_name) out += "\n";
        } else {
            // Holds the converted text of a reply that is not text, because format_text_reply
            // receives only a view and the string must outlive that call.
            std::string other;
            if (!reply.is_text()) other = reply.str();
            out += format_text_reply(reply.is_text() ? std::string_view(reply.as_text()) : std::string_view(other),
                                     line_sep, like);
            out += "\n";
            if (show_node_name) out += "\n";
        }
    }
    write_stdout(out);
    flush_stdout();
}

// ------------------------------------------------------------ watch

std::vector<std::string> CoreView::group_output(std::string_view text) {
    // Splits text into units that watch_highlight can compare one by one: a whole escape sequence
    // or one UTF-8 character. Joining the groups gives the input back unchanged.
    std::vector<std::string> groups;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\x1b') {
            // A sequence is taken to end at its 'm', as colour codes do. Without one, the rest of
            // the text becomes a single group.
            size_t m = text.find('m', i);
            size_t end = m == std::string_view::npos ? text.size() : m + 1;
            groups.emplace_back(text.substr(i, end - i));
            i = end;
            continue;
        }
        size_t len = 1;
        auto c = static_cast<unsigned char>(text[i]);
        // A lead byte collects the continuation bytes (10xxxxxx) after it, so a two-byte character
        // is one group and is never cut in half by highlighting. A stray continuation byte forms a
        // group alone.
        if (c >= 0xC0) {
            while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
        }
        groups.emplace_back(text.substr(i, len));
        i += len;
    }
    return groups;
}

std::string CoreView::watch_highlight(const std::string& output, const std::optional<std::string>& previous,
                                     bool diff_highlight) {
    // Without colour, without a request for it or on the first round there is nothing to compare,
    // so the output goes back untouched.
    if (!terminal::color_enabled() || !diff_highlight || !previous || previous->empty()) return output;
    auto is_escape = [](const std::string& g) { return !g.empty() && g[0] == '\x1b'; };
    std::string result;
    bool open = false;
    // Both helpers do nothing when the state already fits, so a run of changed characters is
    // wrapped in one pair of codes and not one pair per character.
    auto open_h = [&] {
        if (!open) terminal::inverse(result);
        open = true;
    };
    auto close_h = [&] {
        if (open) terminal::uninverse(result);
        open = false;
    };

    // Walks the old text group by group and draws matching groups from the new one. A group that
    // belongs to a later step is pushed back to be read again.
    Peekable<std::string> next_groups(group_output(output));
    bool new_done = false;
    for (const std::string& p : group_output(*previous)) {
        // Colours of the old text are skipped, and those of the new text are copied without using
        // up an old group, so a change of colour alone is not highlighted.
        if (is_escape(p)) continue;
        while (true) {
            std::optional<std::string> n = next_groups.next();
            if (!n) {
                new_done = true;
                break;
            }
            if (is_escape(*n)) {
                result += *n;
                continue;
            }
            // The newline is held back while the rest of the old line is used up, which brings
            // both texts to the same line end. With old "abc\n" and new "a\n", it is pushed back
            // for b and for c, then matches.
            if (*n == "\n" && p != "\n") {  // the new line is shorter
                next_groups.push_back(*n);
                break;
            }
            if (*n == p) {
                close_h();
                result += *n;
                break;
            }
            open_h();
            result += *n;
            // The old newline is kept for the next new group. With old "a\n" and new "abc\n", b
            // and c are highlighted before the newlines meet.
            if (p == "\n") continue;  // the new line is longer: highlight its excess
            break;
        }
        if (new_done) break;
    }
    // The old text has run out, so what remains is new. Blanks and newlines end the highlight to
    // avoid inverted bars of empty space.
    while (std::optional<std::string> n = next_groups.next()) {
        if (*n == " " || *n == "\n") close_h();
        else open_h();
        result += *n;
    }
    // A highlight still open at the end would otherwise colour whatever is printed next.
    if (open) terminal::reset(result);
    return result;
}

std::string CoreView::watch(StdoutSink* real_stdout, const std::string& output, const Words& line, double sleep,
                           int count, const std::optional<std::string>& previous, bool diff_highlight) {
    // Secrets are masked before the command line goes into the header, which is shown again on
    // each iteration.
    std::string words = join(mask_secrets(line), " ");
    std::string text = "[" + format_time(std::time(nullptr), " %Y-%m-%d %H:%M:%S", false) + " '" + words +
                       "' sleep: " + format_float(sleep) + "s iteration: " + std::to_string(count) + " ]\n" +
                       watch_highlight(output, previous, diff_highlight) + "\n";
    if (real_stdout) {
        real_stdout->write(text);
        real_stdout->flush();
    } else {
        write_stdout(text);
        flush_stdout();
    }
    // Returns the plain output, without header or highlighting, which is the form watch_highlight
    // expects as the previous text.
    return output;
}

// ------------------------------------------------------------ manage responses and checkpoints

void ManageView::print_info_responses(std::string_view title, const Value& responses, ClusterLike& cluster,
                                   const ModifierMap& mods) {
    // Without a "with" modifier the selection becomes an empty list. The replies are first reduced
    // by response_reasons to what the sheet displays.
    Value names = node_names_of(cluster, with_selection(mods).value_or(std::vector<std::string>{}));
    print_rendered(sheet::render(templates::node_info_responses(), title,
                                 DataSources{{"data", templates::response_reasons(responses)}, {"node_names", names}},
                                 {.common = CoreView::common(cluster)}));
}

void ManageView::show_checkpoint_status(const Value& checkpoint_data, ClusterLike& cluster, const ViewOptions& o) {
    if (!checkpoint_data.is_map() || checkpoint_data.empty()) return;
    Map data;
    for (const auto& [node, status] : checkpoint_data.as_map()) {
        // A node whose status is not a map gets no row, and narrowed() then drops its name and id
        // as well.
        if (!status.is_map()) continue;
        const Value& ns = status.get(Value("namespaces"));
        if (ns.is_map() && !ns.empty()) {
            data.set(node, ns);
            continue;
        }
        // A node that reports no namespaces gets one row with a blank name and zero counts, so
        // that it still appears in the table and its status can be shown.
        Map empty_ns;
        empty_ns.set(Value(""), Value(Map{{Value("state"), Value("")},
                                          {Value("files_completed"), Value(0)},
                                          {Value("files_total"), Value(0)}}));
        data.set(node, Value(std::move(empty_ns)));
    }
    // Limits names and ids to the nodes that have rows. It reads data by reference, so both calls
    // must come before data is moved into data_value below.
    auto narrowed = [&](const NodeDict<std::string>& all) {
        Map m;
        for (const auto& [k, v] : all)
            if (data.contains(Value(k))) m.set(Value(k), Value(v));
        return Value(std::move(m));
    };
    Value names = narrowed(cluster.get_node_names(o.with_));
    Value ids = narrowed(cluster.get_node_ids(o.with_));
    Value data_value(std::move(data));
    print_rendered(sheet::render(templates::show_checkpoint_status(),
                                 "Shared-Memory Checkpoint" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", data_value},
                                             {"status", checkpoint_data},
                                             {"node_names", names},
                                             {"node_ids", ids}},
                                 {.common = CoreView::common(cluster)}));
}

std::optional<std::string> render_node_errors_table(const Value& rows) {
    // In JSON style no table is made, and the caller gets nullopt, as it does when rendering
    // fails.
    if (sheet::get_style_json()) return std::nullopt;
    // The table is rendered without colour and the previous setting is put back afterwards. The
    // catch below leads on to that line, so a failed rendering restores it too.
    bool was_colored = terminal::color_enabled();
    terminal::enable_color(false);
    std::optional<std::string> out;
    try {
        // No cluster is at hand here, so each node key serves as its own name, and the common
        // values are blank.
        Map names;
        if (rows.is_map())
            for (const auto& [k, v] : rows.as_map()) names.set(k, k);
        Value names_value(std::move(names));
        Value common(Map{{Value("principal"), Value("")}, {Value("self_node"), Value("")}});
        out = sheet::render(templates::node_errors_sheet(), "Per-node collection errors",
                            DataSources{{"data", rows}, {"node_names", names_value}}, {.common = common});
    } catch (const std::exception& e) {
        get_logger("lib.view.view").debug(std::string("Could not render node error table: ") + e.what());
        out = std::nullopt;
    }
    terminal::enable_color(was_colored);
    return out;
}

// ------------------------------------------------------------ show outputs

void ShowView::show_distribution(std::string_view title, const Value& histogram, std::string_view unit,
                                std::string_view hist, ClusterLike& cluster, const ViewOptions& o) {
    if (!histogram.is_map()) return;
    LikeFilter like(o.like);
    Value names = node_names_of(cluster, o.with_);
    std::string description = "Percentage of records having " + std::string(hist) +
                              " less than or equal to value measured in " + std::string(unit);
    // Prints one table per namespace. The "like" words select namespaces here, not columns, and a
    // namespace without node data is skipped.
    for (const auto& [ns, per_node] : histogram.as_map()) {
        if (!like.matches(ns.str())) continue;
        if (!per_node.is_map() || per_node.empty()) continue;
        Map percentiles;
        for (const auto& [node, v] : per_node.as_map()) {
            // A node without a percentile list, such as a failed one, is left out of the source.
            const Value* p = v.is_map() ? v.find(Value("percentiles")) : nullptr;
            if (p && p->is_sequence()) percentiles.set(node, *p);
        }
        Value source(std::move(percentiles));
        print_rendered(sheet::render(
            templates::show_distribution_sheet(),
            ns.str() + " - " + std::string(title) + " in " + std::string(unit) +
                CoreView::get_timestamp_suffix(o.timestamp),
            DataSources{{"node_names", names}, {"histogram", source}}, {.description = description}));
    }
}

void ShowView::show_object_distribution(std::string_view title, const Value& histogram, std::string_view unit,
                                       std::string_view hist, ClusterLike& cluster, const ViewOptions& o) {
    if (!histogram.is_map()) return;
    LikeFilter like(o.like);
    Value names = node_names_of(cluster, o.with_);
    std::string description =
        "Number of records having " + std::string(hist) + " in the range measured in " + std::string(unit);
    for (const auto& [ns, per_node] : histogram.as_map()) {
        if (!like.matches(ns.str())) continue;
        Map values;
        if (per_node.is_map()) {
            for (const auto& [node, v] : per_node.as_map()) {
                // "columns" sits beside the node keys but describes the layout, so it must not
                // become a node row.
                if (node == Value("columns")) continue;
                const Value* vals = v.is_map() ? v.find(Value("values")) : nullptr;
                // Unlike show_distribution, a node without values keeps an empty map and is not
                // dropped, and a namespace without data still gets its table.
                values.set(node, vals && vals->is_map() ? *vals : Value::empty_map());
            }
        }
        Value source(std::move(values));
        print_rendered(sheet::render(
            templates::show_object_distribution_sheet(),
            ns.str() + " - " + std::string(title) + " in " + std::string(unit) +
                CoreView::get_timestamp_suffix(o.timestamp),
            DataSources{{"node_names", names}, {"histogram", source}}, {.description = description}));
    }
}

namespace {

void add_latency_rows(Map& rows, const Value& ns, const Value& hist_name, const Value& part) {
    const Value& columns = part.get(Value("columns"));
    const Value& values = part.get(Value("values"));
    // Both parts are required, since values are positional and mean nothing without their column
    // names.
    if (!columns.is_sequence() || !values.is_sequence()) return;
    for (size_t i = 0; i < values.size(); ++i) {
        const Value& row = values[i];
        Map rec;
        // Stops at the shorter of the two: columns [a, b, c] with row [1, 2] give {a: 1, b: 2}. A
        // row that is not a list gives an empty record but keeps its place.
        if (row.is_sequence())
            for (size_t j = 0; j < columns.size() && j < row.size(); ++j) rec.set(columns[j], row[j]);
        // The row number is part of the key, so several rows of one histogram do not overwrite
        // each other.
        rows.set(Value::tuple({ns, hist_name, Value(static_cast<Int>(i))}), Value(std::move(rec)));
    }
}

}  // namespace

// Flattens {node: {histogram: {"namespace": {ns: part}}}} into {node: {(ns, histogram, row):
// record}}. The "total" part is used, under the name "--", only when there is no per-namespace
// map.
Value ShowView::format_latency(const Value& latency) {
    Map out;
    if (!latency.is_map()) return Value(out);
    for (const auto& [node, hists] : latency.as_map()) {
        if (!hists.is_map()) {
            out.set(node, hists);  // a failed node keeps its error
            continue;
        }
        Map rows;
        for (const auto& [hist_name, h] : hists.as_map()) {
            const Value* per_ns = h.is_map() ? h.find(Value("namespace")) : nullptr;
            if (per_ns && per_ns->is_map()) {
                for (const auto& [ns, part] : per_ns->as_map()) add_latency_rows(rows, ns, hist_name, part);
            } else if (const Value* total = h.is_map() ? h.find(Value("total")) : nullptr) {
                add_latency_rows(rows, Value("--"), hist_name, *total);
            }
        }
        out.set(node, Value(std::move(rows)));
    }
    return Value(std::move(out));
}

void ShowView::show_latency(const Value& latency, ClusterLike& cluster, const ViewOptions& o) {
    Value flat = format_latency(latency);
    if (!o.like.empty()) {
        LikeFilter like(o.like);
        // The filter tests key[1], the histogram name in the (namespace, histogram, row) key. It
        // edits flat, which is this method's own value, and leaves failed nodes as they are.
        for (auto& [node, rows] : flat.as_map()) {
            if (!rows.is_map()) continue;
            Map kept;
            for (const auto& [key, rec] : rows.as_map())
                if (like.matches(key[1].str())) kept.set(key, rec);
            rows = Value(std::move(kept));
        }
    }
    Value names = node_names_of(cluster, o.with_);
    print_rendered(sheet::render(templates::show_latency_sheet(),
                                 "Latency " + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"node_names", names}, {"histogram", flat}}));
}

// Converts the typed entries and passes them to the overload below, so both forms print the same
// table.
void ShowView::show_stop_writes(const StopWritesDict& stop_writes, ClusterLike& cluster, const ViewOptions& o) {
    show_stop_writes(as_value(stop_writes), cluster, o);
}

void ShowView::show_stop_writes(const Value& stop_writes, ClusterLike& cluster, const ViewOptions& o) {
    Value names = node_names_of(cluster, o.with_);
    print_rendered(sheet::render(
        templates::show_stop_writes_sheet(), "Stop Writes" + CoreView::get_timestamp_suffix(o.timestamp),
        DataSources{{"node_names", names}, {"stop_writes", stop_writes}},
        {.description = "Show all stop writes - add 'for <namespace> [<set>]' for a shorter list."}));
}

void ShowView::show_config(std::string_view title, const Value& configs, ClusterLike& cluster, const ViewOptions& o) {
    render_config(title, configs, cluster, o);
}

void ShowView::show_stats(std::string_view title, const Value& stats, ClusterLike& cluster, const ViewOptions& o) {
    render_config(title, stats, cluster, o);
}

void ShowView::show_xdr_ns_config(const Value& ns_configs, ClusterLike& cluster, const ViewOptions& o) {
    // {node: {dc: {ns: v}}} is flipped twice, first inside each node and then outside, to {ns:
    // {node: {dc: v}}}. Each namespace then gets a table of its own, in text order.
    Value by_ns = flip_keys(flip_inner(ns_configs));
    Value names = node_names_of(cluster, o.with_);
    Value ids = node_ids_of(cluster, o.with_);
    for (const Value& ns : sorted_keys(by_ns)) {
        RenderOptions r = table_options(o, &cluster, o.flip_output ? std::optional(SheetStyle::Columns) : std::nullopt);
        r.dynamic_diff = o.diff;
        // Configuration values are settings and not counts, so totals are off here whatever
        // show_total says.
        r.disable_aggregations = true;
        print_rendered(sheet::render(templates::show_xdr_ns_sheet(),
                                     "XDR " + ns.str() + " Namespace Configuration" +
                                         CoreView::get_timestamp_suffix(o.timestamp),
                                     DataSources{{"node_names", names}, {"data", by_ns.at(ns)}, {"node_ids", ids}},
                                     std::move(r)));
    }
}

void ShowView::show_xdr_ns_stats(const Value& ns_stats, ClusterLike& cluster, const ViewOptions& o) {
    // By datacenter one outer flip is enough: {dc: {node: {ns: v}}}. Otherwise namespaces must
    // first be brought outward inside each node, as in show_xdr_ns_config. The title and the sheet
    // below follow the same choice.
    Value outer = o.by_dc ? flip_keys(ns_stats) : flip_keys(flip_inner(ns_stats));
    Value names = node_names_of(cluster, o.with_);
    Value ids = node_ids_of(cluster, o.with_);
    for (const Value& key : sorted_keys(outer)) {
        RenderOptions r = table_options(o, &cluster, o.flip_output ? std::optional(SheetStyle::Columns) : std::nullopt);
        r.disable_aggregations = !o.show_total;
        std::string title = o.by_dc ? "XDR " + key.str() + " DC Namespace Statistics"
                                    : "XDR " + key.str() + " Namespace Statistics";
        print_rendered(sheet::render(o.by_dc ? templates::show_xdr_ns_sheet_by_dc() : templates::show_xdr_ns_sheet(),
                                     title + CoreView::get_timestamp_suffix(o.timestamp),
                                     DataSources{{"node_names", names}, {"data", outer.at(key)}, {"node_ids", ids}},
                                     std::move(r)));
    }
}

void ShowView::show_xdr_dc_config(const Value& dc_configs, ClusterLike& cluster, const ViewOptions& o) {
    Value by_dc = flip_keys(dc_configs);
    // The options arrive as const, so a copy carries the change: datacenter configuration is shown
    // without totals, while the statistics below honour show_total.
    ViewOptions each = o;
    each.show_total = false;
    for (const Value& dc : sorted_keys(by_dc))
        render_config("XDR " + dc.str() + " DC Configuration", by_dc.at(dc), cluster, each);
}

void ShowView::show_xdr_dc_stats(const Value& dc_stats, ClusterLike& cluster, const ViewOptions& o) {
    // {node: {dc: v}} becomes {dc: {node: v}}, the per-node shape that render_config expects, and
    // each datacenter gets its own table.
    Value by_dc = flip_keys(dc_stats);
    for (const Value& dc : sorted_keys(by_dc))
        render_config("XDR " + dc.str() + " DC Statistics", by_dc.at(dc), cluster, o);
}

void ShowView::show_xdr_filters(const Value& xdr_filters, const ViewOptions& o) {
    // The two inner levels are joined into one tuple key, so each pair has its own entry.
    Value data = squash_dict(xdr_filters);
    // Flipping asks for Rows here, where the config tables ask for Columns. There is no cluster,
    // so neither common values nor node names are supplied.
    RenderOptions r = table_options(o, nullptr, o.flip_output ? std::optional(SheetStyle::Rows) : std::nullopt);
    r.dynamic_diff = o.diff;
    print_rendered(sheet::render(templates::show_xdr_filters(),
                                 "XDR Filters" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", data}}, std::move(r)));
}

}  // namespace zv
