/*
 * Builds the client's OpenSSL context from the TLS options and judges server certificates against
 * it. The SSLContext constructor picks the protocol versions, then loads CAs, client certificate,
 * key, ciphers and revoked serials in that order, and the first failure throws SSLContextError.
 * Later, during a handshake, verify_server_certificate checks the name and the serial of a
 * certificate and otherwise passes on OpenSSL's own verdict. Serials from revocation lists and
 * from certificates go through the same normalisation, since they are compared as strings.
 */
#include "lib/live_cluster/client/wire/ssl_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "lib/live_cluster/client/wire/ssl_context_impl.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// OpenSSL's text for the most recent failure, then the queue cleared.
std::string openssl_error_text() {
    // Takes the newest queued error and builds "[reason] full text". Clearing the queue afterwards
    // keeps this error from being reported again for a later, unrelated call.
    unsigned long code = ERR_peek_last_error();
    std::string text;
    if (code) {
        const char* reason = ERR_reason_error_string(code);
        text = reason ? reason : "unknown error";
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text = "[" + text + "] " + buf;
    } else {
        text = "unknown error";
    }
    ERR_clear_error();
    return text;
}

// The error_code overload turns an unreadable path into false instead of an exception, here and in
// is_dir, so such a path goes on to the code that opens it.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_dir(const std::string& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A single version gets a method fixed to it. Two or more need the negotiating method, from which
// the constructor then removes the unwanted ones. parse_tls_protocols never returns an empty set,
// so the last line means TLS 1.2 alone.
asio::ssl::context::method choose_method(const TlsVersions& v) {
    if (v.count() >= 2) return asio::ssl::context::tls_client;
    if (v.tls1_0) return asio::ssl::context::tlsv1_client;
    if (v.tls1_1) return asio::ssl::context::tlsv11_client;
    return asio::ssl::context::tlsv12_client;
}

// State passed through OpenSSL's untyped user pointer. After the read, called tells whether the
// key was encrypted, because OpenSSL asks for a password only then.
struct PasswordCall {
    const std::string* password;
    bool called = false;
};

int password_callback(char* buf, int size, int, void* user) {
    auto* p = static_cast<PasswordCall*>(user);
    p->called = true;
    if (!p->password) return 0;  // never fall back to a terminal prompt
    int n = static_cast<int>(p->password->size());
    // A password that does not fit is not cut short, as a shortened one would just be a different
    // password. The length is returned and no terminator is needed, so exactly size bytes still
    // fit.
    if (n > size) return 0;
    std::memcpy(buf, p->password->data(), n);
    return n;
}

void load_private_key(SSL_CTX* ctx, const std::string& keyfile, const std::optional<std::string>& password_option) {
    if (is_dir(keyfile)) throw SSLContextError("--tls-keyfile must be a file, not a directory: " + keyfile);
    std::optional<std::string> password;
    // Resolved before the key file is opened, so a bad password option is reported first.
    if (password_option) password = resolve_keyfile_password(*password_option);

    std::ifstream in(keyfile, std::ios::binary);
    if (!in) throw SSLContextError("Unable to locate key file " + keyfile);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string pem = ss.str();

    // The BIO reads from pem without copying it, so the buffer may be wiped only after the key has
    // been parsed and the BIO freed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    PasswordCall call{password ? &*password : nullptr};
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, password_callback, &call);
    BIO_free(bio);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (password) OPENSSL_cleanse(password->data(), password->size());
    // A password given for a plain key is as wrong as a bad one.
    if (!key || (password && !call.called)) {
        if (key) EVP_PKEY_free(key);
        ERR_clear_error();
        throw SSLContextError("Invalid key file or bad passphrase " + keyfile);
    }
    int ok = SSL_CTX_use_PrivateKey(ctx, key);
    // SSL_CTX_use_PrivateKey takes its own reference, so ours is dropped whether or not it
    // succeeded.
    EVP_PKEY_free(key);
    if (ok != 1) throw SSLContextError("Failed to load private key " + keyfile + " \n " + openssl_error_text());
}

// Collects the serials from the CRLs lying directly in the directory. Files that are not PEM CRLs,
// such as CA certificates kept beside them, are skipped, but at least one CRL must be readable.
std::unordered_set<std::string> read_revoked_serials(const std::optional<std::string>& capath) {
    if (!capath) throw SSLContextError("No capath provided to CRL check.");
    std::error_code ec;
    fs::directory_iterator it(*capath, ec);
    if (ec) throw SSLContextError("Wrong or empty capath provided to CRL check.");
    std::unordered_set<std::string> serials;
    bool any = false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        BIO* bio = BIO_new_file(it->path().c_str(), "r");
        if (!bio) continue;
        X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (!crl) continue;
        any = true;
        STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
        // A CRL that revokes nothing yields a null stack. It still counts as found, so the
        // returned set can be empty.
        for (int i = 0; revoked && i < sk_X509_REVOKED_num(revoked); ++i) {
            const ASN1_INTEGER* serial = X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i));
            BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
            char* hex = BN_bn2hex(bn);
            // BN_bn2hex writes upper case and may pad with a zero: 0A1F is stored as a1f, the form
            // serial_of also produces.
            serials.insert(normalize_serial_hex(hex));
            OPENSSL_free(hex);
            BN_free(bn);
        }
        X509_CRL_free(crl);
    }
    // Skipped files leave parse errors in OpenSSL's queue, which would otherwise surface in a
    // later message.
    ERR_clear_error();
    if (!any) throw SSLContextError("No valid CRL found at capath");
    return serials;
}

std::string serial_of(X509* cert) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string out = normalize_serial_hex(hex);
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

std::string general_name_text(const GENERAL_NAME* name) {
    switch (name->type) {
        case GEN_DNS:
        case GEN_EMAIL:
        case GEN_URI: {
            const ASN1_STRING* s = name->d.ia5;
            // ASN.1 strings carry their own length, so the text is built from pointer and length
            // rather than up to a terminator.
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
        }
        case GEN_IPADD: {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            char buf[INET6_ADDRSTRLEN] = {};
            int len = ASN1_STRING_length(ip);
            if (len == 4) inet_ntop(AF_INET, ASN1_STRING_get0_data(ip), buf, sizeof buf);
            else if (len == 16) inet_ntop(AF_INET6, ASN1_STRING_get0_data(ip), buf, sizeof buf);
            // An address of another length leaves buf empty, and dnsname_match never matches an
            // empty pattern.
            return buf;
        }
        default: {
            BIO* bio = BIO_new(BIO_s_mem());
            GENERAL_NAME_print(bio, const_cast<GENERAL_NAME*>(name));
            char* data = nullptr;
            long n = BIO_get_mem_data(bio, &data);
            // data points into the BIO's memory, so it is copied before the BIO is freed.
            std::string out(data, n);
            BIO_free(bio);
            return out;
        }
    }
}

// The certificate's names in checking order: subject CNs, then subjectAltNames.
std::vector<std::string> certificate_names(X509* cert) {
    std::vector<std::string> names;
    X509_NAME* subject = X509_get_subject_name(cert);
    // The lookup resumes after the given index, so -1 starts at the first entry; a negative result
    // ends the loop. This way several common names are all collected.
    for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
        ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, s);
        if (n >= 0) names.emplace_back(reinterpret_cast<char*>(utf8), n);
        OPENSSL_free(utf8);
    }
    auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) names.push_back(general_name_text(sk_GENERAL_NAME_value(sans, i)));
    if (sans) GENERAL_NAMES_free(sans);
    return names;
}

// One matching name is enough. Without a configured tls_name nothing can match, so the certificate
// is refused with "Wrong tls_name None".
bool name_matches(X509* cert, const std::optional<std::string>& tls_name, std::string& failure) {
    std::vector<std::string> names = certificate_names(cert);
    if (names.empty()) {
        failure = "no appropriate commonName or subjectAltName fields were found";
        return false;
    }
    if (tls_name) {
        for (const auto& n : names) {
            try {
                if (dnsname_match(n, *tls_name)) return true;
            } catch (const SSLContextError&) {
            }
        }
    }
    failure = "Wrong tls_name " + (tls_name ? "'" + *tls_name + "'" : std::string("None"));
    return false;
}

}  // namespace

// Can only tighten OpenSSL's verdict: a mismatch or a revoked serial refuses the certificate, but
// a certificate that failed preverification is never accepted.
bool verify_server_certificate(const SSLContext& context, bool preverified, X509_STORE_CTX* store,
                               const std::optional<std::string>& tls_name, std::string& failure) {
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    int depth = X509_STORE_CTX_get_error_depth(store);
    if (!cert) return preverified;
    // Depth 0 is the server's own certificate; the CAs above it are not expected to carry the
    // server's name.
    if (depth == 0 && !name_matches(cert, tls_name, failure)) return false;
    // crl_check looks at the server's certificate alone, crl_check_all at each certificate passed
    // in.
    bool check = context.crl_check_all() || (context.crl_check() && depth == 0);
    if (check && !context.revoked_serials().empty()) {
        std::string serial = serial_of(cert);
        if (context.revoked_serials().count(serial)) {
            failure = "Server Certificate is in revoked list: (Serial Number: 0x" + serial + ")";
            return false;
        }
    }
    // A reason already recorded is kept, so the text is not replaced by a more general one.
    if (!preverified && failure.empty())
        failure = std::string("certificate verify failed: ") +
                  X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    return preverified;
}

SSLContext::SSLContext(const TlsOptions& o) : crl_check_(o.crl_check), crl_check_all_(o.crl_check_all) {
    if (!o.enable) return;
    TlsVersions versions = parse_tls_protocols(o.protocols);
    // Held in a local until the end, so a throw from a later step releases the OpenSSL context.
    auto impl = std::make_unique<Impl>(choose_method(versions));
    SSL_CTX* ctx = impl->ctx.native_handle();
    long opts = SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3;
    if (versions.count() >= 2) {
        // With "TLSv1.1 TLSv1.2" the count is 2 and only TLS 1.0 is switched off here.
        if (!versions.tls1_0) opts |= SSL_OP_NO_TLSv1;
        if (!versions.tls1_1) opts |= SSL_OP_NO_TLSv1_1;
        if (!versions.tls1_2) opts |= SSL_OP_NO_TLSv1_2;
    }
    SSL_CTX_set_options(ctx, opts);
    // Requires a valid chain from the server. No callback is set here, so the name and serial
    // checks run only where verify_server_certificate is hooked into a stream.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

    const auto& cafile = o.cafile;
    const auto& capath = o.capath;
    if (capath && exists(*capath) && !is_dir(*capath))
        throw SSLContextError("--tls-capath must be a directory, not a file: " + *capath);
    if (cafile && is_dir(*cafile)) throw SSLContextError("--tls-cafile must be a file, not a directory: " + *cafile);
    if (cafile || capath) {
        if (SSL_CTX_load_verify_locations(ctx, cafile ? cafile->c_str() : nullptr, capath ? capath->c_str() : nullptr) !=
            1) {
            std::string where = cafile && capath ? "cafile=" + *cafile + " and capath=" + *capath
                                : cafile        ? "cafile=" + *cafile
                                                : "capath=" + *capath;
            throw SSLContextError("Failed to load CA certificate from " + where + " \n " + openssl_error_text());
        }
    }

    if (o.certfile) {
        if (is_dir(*o.certfile))
            throw SSLContextError("--tls-certfile must be a file, not a directory: " + *o.certfile);
        if (SSL_CTX_use_certificate_chain_file(ctx, o.certfile->c_str()) != 1)
            throw SSLContextError("Failed to load certificate chain file " + *o.certfile + " \n " + openssl_error_text());
    }

    // Must follow the certificate: OpenSSL compares a key with the certificate already loaded, so
    // a mismatched pair fails here.
    if (o.keyfile) load_private_key(ctx, *o.keyfile, o.keyfile_password);

    if (o.cipher_suite && SSL_CTX_set_cipher_list(ctx, o.cipher_suite->c_str()) != 1) {
        ERR_clear_error();
        throw SSLContextError("No cipher can be selected.");
    }

    // The CRLs come from the CA directory, so these checks need capath even when cafile is set.
    if (o.crl_check || o.crl_check_all) revoked_ = read_revoked_serials(capath);
    impl_ = std::move(impl);
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
SSLContext::~SSLContext() = default;

SSLContextHandle make_ssl_context(const TlsOptions& options) {
    if (!options.enable) return nullptr;
    return std::make_shared<const SSLContext>(options);
}

}  // namespace zv
