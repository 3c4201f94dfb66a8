// The configuration-schema lookups a node offers for its build: plain
// calls with no request, used by the configuration commands and their
// error messages.
#include "lib/live_cluster/client/node/node.h"

namespace zv {

namespace {
Value names_value(const std::vector<std::string>& names) {
    Value out = Value::empty_list();
    for (const auto& n : names) out.push_back(Value(n));
    return out;
}
}  // namespace

std::vector<std::string> Node::config_subcontext(const std::vector<std::string>& path) {
    if (!conf_schema_handler_) return {};
    return conf_schema_handler_->get_subcontext(path);
}

ConfigTypes Node::config_types(const std::vector<std::string>& path, const std::vector<std::string>& params) {
    if (!conf_schema_handler_) return {};
    return conf_schema_handler_->get_types(path, params);
}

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
        if (!conf_schema_handler_) return Value::empty_list();
        return names_value(conf_schema_handler_->get_params(path, dynamic));
    });
}

}  // namespace zv
