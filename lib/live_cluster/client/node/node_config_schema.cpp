// The configuration-schema lookups a node offers for its build: plain
// calls with no request, used by the configuration commands and their
// error messages.
#include "lib/live_cluster/client/node/node.h"

#include "lib/live_cluster/client/client_context.h"

namespace zv {

namespace {
Value names_value(const std::vector<std::string>& names) {
    Value out = Value::empty_list();
    for (const auto& n : names) out.push_back(Value(n));
    return out;
}
}  // namespace

// Fetched on first use and then kept. While no schema build is set this gives null and the next
// call tries again, so callers must test the pointer. The node holds the handler; the raw pointer
// must not outlive that hold.
const BaseConfigHandler* Node::conf_schema_handler() const {
    if (!conf_schema_handler_ && schema_build_) conf_schema_handler_ = context_->schema_handler(*schema_build_);
    return conf_schema_handler_.get();
}

// An empty list can mean either that no schema is at hand or that the schema gave no sub-contexts
// for the path.
std::vector<std::string> Node::config_subcontext(const std::vector<std::string>& path) {
    const BaseConfigHandler* schema = conf_schema_handler();
    return schema ? schema->get_subcontext(path) : std::vector<std::string>{};
}

ConfigTypes Node::config_types(const std::vector<std::string>& path, const std::vector<std::string>& params) {
    const BaseConfigHandler* schema = conf_schema_handler();
    return schema ? schema->get_types(path, params) : ConfigTypes{};
}

// Asks for a single parameter but still compares the name, so an entry under another name is not
// taken for it. Null means no schema or no such entry.
std::shared_ptr<const BaseConfigType> Node::config_type(const std::vector<std::string>& path,
                                                        const std::string& param) {
    for (auto& [name, type] : config_types(path, {param}))
        if (name == param) return type;
    return nullptr;
}

Value Node::config_subcontext_value(const std::vector<std::string>& path) {
    return call_guarded_sync("config_subcontext", [&] { return names_value(config_subcontext(path)); });
}

Value Node::config_params(const std::vector<std::string>& path, bool dynamic) {
    return call_guarded_sync("config_params", [&] {
        const BaseConfigHandler* schema = conf_schema_handler();
        return schema ? names_value(schema->get_params(path, dynamic)) : Value::empty_list();
    });
}

}  // namespace zv
