// Configuration-parameter schemas: which contexts, sub-contexts and
// parameters a server build has, which are dynamic, and what values they
// take, read from the schema file shipped for the nearest server version.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

class BaseConfigType {
public:
    BaseConfigType(bool dynamic, Value default_value) : dynamic(dynamic), default_value(std::move(default_value)) {}
    virtual ~BaseConfigType() = default;
    virtual bool validate(const Value& value) const = 0;
    // "Int(min: 0, max: 10)", "String", "Enum([a, b])", "Boolean".
    virtual std::string text() const = 0;
    virtual bool equals(const BaseConfigType& other) const = 0;

    bool dynamic;
    Value default_value;
};

inline bool operator==(const BaseConfigType& a, const BaseConfigType& b) { return a.equals(b); }

class IntConfigType : public BaseConfigType {
public:
    IntConfigType(Int min, Int max, bool dynamic, Value default_value = {})
        : BaseConfigType(dynamic, std::move(default_value)), min(min), max(max) {}
    bool validate(const Value& value) const override;
    std::string text() const override;
    bool equals(const BaseConfigType& other) const override;
    Int min, max;
};

class StringConfigType : public BaseConfigType {
public:
    StringConfigType(std::optional<std::string> regex, bool dynamic, Value default_value = {})
        : BaseConfigType(dynamic, std::move(default_value)), regex(std::move(regex)) {}
    bool validate(const Value& value) const override;
    std::string text() const override { return "String"; }
    bool equals(const BaseConfigType& other) const override;
    std::optional<std::string> regex;
};

class EnumConfigType : public BaseConfigType {
public:
    EnumConfigType(std::set<std::string> values, bool dynamic, Value default_value = {})
        : BaseConfigType(dynamic, std::move(default_value)), values(std::move(values)) {}
    bool validate(const Value& value) const override;
    std::string text() const override;
    bool equals(const BaseConfigType& other) const override;
    std::set<std::string> values;
};

class BoolConfigType : public BaseConfigType {
public:
    BoolConfigType(bool dynamic, Value default_value = {}) : BaseConfigType(dynamic, std::move(default_value)) {}
    bool validate(const Value& value) const override;
    std::string text() const override { return "Boolean"; }
    bool equals(const BaseConfigType& other) const override;
};

// Thrown for a parameter entry whose form the factory does not know.
class ConfigTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parameter's type from its schema entry. A required key missing from the
// entry throws std::out_of_range; an unsupported entry ConfigTypeError.
std::shared_ptr<const BaseConfigType> configTypeFactory(const Value& entry);

using ContextPath = std::vector<std::string>;
using ConfigTypes = std::vector<std::pair<std::string, std::shared_ptr<const BaseConfigType>>>;

class BaseConfigHandler {
public:
    explicit BaseConfigHandler(std::string build) : build_(std::move(build)) {}
    virtual ~BaseConfigHandler() = default;
    virtual std::vector<std::string> get_subcontext(const ContextPath& path) const = 0;
    virtual std::vector<std::string> get_params(const ContextPath& path, bool dynamic = true) const = 0;
    // Each asked name (as given) with its type, or null when unknown.
    virtual ConfigTypes get_types(const ContextPath& path, const std::vector<std::string>& params) const = 0;
    const std::string& build() const { return build_; }

private:
    std::string build_;
};

class JsonDynamicConfigHandler : public BaseConfigHandler {
public:
    // Picks the newest "<version>.json" of `directory` not above `build`
    // (the oldest when all are above it). A missing or bad file leaves the
    // handler without a schema.
    JsonDynamicConfigHandler(const std::string& directory, std::string build);

    std::vector<std::string> get_subcontext(const ContextPath& path) const override;
    std::vector<std::string> get_params(const ContextPath& path, bool dynamic = true) const override;
    ConfigTypes get_types(const ContextPath& path, const std::vector<std::string>& params) const override;

    bool init_successful() const { return init_successful_; }
    // The file chosen, empty without one.
    const std::string& schema_file() const { return schema_file_; }

private:
    // The names of a context, read in place: only a context given as
    // alternatives is merged, into `merged`, which must outlive the answer.
    const Value& walk(const ContextPath& path, std::deque<Value>& merged) const;

    Value schema_;
    bool init_successful_ = false;
    std::string schema_file_;
    // Completion asks the same paths over and over, for every node of the
    // schema: the name lists are kept once computed.
    mutable std::mutex cache_mutex_;
    mutable std::map<ContextPath, std::vector<std::string>> subcontext_cache_;
    mutable std::map<std::pair<ContextPath, bool>, std::vector<std::string>> params_cache_;
};

// Several schemas' answers merged, for completion over nodes of different
// builds: each name once, in the order first met, the schemas taken in the
// order given.
using ConfigSchemas = std::vector<const BaseConfigHandler*>;
// The dynamic parameters of `path` in any of the schemas.
std::vector<std::string> merged_params(const ConfigSchemas& schemas, const ContextPath& path);
// The sub-contexts of `path` in any of the schemas below which one of them
// has a dynamic parameter.
std::vector<std::string> merged_dynamic_subcontexts(const ConfigSchemas& schemas, const ContextPath& path);

// The file name ("7.1.0.json") the handler would choose among `files` for a
// build, or empty when no name ends in ".json".
std::string choose_schema_file(const std::vector<std::string>& files, const std::string& build);

// The schema directory: "<exe dir>/schemas/json/zorvan" when it exists
// (build tree), else "<exe dir>/../share/zvsh/schemas/json/zorvan"
// (installed), else the install prefix's.
std::string default_schema_directory();
// The same for a given executable path (the first existing of the build
// tree's and the install's places, then the system's).
std::string schema_directory_for(const std::string& executable);

}  // namespace zv
