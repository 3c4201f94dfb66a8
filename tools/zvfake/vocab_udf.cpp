// The node's modules: listed with their hash, fetched and stored in base64.
#include "vocab_shared.h"

#include <openssl/evp.h>
#include <cstring>

namespace zv::fake {

using namespace detail;

namespace {

const char* const UDF_NOT_FOUND = "error=not_found";

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four six-bit indexes into B64, highest first:
// "Man" becomes "TWFu". A tail of one or two bytes is padded with '=' to a full group, so "M"
// gives "TQ==" and "Ma" gives "TWE=".
std::string b64_encode(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts stop a byte above 127 from being sign-extended and overwriting the other
        // bytes' bits.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += B64[(v >> s) & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += B64[(v >> 18) & 63];
        out += B64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += B64[(v >> 18) & 63];
        out += B64[(v >> 12) & 63];
        out += B64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict inverse of b64_encode: the length must be a multiple of four, and line breaks or other
// foreign characters give nullopt. Empty input decodes to an empty string.
std::optional<std::string> b64_decode(const std::string& in) {
    if (in.size() % 4) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = in[i + j];
            // strchr also matches the terminating zero, which would turn a NUL byte into index 64,
            // so NUL is ruled out first.
            const char* at = c ? std::strchr(B64, c) : nullptr;
            // Padding counts only in the last two places of the last group. Elsewhere '=' is not
            // in the alphabet and fails below.
            if (c == '=' && i + 4 == in.size() && j >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // Once padding has begun no ordinary character may follow, so "TQ=x" is refused.
            if (!at || pad) return std::nullopt;
            v = v << 6 | static_cast<unsigned>(at - B64);
        }
        out += static_cast<char>(v >> 16);
        // Each '=' takes one byte off the group: "TWE=" yields two bytes, "TQ==" one.
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
    }
    return out;
}

std::string sha1_hex(const std::string& in) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), md, &len, EVP_sha1(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace

namespace vocab {

// The hash covers the stored, decoded content, not its base64 form. Every record ends in ';', the
// last one too.
Answer udf_list(Node& n, const Fixture&, const std::string&) {
    std::string out;
    for (const auto& [file, u] : obj_at(root(n), "udfs").items())
        out += "filename=" + file + ",hash=" + sha1_hex(text(u["content"])) + ",type=" + text(u["type"]) + ";";
    return out;
}

Answer udf_get(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* file = param(p, "filename");
    if (!file) return BAD_PARAM;
    json* u = find_key(obj_at(root(n), "udfs"), *file);
    if (!u) return std::string(UDF_NOT_FOUND);
    return "type=" + text((*u)["type"]) + ";content=" + b64_encode(text((*u)["content"]));
}

Answer udf_put(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* file = param(p, "filename");
    const std::string* len = param(p, "content-len");
    const std::string* content = param(p, "content");
    if (!file || file->empty() || !len || !content) return std::string("error=invalid_parameter");
    // The announced length is that of the base64 text, not of the module: "TWFu" needs 4, although
    // it decodes to three bytes.
    if (!all_digits(*len) || std::stoul(*len) != content->size()) return std::string("error=invalid_content_len");
    auto decoded = b64_decode(*content);
    if (!decoded) return std::string("error=invalid_base64_content");
    const std::string* type = param(p, "udf-type");
    // Storing under an existing filename replaces that module's type and content together.
    obj_at(root(n), "udfs")[*file] = {{"type", type ? *type : "LUA"}, {"content", *decoded}};
    return std::string("ok");
}

Answer udf_remove(Node& n, const Fixture&, const std::string& command) {
    Params p = params_of(command);
    const std::string* file = param(p, "filename");
    if (!file) return BAD_PARAM;
    json& udfs = obj_at(root(n), "udfs");
    if (!udfs.contains(*file)) return std::string(UDF_NOT_FOUND);
    udfs.erase(*file);
    return std::string("ok");
}

}  // namespace vocab

}  // namespace zv::fake
