// The throw-away PKI of the TLS tests (tests/data/make_test_certs.sh), made
// once per build tree and shared by every test process: RSA key generation
// is the slowest part of those tests.
#pragma once

#include <string>

namespace zv::test {

// The directory with ca.pem, server.pem, client_enc.key and the others.
const std::string& test_cert_dir();

}  // namespace zv::test
