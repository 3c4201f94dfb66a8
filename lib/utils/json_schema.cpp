/*
 * Checks a document against a schema by walking both together, and reports the first violation as
 * text; empty text means success at each level. validate_json_schema gives a Validator the whole
 * schema as root, and check resolves a reference, tests type and enum, then passes maps to
 * check_object and walks sequences itself. check_object calls check for the values it holds, so
 * the two recurse down the document. A non-empty inner result is returned unchanged, so the
 * message does not say where in the document it arose.
 */
#include "lib/utils/json_schema.h"

#include <string_view>

#include "lib/utils/regex.h"

namespace zv {

namespace {

// A pattern that raises RegexError counts as no match, so the key falls through to
// additionalProperties instead of the error reaching the caller.
bool pattern_search(const std::string& pattern, const std::string& subject) {
    try {
        return Regex(pattern).search(subject);
    } catch (const RegexError&) {
        return false;
    }
}

bool has_type(const Value& v, std::string_view type) {
    if (type == "object") return v.is_map();
    if (type == "array") return v.is_sequence();
    if (type == "string") return v.is_text();
    if (type == "boolean") return v.is_bool();
    // A double without a fraction also counts as an integer: 3.0 survives the round trip through
    // long long and passes, while 3.5 comes back as 3 and fails.
    if (type == "integer") return v.is_int() || (v.is_double() && v.as_double() == static_cast<double>(static_cast<long long>(v.as_double())));
    if (type == "number") return v.is_number();
    if (type == "null") return v.is_none();
    // An unknown type name matches nothing, so a schema that uses only such a name rejects the
    // document.
    return false;
}

std::string type_names(const Value& t) {
    if (t.is_text()) return quote_text(t.as_text());
    return t.str();
}

struct Validator {
    // References are looked up from here at any depth, so this stays the whole schema even while
    // check works on a nested one. It is a reference, so the schema must outlive the Validator.
    const Value& root;

    const Value& resolve(const Value& schema) const {
        const Value* ref = schema.find("$ref");
        if (!ref || !ref->is_text()) return schema;
        std::string_view path = ref->as_text();
        if (path.rfind("#/", 0) != 0) return schema;
        const Value* cur = &root;
        path.remove_prefix(2);
        // For "#/definitions/port" the first pass finds "definitions" and leaves "port"; the
        // second finds "port" and empties the path, which ends the loop. A missing step makes cur
        // null and ends it too.
        while (!path.empty() && cur) {
            size_t slash = path.find('/');
            std::string part(path.substr(0, slash));
            cur = cur->find(part);
            path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        }
        // A reference that leads nowhere falls back to the schema that holds it, whose other
        // keywords then still apply.
        return cur ? *cur : schema;
    }

    std::string check(const Value& doc, const Value& schema_in) const {
        const Value& schema = resolve(schema_in);
        if (!schema.is_map()) return {};
        if (const Value* t = schema.find("type")) {
            bool ok = false;
            // A list of types accepts the document when one entry fits. A "type" that is neither
            // text nor a list leaves ok false.
            if (t->is_text()) ok = has_type(doc, t->as_text());
            else if (t->is_sequence())
                for (const Value& one : t->as_list()) ok = ok || (one.is_text() && has_type(doc, one.as_text()));
            if (!ok) return doc.repr() + " is not of type " + type_names(*t);
        }
        if (const Value* e = schema.find("enum"); e && e->is_sequence()) {
            bool found = false;
            for (const Value& one : e->as_list()) found = found || one == doc;
            if (!found) return doc.repr() + " is not one of " + e->str();
        }
        if (doc.is_map()) {
            if (std::string r = check_object(doc, schema); !r.empty()) return r;
        }
        if (doc.is_sequence()) {
            if (const Value* items = schema.find("items"))
                for (const Value& item : doc.as_list())
                    if (std::string r = check(item, *items); !r.empty()) return r;
        }
        return {};
    }

    std::string check_object(const Value& doc, const Value& schema) const {
        if (const Value* req = schema.find("required"); req && req->is_sequence())
            for (const Value& name : req->as_list())
                if (!doc.contains(name)) return name.repr() + " is a required property";
        const Value* props = schema.find("properties");
        const Value* patterns = schema.find("patternProperties");
        const Value* additional = schema.find("additionalProperties");
        std::string unexpected;
        for (const auto& [key, value] : doc.as_map()) {
            // A key may meet both its entry in properties and several patterns; each of those
            // schemas is checked, and additionalProperties concerns only keys that met none.
            bool matched = false;
            if (props && props->is_map()) {
                if (const Value* sub = props->find(key)) {
                    matched = true;
                    if (std::string r = check(value, *sub); !r.empty()) return r;
                }
            }
            if (patterns && patterns->is_map() && key.is_text()) {
                for (const auto& [pat, sub] : patterns->as_map()) {
                    if (pat.is_text() && pattern_search(pat.as_text(), key.as_text())) {
                        matched = true;
                        if (std::string r = check(value, sub); !r.empty()) return r;
                    }
                }
            }
            if (!matched && additional) {
                if (additional->is_bool() && !additional->as_bool()) {
                    // Forbidden keys are gathered rather than returned at once, so one message
                    // names them all; a violation inside a later value still returns first.
                    if (!unexpected.empty()) unexpected += ", ";
                    unexpected += key.repr();
                } else if (additional->is_map()) {
                    if (std::string r = check(value, *additional); !r.empty()) return r;
                }
            }
        }
        if (!unexpected.empty()) {
            bool several = unexpected.find(", ") != std::string::npos;
            return "Additional properties are not allowed (" + unexpected + (several ? " were" : " was") + " unexpected)";
        }
        return {};
    }
};

}  // namespace

std::string validate_json_schema(const Value& document, const Value& schema) {
    Validator v{schema};
    return v.check(document, schema);
}

}  // namespace zv
