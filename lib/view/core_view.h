// What every output family shares: the keyword options of the output
// methods, and the core of the output object: the pager, the result
// printer, timestamps, raw info replies and the watch header with its
// change highlighting. Nothing here keeps per-instance state (the pager mode
// is process-wide), so the operations are static. Everything reaches
// standard output through write_stdout, so that -o, output capture and the
// pager see all of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"
#include "lib/view/cluster_like.h"

namespace zv {

class StdoutSink;

// The keyword options of the output methods. Every method reads the ones
// it uses and ignores the rest, so a caller may fill in whatever it has.
struct ViewOptions {
    std::vector<std::string> like{};  // like-patterns over names
    OutputNodeSelection with_{};            // the node selection
    std::vector<std::string> for_{};  // namespace words
    bool diff = false;
    bool show_total = false;
    int title_every_nth = 0;
    bool flip_output = false;
    bool by_dc = false;
    std::string timestamp{};  // empty in live mode: the current UTC time

    // `reserved_modifiers`: "like", "with", "for" and "diff" taken from a
    // command's modifier map ("diff" is on when its group starts "true").
    static ViewOptions from_modifiers(const ModifierMap& mods);
};

// The selection of a modifier map's "with" group; none when absent.
OutputNodeSelection with_selection(const ModifierMap& mods);

struct CoreView {
    enum Pager : int { NO_PAGER = 0, LESS = 1, MORE = 2, SCROLL = 3 };

    static Pager pager();
    static void set_pager(Pager mode);

    // Prints through the pager mode: nothing for none or empty text, a
    // non-text value as its text form, always followed by a line break.
    // LESS runs "less -RSX" on the text when standard output is a terminal
    // and not captured; otherwise the text is printed as it is.
    static void print_result(const Value& out);
    static void print_result(std::string_view text);

    // " (<timestamp>)", or the current UTC time when it is empty.
    static std::string get_timestamp_suffix(std::string_view timestamp);
    // {"principal", "self_node"} of the cluster, then the extras.
    static Value common(ClusterLike& cluster, const Map& extras = {});

    // Raw info replies: `results` maps node key to a text, a map or an error.
    // `cluster` may be null when no header is shown (raw-info mode). Reads
    // "like" and "with" from `mods`. Not paged.
    static void zvinfo(const Value& results, bool line_sep, bool show_node_name, ClusterLike* cluster,
                       const ModifierMap& mods = {});

    // The text cut into escape sequences (ESC through the next "m") and
    // single characters (a UTF-8 sequence counts as one).
    static std::vector<std::string> group_output(std::string_view text);

    // One iteration of the watch command: prints the header and `output`
    // (changes since `previous` in inverse video when colour is on and
    // `diff_highlight`) to `real_stdout`, or to the output stream when it is
    // null. Returns `output`, the next call's `previous`. It never waits, so
    // the watch coroutine calls it directly.
    static std::string watch(StdoutSink* real_stdout, const std::string& output, const Words& line, double sleep,
                             int count, const std::optional<std::string>& previous, bool diff_highlight);
    // The watch result text alone (no header).
    static std::string watch_highlight(const std::string& output, const std::optional<std::string>& previous,
                                       bool diff_highlight);

    // Tests replace the 0.05 s pause of the scroll mode.
    static void set_scroll_pause(std::function<void()> pause);
};

// The collectinfo banner's per-node error table: node key -> {"sections",
// "reason"}, in display order. None under JSON output or when rendering
// fails; rendered with colour off, the colour switch left as found.
std::optional<std::string> render_node_errors_table(const Value& rows);

}  // namespace zv
