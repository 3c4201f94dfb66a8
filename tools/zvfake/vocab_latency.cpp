// Latency tables (the older form and the newer one) and the namespace histograms.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace vocab {

// Renders stored latency tables and namespace histograms in the text form that fits the node's
// build. The commands come in pairs split by a version gate: latency gives way to latencies at
// 5.1, and hist_dump to histogram at 4.2, with nullopt on the wrong side. Latency data sits under
// the node's root, while histograms belong to a namespace, and both histogram commands read the
// same stored objects. Nothing here changes the data.
Answer latency(Node& n, const Fixture&, const std::string&) {
    if (from(n, "5.1")) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& [name, h] : obj_at(root(n), "latency").items()) {
        json cols = h.value("columns", json::array({">1ms", ">8ms", ">64ms"}));
        // One header entry comes before the rows, and each row is an entry of its own, so a table
        // with two rows adds three parts to the joined reply.
        out.push_back(name + ":" + text(h.value("start", json("00:00:00"))) + "-GMT,ops/sec," + text(cols));
        for (const auto& row : sub_arr(h, "rows")) out.push_back(text(row));
    }
    return join(out, ";");
}

Answer latencies(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "5.1")) return std::nullopt;
    Params p = params_of(command);
    if (!only(p, {"hist"})) return BAD_PARAM;
    const std::string* hist = param(p, "hist");
    std::vector<std::string> out;
    for (const auto& [name, h] : obj_at(root(n), "latencies").items()) {
        // A name that matches no table simply leaves the list without entries; it is not an error.
        if (hist && name != *hist) continue;
        std::string entry = name + ":" + text(h.value("unit", json("msec"))) + "," + text(h.value("ops", json("0.0")));
        for (const auto& b : sub_arr(h, "buckets")) entry += "," + text(b);
        out.push_back(entry);
    }
    return join(out, ";");
}

namespace {
std::string linear_histogram(const json& h, const char* default_units) {
    json buckets = h.value("buckets", json::array());
    // The type of the default decides the type value returns, so the LL keeps the product below in
    // long long. With a width of 10 and 4 buckets the reply has hist-width=40 and bucket-width=10.
    long long width = h.value("width", 1LL);
    return "units=" + text(h.value("units", json(default_units))) + ":hist-width=" +
           std::to_string(width * static_cast<long long>(buckets.size())) + ":bucket-width=" + std::to_string(width) +
           ":buckets=" + text(buckets);
}
}  // namespace

Answer hist_dump(Node& n, const Fixture&, const std::string& command) {
    if (from(n, "4.2")) return std::nullopt;
    Params p = params_of(command);
    const std::string* ns = param(p, "ns");
    const std::string* hist = param(p, "hist");
    if (!ns || !hist || !only(p, {"ns", "hist"})) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    if (*hist != "ttl" && *hist != "objsz") return std::string("ERROR:4:invalid histogram");
    json* h = find_key(obj_at(*nsd, "histograms"), *hist);
    // A valid histogram name without data gives an empty reply; only an unknown name, caught
    // above, is an error.
    if (!h) return std::string();
    json buckets = h->value("buckets", json::array());
    // The bucket count and width come before the counts: namespace test, ttl, width 5 and buckets
    // 3 and 0 give "test:ttl=2,5,3,0;".
    std::string out = *ns + ":" + *hist + "=" + std::to_string(buckets.size()) + "," + text(h->value("width", json(1)));
    for (const auto& b : buckets) out += "," + text(b);
    return out + ";";
}

Answer histogram(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "4.2")) return std::nullopt;
    Params p = params_of(command);
    const std::string* ns = param(p, "namespace");
    const std::string* type = param(p, "type");
    if (!ns || !type || !only(p, {"namespace", "type"})) return BAD_PARAM;
    json* nsd = find_ns(n, *ns);
    if (!nsd) return NS_NOT_FOUND;
    json& hists = obj_at(*nsd, "histograms");
    if (*type == "ttl" || *type == "object-size-linear") {
        // The request says object-size-linear, but the data is stored under objsz, the name
        // hist_dump uses.
        json* h = find_key(hists, *type == "ttl" ? "ttl" : "objsz");
        return h ? linear_histogram(*h, *type == "ttl" ? "seconds" : "bytes") : std::string();
    }
    if (*type != "object-size") return std::string("ERROR:4:invalid histogram type");
    json* h = find_key(hists, "object-size");
    if (!h) return std::string();
    std::string out = "units=" + text(h->value("units", json("bytes")));
    // This type has labelled ranges instead of equal buckets, so no widths are given, and the
    // labels follow in stored order.
    for (const auto& [label, count] : sub_obj(*h, "ranges").items()) out += ":" + label + "=" + text(count);
    return out;
}

}  // namespace vocab

}  // namespace zv::fake
