// The fake cluster's one event loop: listeners for every node, the connections, the
// control socket and the request log, all on a single thread.
#pragma once

#include <string>

namespace zv::fake {

struct ServerOptions {
    std::string fixture_path;
    std::string ready_file;
    std::string log_path;      // empty: no request log
    std::string control_path;  // empty: no control socket
    // Several processes sharing one fixture: this one serves the nodes whose
    // place in the fixture is `share_index` modulo `share_count`, and lists
    // the others as peers at the ports the fixture gives them.
    int share_index = 0;
    int share_count = 1;
};

// Serves until SIGTERM or SIGINT; returns the exit status. Start-up failures are
// printed to standard error and give 2.
int run_server(const ServerOptions& options);

}  // namespace zv::fake
