// A node's latency tables (the older time-sliced "latency:" form and the
// newer "latencies:" form with power-of-two thresholds, both merged into
// weighted totals), user-defined function modules, strong-consistency
// rosters, cluster stability, racks, and the per-namespace histograms.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/live_cluster/client/wire/constants.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/node/node_info_util.h"
#include "lib/utils/base64.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

using node_info::checked_text;
using node_info::parse_latencies;
using node_info::parse_latency;
using node_info::is_error_reply;
using node_info::raise_error;
using node_info::refuse_control_chars;
using node_info::reply_text;

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.node"); }


// Empty text is not a number here. parse_latency uses this on the text before the first colon to
// tell a table heading from a data row: "10" out of "10:00:10-GMT" is all digits, "{test}-read" is
// not.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number as the server writes it ("100.0", "5.00", "1e3").
std::optional<double> parse_number(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    std::string t = text.substr(b, e - b);
    // strtod also reads hexadecimal, so any "x" is refused first. Text that is empty after
    // trimming gives none rather than 0.
    if (t.empty() || t.find_first_of("xX") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // The whole text has to be used up: "5.00" passes, while "5.00ms" stops at the "m" and gives
    // none.
    if (end != t.c_str() + t.size()) return std::nullopt;
    return d;
}

// Rounded to two decimal places from the exact binary value (half to even
// on exact ties), as the totals have always been shown.
double round2(double x) {
    // Infinities and NaN skip the trip through text and come back unchanged.
    if (!std::isfinite(x)) return x;
    // The largest double has 309 digits before the point. With a sign, the point, two decimals and
    // the final zero byte that makes 314 characters, so 512 cannot truncate.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return std::strtod(buf, nullptr);
}

// A whole number written from a number or its text; none when it cannot be.
std::optional<long long> whole_number(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_int()) return static_cast<long long>(v.as_int());
    if (v.is_double()) {
        double d = v.as_double();
        // 9e18 lies just below the largest long long (about 9.22e18), so the cast below stays in
        // range. NaN and infinities have to go first, since casting them is undefined.
        if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
        // Fractions are cut toward zero: 2.7 gives 2 and -2.7 gives -2.
        return static_cast<long long>(std::trunc(d));
    }
    if (v.is_text()) {
        std::string t = v.as_text();
        size_t b = 0, e = t.size();
        while (b < e && blank(t[b])) ++b;
        while (e > b && blank(t[e - 1])) --e;
        t = t.substr(b, e - b);
        std::string_view digits = t;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        // Eighteen digits fit a long long, so stoll cannot throw for range. Leading zeros count
        // toward the limit. The sign was removed only from the view, and stoll still reads it from
        // t.
        if (!all_digits(digits) || digits.size() > 18) return std::nullopt;
        return std::stoll(t);
    }
    return std::nullopt;
}

// Namespace names are scanned with digits allowed, histogram names without, so a histogram name
// ends at its first digit.
bool word_char(unsigned char c, bool digits) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' || (digits && c >= '0' && c <= '9');
}

// "{<ns>}-<histogram>" anywhere in a name: (namespace, histogram).
std::optional<std::pair<std::string, std::string>> namespace_histogram(const std::string& name) {
    // Each "{" is tried in turn until one starts a full match. "{test}-read" gives ("test",
    // "read"); text before the brace and after the histogram name is ignored.
    for (size_t open = name.find('{'); open != std::string::npos; open = name.find('{', open + 1)) {
        size_t i = open + 1;
        while (i < name.size() && word_char(name[i], true)) ++i;
        // The length test comes before name[i + 1] is read. An empty namespace, an unclosed brace
        // or a missing "-" moves the search on to the next "{".
        if (i == open + 1 || i + 1 >= name.size() || name[i] != '}' || name[i + 1] != '-') continue;
        size_t h = i + 2, j = h;
        while (j < name.size() && word_char(name[j], false)) ++j;
        if (j == h) continue;
        return std::make_pair(name.substr(open + 1, i - open - 1), name.substr(h, j - h));
    }
    return std::nullopt;
}

// Without a filter everything passes. With one, an entry that names no namespace is dropped too,
// because it cannot match.
bool listed(const std::optional<std::vector<std::string>>& ns_set, const std::optional<std::string>& ns) {
    if (!ns_set) return true;
    return ns && std::find(ns_set->begin(), ns_set->end(), *ns) != ns_set->end();
}

Value table(const Value& columns) {
    Value t = Value::empty_map();
    t["columns"] = columns;
    t["values"] = Value::empty_list();
    return t;
}

// A kept row goes, as a copy, to its namespace's table and into the total.
void store_row(Value& out, const std::string& histogram, const std::optional<std::string>& ns, const Value& columns,
               const Value& row, Node::TimeSpanColumn time_span) {
    // The result has the shape histogram -> "namespace" -> name -> table, with "total" beside
    // "namespace". Each level is made on first use, so a histogram without kept rows never appears
    // in the result.
    Value& h = out[histogram];
    if (!h.is_map()) h = Value::empty_map();
    if (ns) {
        Value& namespaces = h["namespace"];
        if (!namespaces.is_map()) namespaces = Value::empty_map();
        Value& t = namespaces[*ns];
        if (!t.is_map()) t = table(columns);
        t["values"].push_back(row);
    }
    Value& total = h["total"];
    // The total takes its columns from the first row stored for this histogram. Later rows only
    // change its values.
    if (!total.is_map()) total = table(columns);
    Node::update_total_latency(total["values"], row, time_span);
}

}  // namespace

namespace node_info {

// Walks the ";" pieces as a small state machine: a heading sets histogram, namespace, columns and
// start time, and the data rows after it use them.
// "{test}-read:10:00:00-GMT,ops/sec,>1ms;10:00:10-GMT,100.0,5.00" gives the columns "Time Span",
// "ops/sec", ">1ms" and the row "10:00:00->10:00:10", 100, 5.
Value parse_latency(const std::string& text, const std::optional<std::vector<std::string>>& ns_set) {
    Value out = Value::empty_map();
    std::string histogram;
    std::optional<std::string> ns;
    std::optional<std::string> start;
    Value columns;
    for (const auto& row_text : split(text, ";")) {
        if (row_text.empty()) continue;
        auto fields = split(row_text, ",");
        // A piece without a comma is neither a heading nor a row. It is skipped without touching
        // the state, so rows after it still belong to the current histogram.
        if (fields.size() < 2) continue;
        size_t colon = fields[0].find(':');
        if (colon == std::string::npos) throw ZVInfoError("Failed to parse latency", "no time in " + fields[0]);
        std::string head = fields[0].substr(0, colon);
        if (!all_digits(head)) {
            if (auto m = namespace_histogram(head)) {
                ns = m->first;
                histogram = m->second;
            } else {
                ns.reset();
                histogram = head;
            }
            if (!listed(ns_set, ns)) {
                // An empty histogram name marks the section as filtered out. The data rows that
                // follow are then skipped until the next heading sets a name again.
                histogram.clear();
                continue;
            }
            columns = Value::empty_list();
            columns.push_back(Value("Time Span"));
            for (size_t i = 1; i < fields.size(); ++i) {
                std::string c;
                // Each "u" in a heading becomes a Greek mu, so ">1us" is shown as ">1μs".
                for (char ch : fields[i]) c += ch == 'u' ? std::string("\u03bc") : std::string(1, ch);
                columns.push_back(Value(std::move(c)));
            }
            // The first colon ends the histogram name, so what follows it still holds the full
            // time with its own colons. This is where the first row's span begins.
            start = remove_suffix(fields[0].substr(colon + 1), "-GMT");
            continue;
        }
        // Drops rows of a filtered section and rows that come before any heading.
        if (histogram.empty() || !start) continue;
        std::string end = remove_suffix(fields[0], "-GMT");
        Value row = Value::empty_list();
        row.push_back(Value(*start + "->" + end));
        bool numbers = true;
        for (size_t i = 1; i < fields.size() && numbers; ++i) {
            auto d = parse_number(fields[i]);
            if (d) row.push_back(Value(*d));
            numbers = d.has_value();
        }
        // One unreadable field drops the whole row, so no row is stored short. The start time
        // stays put as well: if the row ending 10:00:10 is dropped, the next one reads
        // "10:00:00->10:00:20".
        if (!numbers) continue;
        store_row(out, histogram, ns, columns, row, Node::TimeSpanColumn::Yes);
        // Rows carry only their end time, so each kept row's end becomes the start of the next.
        start = end;
    }
    return out;
}

}  // namespace node_info

namespace {

// Python-style [::step][:count] of a sequence.
template <class T>
std::vector<T> every_then_first(const std::vector<T>& items, int step, int count) {
    // The step is applied before the count. Seventeen items with step 4 leave indexes 0, 4, 8, 12
    // and 16; count 3 then keeps the first three, and count -2 drops the last two. The step must
    // be positive, as a step of 0 would never advance.
    std::vector<T> picked;
    for (size_t i = 0; i < items.size(); i += static_cast<size_t>(step)) picked.push_back(items[i]);
    size_t n = picked.size();
    // A negative count is widened before it is negated, so even the smallest int does not
    // overflow. Dropping as many items as there are, or more, leaves an empty list.
    size_t keep = count >= 0 ? std::min(n, static_cast<size_t>(count))
                             : (static_cast<size_t>(-static_cast<long long>(count)) >= n ? 0 : n + count);
    picked.resize(keep);
    return picked;
}

}  // namespace

namespace node_info {

// Turns entries such as "{test}-read:msec,100.0,5.00,..." into tables without a time column.
// Unlike parse_latency, which drops a bad row, a malformed entry or number here throws and ends
// the whole parse.
Value parse_latencies(const std::string& text, int buckets, int step,
                      const std::optional<std::vector<std::string>>& ns_set) {
    std::vector<std::string> headings;
    // Seventeen thresholds, from >1 (2^0) to >65536 (2^16). Step 3 with 3 buckets keeps >1, >8 and
    // >64.
    for (int i = 0; i <= 16; ++i) headings.push_back(">" + std::to_string(1 << i));
    headings = every_then_first(headings, step, buckets);
    Value out = Value::empty_map();
    Value columns;
    for (const auto& entry : split(text, ";")) {
        if (entry.empty()) continue;
        auto parts = split(entry, ":");
        if (parts.size() != 2) throw ZVInfoError("Failed to parse latencies", "malformed entry " + entry);
        auto data = split(parts[1], ",");
        // Fewer than three fields means that no threshold value follows the unit and the rate, so
        // there is nothing to tabulate. It also guarantees that values holds at least two numbers
        // below.
        if (data.size() <= 2) continue;
        std::optional<std::string> ns;
        std::string histogram = parts[0];
        if (auto m = namespace_histogram(parts[0])) {
            ns = m->first;
            histogram = m->second;
        }
        if (!listed(ns_set, ns)) continue;
        // Columns are built once, from the unit of the first entry that passes the filter, and
        // shared by every table in the result.
        if (columns.is_none()) {
            std::string unit;
            if (data[0] == "msec") unit = "ms";
            else if (data[0] == "usec") unit = "us";
            else throw ZVInfoError("Failed to parse latencies", "unknown unit " + data[0]);
            columns = Value::empty_list();
            columns.push_back(Value("ops/sec"));
            for (const auto& h : headings) columns.push_back(Value(h + unit));
        }
        std::vector<double> values;
        for (size_t i = 1; i < data.size(); ++i) {
            auto d = parse_number(data[i]);
            if (!d) throw ZVInfoError("Failed to parse latencies", "not a number: " + data[i]);
            values.push_back(*d);
        }
        Value row = Value::empty_list();
        row.push_back(Value(values[0]));
        // The same step and count that picked the headings pick the values, which keeps each
        // percentage under its own threshold. The rate at values[0] is left out of the picking, so
        // it is present whatever the step or count.
        for (double b : every_then_first(std::vector<double>(values.begin() + 1, values.end()), step, buckets))
            row.push_back(Value(b));
        store_row(out, histogram, ns, columns, row, Node::TimeSpanColumn::No);
    }
    return out;
}

}  // namespace node_info

namespace {

// A request whose failure only means "no data": none in place of a raise
// (cancellation still propagates).
asio::awaitable<std::optional<std::string>> quiet_request(Node& node, std::string command) {
    // C++ does not allow co_await inside a catch handler, so the failure is stored here and dealt
    // with after the try block.
    std::exception_ptr failure;
    try {
        co_return reply_text(co_await node.request_info(command));
    } catch (const std::system_error& e) {
        if (is_cancellation(e)) throw;
        failure = std::current_exception();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    auto cancel_state = co_await asio::this_coro::cancellation_state;
    // A cancelled coroutine can also fail with an ordinary error. Its state is therefore checked
    // as well, and the stored failure is rethrown instead of being reported as "no data".
    if (cancel_state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
    try {
        // Rethrowing is how the stored exception's text is reached for the log line.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log().debug(node.sock_name() + " " + command + " failed: " + e.what());
    }
    co_return std::nullopt;
}

void refuse_each(std::string_view what, const std::optional<std::vector<std::string>>& values) {
    if (values)
        for (const auto& v : *values) refuse_control_chars(what, v);
}

// An empty reply counts as success for callers of this one; is_ok below demands an explicit "ok"
// in any letter case.
bool ok_or_empty(const std::string& reply) {
    std::string lowered = lower(reply);
    return lowered.empty() || lowered == ZVINFO_RESPONSE_OK;
}

bool is_ok(const std::string& reply) { return !reply.empty() && ok_or_empty(reply); }

// Roster fields whose comma-separated text is replaced by a list in both roster calls.
const char* const ROSTER_LIST_FIELDS[] = {"roster", "pending_roster", "observed_nodes"};

Value split_list(const std::string& text) {
    Value out = Value::empty_list();
    for (auto& piece : split(text, ",")) out.push_back(Value(std::move(piece)));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- latency

Value& Node::update_total_latency(Value& total_rows, const Value& row, TimeSpanColumn time_span) {
    // Merges a row into the totals: rates add up, and percentages are averaged weighted by rate.
    // Total [100, 10] and row [300, 2] stand for 10 and 6 slow operations, so the result is [400,
    // 4]. A row that is not a list, or is empty, changes nothing.
    if (!row.is_list() || row.empty()) return total_rows;
    if (!total_rows.is_list() || total_rows.empty()) {
        total_rows = Value::empty_list();
        total_rows.push_back(row);
        return total_rows;
    }
    // Index of the rate column, which comes second when a time span leads the row. The percentages
    // start right after it.
    const size_t c = time_span == TimeSpanColumn::Yes ? 1 : 0;
    const List& r = row.as_list();
    Value* match = nullptr;
    for (auto& t : total_rows.as_list()) {
        // Without a time span there is a single total row, so the first one always matches. With
        // one, only rows of the same span text are merged, and a new span is appended as its own
        // row.
        if (c == 0 || (t.is_list() && !t.empty() && t.as_list()[0] == r[0])) {
            match = &t;
            break;
        }
    }
    if (!match) {
        total_rows.push_back(row);
        return total_rows;
    }
    List& total = match->as_list();
    // Without a numeric rate on both sides there is no weight to merge by, so the total stays as
    // it is.
    if (total.size() <= c || r.size() <= c || !total[c].is_number() || !r[c].is_number()) return total_rows;
    const double n = r[c].as_double();
    const double o = total[c].as_double();
    // A row with rate 0 carries no weight. Skipping it also avoids dividing by zero when the
    // total's rate is 0 too.
    if (n > 0) {
        // Only columns present and numeric in both rows are merged; others in the total keep their
        // value. The rounded result is what the next merge starts from.
        for (size_t j = c + 1; j < total.size() && j < r.size(); ++j)
            if (total[j].is_number() && r[j].is_number())
                total[j] = Value(round2((o * total[j].as_double() / 100 + n * r[j].as_double() / 100) * 100 / (o + n)));
        total[c] = Value(round2(o + n));
    }
    return total_rows;
}

asio::awaitable<Value> Node::info_latency(Value back, Value duration, Value slice_tm,
                                          std::optional<std::vector<std::string>> ns_set, RaiseException raise) {
    // The lambda captures by copy because this function returns before the coroutine finishes, and
    // its parameters end with it.
    return call_guarded("info_latency", [=, this]() -> asio::awaitable<Value> {
        std::string command = "latency:";
        const std::pair<const char*, const Value*> params[] = {
            {"back", &back}, {"duration", &duration}, {"slice", &slice_tm}};
        for (const auto& [name, v] : params)
            if (auto n = whole_number(*v)) command += std::string(name) + "=" + std::to_string(*n) + ";";
        auto reply = co_await quiet_request(*this, command);
        // A failed request and an error reply both mean an empty table, while malformed text still
        // throws from parse_latency.
        if (!reply || is_error_reply(*reply)) co_return Value::empty_map();
        Value out = parse_latency(*reply, ns_set);
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " latency: " + out.str());
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_latencies(int buckets, int exponent_increment, Verbose verbose,
                                            std::optional<std::vector<std::string>> ns_set, RaiseException raise) {
    return call_guarded("info_latencies", [=, this]() -> asio::awaitable<Value> {
        // The names go into the commands below, where a control character could break up the
        // request.
        refuse_each("namespace", ns_set);
        std::vector<std::string> commands{"latencies:"};
        if (verbose == Verbose::Yes) {
            std::vector<std::string> names;
            if (ns_set) {
                names = *ns_set;
            } else {
                auto reply = co_await quiet_request(*this, "namespaces");
                if (!reply || is_error_reply(*reply)) co_return Value::empty_map();
                for (auto& ns : split(*reply, ";"))
                    if (!ns.empty()) names.push_back(std::move(ns));
            }
            // Seven more histograms are asked for per namespace, one command each, so the number
            // of requests grows with the namespaces.
            for (const auto& ns : names)
                for (const char* bench : {"proxy", "benchmarks-ops-sub", "benchmarks-read", "benchmarks-write",
                                          "benchmarks-udf", "benchmarks-udf-sub", "benchmarks-batch-sub"})
                    commands.push_back("latencies:hist={" + ns + "}-" + bench);
            // This histogram names no namespace, so its table is dropped again in parsing when
            // ns_set is given.
            commands.push_back("latencies:hist=benchmarks-fabric");
        }
        std::string joined;
        bool first = true;
        for (const auto& command : commands) {
            auto reply = co_await quiet_request(*this, command);
            // A request that fails outright empties the whole result, including replies already
            // gathered. An error reply only leaves out its own histogram.
            if (!reply) co_return Value::empty_map();
            if (is_error_reply(*reply)) continue;
            // Replies are joined and parsed in one go because the totals need it: the
            // "benchmarks-read" rows of two namespaces arrive in separate replies but belong in
            // one total.
            joined += (first ? "" : ";") + *reply;
            first = false;
        }
        // every_then_first needs a positive step, so zero and negative increments become 1, which
        // keeps every threshold.
        Value out = parse_latencies(joined, buckets, exponent_increment <= 0 ? 1 : exponent_increment, ns_set);
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " latencies: " + out.str());
        co_return out;
    }, raise);
}

// ---------------------------------------------------------------- modules

asio::awaitable<Value> Node::info_udf_list(RaiseException raise) {
    // The result is keyed by file name, which info_udf_remove relies on to look a module up.
    return call_guarded("info_udf_list", [this]() -> asio::awaitable<Value> {
        std::string text = checked_text(co_await request_info("udf-list"), "Failed to get UDF list");
        if (text.empty()) co_return Value::empty_map();
        co_return info_to_dict_multi_level(Value(text), {"filename"}, ";", ",");
    }, raise);
}

asio::awaitable<Value> Node::info_udf_get(std::string filename, RaiseException raise) {
    return call_guarded("info_udf_get", [this, filename]() -> asio::awaitable<Value> {
        refuse_control_chars("file name", filename);
        std::string text = checked_text(co_await request_info("udf-get:filename=" + filename), "Failed to get UDF");
        if (text.empty()) co_return Value::empty_map();
        co_return info_to_dict(Value(text));
    }, raise);
}

asio::awaitable<Value> Node::info_udf_put(std::string udf_file_name, std::string udf_str, std::string udf_type,
                                          RaiseException raise) {
    return call_guarded("info_udf_put", [=, this]() -> asio::awaitable<Value> {
        refuse_control_chars("file name", udf_file_name);
        refuse_control_chars("UDF type", udf_type);
        // Checked before anything is sent, so a module with a byte above 0x7f never reaches the
        // node.
        for (unsigned char c : udf_str)
            if (c > 0x7f)
                throw ZVInfoError(std::string(ErrorsMsgs::UDF_UPLOAD_FAIL), "the module text is not ASCII");
        // Base64 keeps line feeds and semicolons in the module from ending the command or a field
        // early. content-len below counts the encoded characters, not the bytes of the source.
        std::string content = base64_encode(udf_str);
        std::string reply = reply_text(co_await request_info_uncached(
            "udf-put:filename=" + udf_file_name + ";udf-type=" + udf_type +
            ";content-len=" + std::to_string(content.size()) + ";content=" + content));
        if (ok_or_empty(reply)) co_return Value(std::string(ZVINFO_RESPONSE_OK));
        throw ZVInfoResponseError(std::string(ErrorsMsgs::UDF_UPLOAD_FAIL), reply);
    }, raise);
}

asio::awaitable<Value> Node::info_udf_remove(std::string udf_file_name, RaiseException raise) {
    return call_guarded("info_udf_remove", [this, udf_file_name]() -> asio::awaitable<Value> {
        refuse_control_chars("file name", udf_file_name);
        std::string message = "Failed to remove UDF " + udf_file_name;
        // The listing is read first, so an unknown file name fails with its own message and no
        // remove command is sent.
        Value modules = co_await info_udf_list();
        // info_udf_list can hand its failure back as an error value, which has to be raised here
        // before the lookup treats it as a listing.
        if (modules.is_error()) raise_error(modules);
        if (!modules.contains(Value(udf_file_name)))
            throw ZVInfoResponseError(message, std::string(ErrorsMsgs::UDF_DNE));
        std::string reply = reply_text(co_await request_info_uncached("udf-remove:filename=" + udf_file_name + ";"));
        if (ok_or_empty(reply)) co_return Value(std::string(ZVINFO_RESPONSE_OK));
        throw ZVInfoResponseError(message, reply);
    }, raise);
}

// ---------------------------------------------------------------- rosters

asio::awaitable<Value> Node::info_roster_namespace(std::string namespace_, RaiseException raise) {
    return call_guarded("info_roster_namespace", [this, namespace_]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        std::string text = checked_text(co_await request_info("roster:namespace=" + namespace_),
                                        std::string(ErrorsMsgs::ROSTER_READ_FAIL));
        Value record = info_to_dict(Value(text), ":");
        for (const char* field : ROSTER_LIST_FIELDS)
            if (Value* v = record.find(Value(field)))
                *v = v->as_text() == "null" ? Value::empty_list() : split_list(v->as_text());
        co_return record;
    }, raise);
}

asio::awaitable<Value> Node::info_roster(std::optional<std::string> namespace_, RaiseException raise) {
    // With a namespace the answer is that namespace's record alone; without one it is a map of
    // records keyed by namespace.
    if (namespace_) return info_roster_namespace(*namespace_, raise);
    return call_guarded("info_roster", [this]() -> asio::awaitable<Value> {
        std::string text = checked_text(co_await request_info("roster:"), "Failed to get roster");
        if (text.empty()) co_return Value::empty_map();
        Value out = info_to_dict_multi_level(Value(text), {"ns"}, ";", ":");
        for (auto& [ns, record] : out.as_map())
            for (const char* field : ROSTER_LIST_FIELDS)
                if (Value* v = record.find(Value(field))) *v = split_list(v->as_text());
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_roster_set(std::string namespace_, std::vector<std::string> node_ids,
                                             RaiseException raise) {
    return call_guarded("info_roster_set", [this, namespace_, node_ids]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        std::string nodes;
        for (const auto& id : node_ids) {
            refuse_control_chars("node id", id);
            // The comma goes before every id but the first: ids A1 and B2 give "nodes=A1,B2".
            nodes += (nodes.empty() ? "" : ",") + id;
        }
        std::string reply =
            reply_text(co_await request_info_uncached("roster-set:namespace=" + namespace_ + ";nodes=" + nodes));
        // Unlike the module calls, an empty reply is a failure here.
        if (is_ok(reply)) co_return Value(std::string(ZVINFO_RESPONSE_OK));
        throw ZVInfoResponseError("Failed to set roster for namespace " + namespace_, reply);
    }, raise);
}

asio::awaitable<Value> Node::info_cluster_stable(std::optional<int64_t> cluster_size,
                                                 std::optional<std::string> namespace_,
                                                 IgnoreMigrations ignore_migrations, RaiseException raise) {
    return call_guarded("info_cluster_stable", [=, this]() -> asio::awaitable<Value> {
        std::vector<std::string> params;
        if (cluster_size) params.push_back("size=" + std::to_string(*cluster_size));
        if (namespace_) {
            refuse_control_chars("namespace", *namespace_);
            params.push_back("namespace=" + *namespace_);
        }
        if (ignore_migrations == IgnoreMigrations::Yes) params.push_back("ignore_migrations=true");
        // With no options the command is just "cluster-stable:". Size 3 and namespace "test" give
        // "cluster-stable:size=3;namespace=test".
        std::string command = "cluster-stable:" + join(params, ";");
        std::string reply = reply_text(co_await request_info(command));
        // "error" anywhere in the reply, in any letter case, is a failure. Every other reply is
        // returned as it came.
        if (lower(reply).find("error") != std::string::npos)
            throw ZVInfoClusterStableError(std::string(ErrorsMsgs::INFO_SERVER_ERROR_RESPONSE), reply);
        co_return Value(reply);
    }, raise);
}

// ---------------------------------------------------------------- racks

asio::awaitable<Value> Node::info_racks(RaiseException raise) {
    return call_guarded("info_racks", [this]() -> asio::awaitable<Value> {
        std::string text = checked_text(co_await request_info("racks:"), "Failed to get racks");
        Value out = Value::empty_map();
        if (text.empty()) co_return out;
        Value records = info_to_dict_multi_level(Value(text), {"ns"}, ";", ":");
        for (const auto& [ns, record] : records.as_map()) {
            std::vector<std::pair<std::string, std::string>> fields;
            // Fields with "roster_rack" in their name take precedence. Only when a namespace has
            // none are the fields starting with "rack" used, so the two kinds never mix in one
            // result.
            for (const auto& [k, v] : record.as_map())
                if (k.as_text() != "ns" && k.as_text().find("roster_rack") != std::string::npos)
                    fields.emplace_back(k.as_text(), v.as_text());
            if (fields.empty())
                for (const auto& [k, v] : record.as_map())
                    if (k.as_text() != "ns" && k.as_text().rfind("rack", 0) == 0)
                        fields.emplace_back(k.as_text(), v.as_text());
            Value racks = Value::empty_map();
            for (const auto& [name, nodes] : fields) {
                // The id is what follows the last underscore: "rack_1" gives "1" and
                // "roster_rack_2" gives "2". A name without an underscore is its own id.
                std::string id = name.substr(name.rfind('_') == std::string::npos ? 0 : name.rfind('_') + 1);
                Value rack = Value::empty_map();
                rack["rack-id"] = Value(id);
                rack["nodes"] = split_list(nodes);
                racks[id] = std::move(rack);
            }
            out[ns] = std::move(racks);
        }
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_rack_ids(RaiseException raise) {
    return call_guarded("info_rack_ids", [this]() -> asio::awaitable<Value> {
        std::string text = checked_text(co_await request_info("rack-ids"), "Failed to get rack ids for this node");
        Value out = Value::empty_map();
        if (text.empty()) co_return out;
        for (const auto& entry : split(text, ";")) {
            if (entry.empty()) continue;  // a trailing separator
            auto parts = split(entry, ":");
            if (parts.size() != 2)
                throw ZVInfoError("Failed to get rack ids for this node", "malformed entry " + entry);
            // A namespace with an empty id is left out of the map, so callers have to allow for a
            // missing key.
            if (!parts[1].empty()) out[parts[0]] = Value(parts[1]);
        }
        co_return out;
    }, raise);
}

// ---------------------------------------------------------------- histograms

asio::awaitable<Value> Node::info_histogram(std::string histogram, HistogramScale scale, HistogramOutput output,
                                            RaiseException raise) {
    return call_guarded("info_histogram", [=, this]() -> asio::awaitable<Value> {
        // The older command takes the histogram name unchanged, with the scale used only in
        // parsing. The newer one has a separate type for each scale of "objsz", chosen below;
        // other names pass through as they are.
        if (!new_histogram_version_)
            co_return co_await collect_histogram_data(histogram, "hist-dump:ns={ns};hist={hist}", scale, output);
        std::string type = histogram;
        if (histogram == "objsz") type = scale == HistogramScale::Logarithmic ? "object-size" : "object-size-linear";
        co_return co_await collect_histogram_data(type, "histogram:namespace={ns};type={hist}", scale, output);
    }, raise);
}

asio::awaitable<Value> Node::collect_histogram_data(std::string histogram, std::string command_pattern,
                                                    HistogramScale scale, HistogramOutput output) {
    refuse_control_chars("histogram", histogram);
    std::vector<std::string> listed_namespaces = co_await namespace_list();
    std::vector<std::string> namespaces;
    for (auto& ns : listed_namespaces)
        if (!ns.empty()) namespaces.push_back(std::move(ns));
    std::vector<asio::awaitable<Value>> requests;
    for (const auto& ns : namespaces) {
        std::string command;
        // The pattern is expanded in one pass and inserted text is not scanned again, so a name
        // that itself contains "{hist}" stays literal.
        for (size_t i = 0; i < command_pattern.size();) {
            if (command_pattern.compare(i, 4, "{ns}") == 0) {
                command += ns;
                i += 4;
            } else if (command_pattern.compare(i, 6, "{hist}") == 0) {
                command += histogram;
                i += 6;
            } else {
                command += command_pattern[i++];
            }
        }
        requests.push_back(request_info(std::move(command)));
    }
    // Replies are matched to namespaces by index below, so requests must stay in the same order as
    // the namespaces, one for each.
    std::vector<Value> replies = co_await gather(std::move(requests));
    Value out = Value::empty_map();
    for (size_t i = 0; i < namespaces.size(); ++i) {
        std::string text = reply_text(replies[i]);
        if (text.empty()) continue;
        if (output == HistogramOutput::Raw) {
            out[namespaces[i]] = Value(text);
            continue;
        }
        // A histogram that cannot be parsed costs only its own namespace, which is logged and left
        // out while the others are kept.
        try {
            Value parsed = parse_raw_histogram(histogram, Value(text), scale, new_histogram_version_);
            if (!parsed.empty()) out[namespaces[i]] = std::move(parsed);
        } catch (const std::exception& e) {
            log().debug(sock_name() + " histogram " + histogram + " of " + namespaces[i] + " left out: " + e.what());
        }
    }
    co_return out;
}

}  // namespace zv
