// A secret held in memory once: every copy of a `Secret` shares one buffer,
// which is wiped when the last holder lets go; and the few process-wide
// guards around secrets (no core dumps while one is held, none left on the
// command line).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zv {

// Overwrites the bytes of a text (its whole capacity) so a secret it held
// does not stay behind in freed memory.
void wipe(std::string& text);

class Secret {
public:
    Secret() = default;
    // Takes the text and wipes the source.
    Secret(std::string&& text);  // NOLINT: a password is assigned like a text
    Secret(std::string_view text);
    Secret(const std::string& text) : Secret(std::string_view(text)) {}
    Secret(const char* text) : Secret(std::string_view(text)) {}

    std::string_view view() const;
    operator std::string_view() const { return view(); }  // NOLINT: read where a text is read
    bool empty() const { return view().empty(); }
    friend bool operator==(const Secret& a, std::string_view b) { return a.view() == b; }

private:
    struct Buffer;
    std::shared_ptr<const Buffer> buffer_;
};

// Core dumps and the process's memory stay closed to others for the rest
// of the run: called once a secret is held.
void protect_secrets_in_memory();

}  // namespace zv
