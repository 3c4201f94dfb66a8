// Scan and query jobs: the older jobs: command and the newer show and abort commands.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace {

// Lists and kills the scan, query and index-building jobs held in one "jobs" list under the node's
// root, where a job's "module" tells the kinds apart. The handlers check the node's build and the
// parameters, then leave the work to jobs_listing and kill_job, except job_abort_all, which clears
// a whole module itself. A command the build does not have gives nullopt, so the old and new forms
// do not overlap at 6.3.
std::string jobs_listing(Node& n, const std::string& module) {
    std::string out;
    for (const auto& job : list_at(root(n), "jobs")) {
        if (job.value("module", "") != module) continue;
        json copy = job;
        // The module only selects the job and is not part of the reply, so it is dropped from the
        // copy while the stored job keeps it.
        copy.erase("module");
        out += fields(copy, ':') + ";";
    }
    return out;
}

// Removes the job; true when there was one.
bool kill_job(Node& n, const std::string& module, const std::string& trid) {
    json& jobs = list_at(root(n), "jobs");
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].value("module", "") == module && text(jobs[i].value("trid", json(""))) == trid) {
            // Erasing shifts the later elements, which is harmless because the loop ends here; at
            // most one job goes per call.
            jobs.erase(i);
            return true;
        }
    return false;
}

}  // namespace

namespace vocab {

Answer jobs(Node& n, const Fixture&, const std::string& command) {
    if (from(n, "6.3")) return std::nullopt;
    Params p = params_of(command);
    const std::string* module = param(p, "module");
    if (!module || (*module != "scan" && *module != "query" && *module != "sindex-builder")) return BAD_PARAM;
    if (*module == "sindex-builder" && from(n, "5.7")) return BAD_PARAM;
    // The module alone asks for a listing. Anything more must be exactly module, cmd=kill-job and
    // trid, which is why the size has to be 3 below.
    if (p.size() == 1) return jobs_listing(n, *module);
    const std::string* cmd = param(p, "cmd");
    const std::string* trid = param(p, "trid");
    if (!cmd || *cmd != "kill-job" || !trid || p.size() != 3) return BAD_PARAM;
    return kill_job(n, *module, *trid) ? std::string("OK") : std::string(NOT_FOUND);
}

Answer job_show(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "6.3")) return std::nullopt;
    // The scan form exists only from 6.3 up to, but not including, 6.4.
    if (command == "scan-show" && from(n, "6.4")) return std::nullopt;
    return jobs_listing(n, command == "scan-show" ? "scan" : "query");
}

Answer job_abort(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "6.3")) return std::nullopt;
    std::string module = command.rfind("scan", 0) == 0 ? "scan" : "query";
    Params p = params_of(command);
    const std::string* trid = param(p, "trid");
    if (!trid || p.size() != 1) return BAD_PARAM;
    return kill_job(n, module, *trid) ? std::string("OK") : std::string(NOT_FOUND);
}

Answer job_abort_all(Node& n, const Fixture&, const std::string& command) {
    // The colon is part of the match, and any other command text is taken as the query form.
    bool scans = command == "scan-abort-all:";
    if (scans == from(n, "6.0")) return std::nullopt;  // scans below 6.0, queries from it
    std::string module = scans ? "scan" : "query";
    int killed = 0;
    json& jobs = list_at(root(n), "jobs");
    // Walking backwards keeps the unvisited indexes valid after an erase. The test reads i before
    // lowering it, so the unsigned index stops properly at 0 and an empty list is skipped.
    for (std::size_t i = jobs.size(); i-- > 0;)
        if (jobs[i].value("module", "") == module) {
            jobs.erase(i);
            ++killed;
        }
    return "OK - number of " + std::string(scans ? "scans" : "queries") + " killed: " + std::to_string(killed);
}

}  // namespace vocab

}  // namespace zv::fake
