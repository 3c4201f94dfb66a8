// The external search of -sg: grep processes started from argument vectors
// (no command interpreter), each stage reading the one before through a
// pipe, and the last stage's output read line by line without ever holding
// the event loop longer than the pacer allows. Destroying the pipeline
// kills and reaps every stage still running.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/log_analyzer/log_handler/log_reader.h"
#include "lib/log_analyzer/log_handler/stream.h"
#include "lib/utils/errors.h"

namespace zv::log_analyzer {

// An external search that grep could not run; the text is grep's message.
class ExternalSearchError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

class GrepPipeline {
public:
    // Starts the stages; started() is false when any cannot be started
    // (then none is left running).
    explicit GrepPipeline(const std::vector<Argv>& stages);
    ~GrepPipeline();
    GrepPipeline(const GrepPipeline&) = delete;
    GrepPipeline& operator=(const GrepPipeline&) = delete;

    bool started() const { return out_fd_ >= 0; }
    // The next output line with its line break (the last may lack one); a
    // pause when none came before the pacer's slice ran out; the end when
    // the output has ended. At the end, throws ExternalSearchError with
    // grep's own message when a stage failed (a bad pattern, an unreadable
    // file): its standard error never reaches the terminal.
    Step<std::string> read_line(Pacer* pacer);

private:
    void stop();
    // Reaps the stages once the output has ended; throws for a failed one.
    void finish();

    std::vector<pid_t> pids_;
    int out_fd_ = -1;
    int err_fd_ = -1;  // the stages' standard error, an anonymous file
    std::string buf_;
    size_t start_ = 0;
    bool eof_ = false;
};

}  // namespace zv::log_analyzer
