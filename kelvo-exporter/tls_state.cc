/*
 * Turns a parsed web configuration into GnuTLS objects and hands them to the session of each
 * connection. load_tls reads the PEM files, builds the credentials and the priorities, and gives
 * up with an error text at the first step that fails. apply_tls only points a session at what
 * load_tls built, so the TlsState has to outlive the sessions set up from it. Client certificates
 * are handled in two halves: apply_tls sets whether one is asked for or demanded, and
 * verify_client, installed by load_tls, judges the one that came.
 */
#include "tls_state.h"

#include <gnutls/x509.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kelvo {

namespace {

// An empty file still counts as read and gives an empty out; it is the PEM parsing in load_tls
// that then refuses it. why is written only on failure.
bool read_file(const std::string& path, std::string& out, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// A client certificate, when one was sent, verified against the client CA;
// whether one must be sent is the session's request mode.
int verify_client(gnutls_session_t session) {
    unsigned n = 0;
    // No certificate is a success here, which is what lets verify_if_given admit a client that
    // sends none.
    if (gnutls_certificate_get_peers(session, &n) == nullptr || n == 0) return 0;
    unsigned status = 0;
    // The return value tells whether the check could run, and the bits in status hold its verdict,
    // so both must be zero. The error returned here ends the handshake.
    if (gnutls_certificate_verify_peers2(session, &status) != GNUTLS_E_SUCCESS || status != 0)
        return GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
    return 0;
}

const char* version_name(int v) { return v == 13 ? "+VERS-TLS1.3" : "+VERS-TLS1.2"; }

}  // namespace

// load_tls returns early from several steps, and the half-built state is then destroyed here, so
// either handle may still be null.
TlsState::~TlsState() {
    if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
    if (priority != nullptr) gnutls_priority_deinit(priority);
}

std::shared_ptr<TlsState> load_tls(const WebConfig& c, std::string& error) {
    auto t = std::make_shared<TlsState>();
    t->client_auth = c.client_auth;
    std::string why;
    if (!read_file(c.cert_file, t->cert_pem, why)) {
        error = "tls_server_config.cert_file: " + why;
        return nullptr;
    }
    if (!read_file(c.key_file, t->key_pem, why)) {
        error = "tls_server_config.key_file: " + why;
        return nullptr;
    }
    if (gnutls_certificate_allocate_credentials(&t->credentials) != GNUTLS_E_SUCCESS) {
        error = "tls_server_config: cannot allocate the credentials";
        return nullptr;
    }
    // The datum only points into cert_pem, so the string must not change while GnuTLS reads it.
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(t->cert_pem.data()),
                        static_cast<unsigned>(t->cert_pem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(t->key_pem.data()), static_cast<unsigned>(t->key_pem.size())};
    int rc = gnutls_certificate_set_x509_key_mem(t->credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
    // Only a negative result is a failure; a success may be a positive index.
    if (rc < 0) {
        // Which of the two is at fault: each is parsed on its own.
        gnutls_x509_crt_t crt = nullptr;
        gnutls_x509_crt_init(&crt);
        bool cert_ok = gnutls_x509_crt_import(crt, &cert, GNUTLS_X509_FMT_PEM) >= 0;
        gnutls_x509_crt_deinit(crt);
        gnutls_x509_privkey_t pk = nullptr;
        gnutls_x509_privkey_init(&pk);
        bool key_ok = gnutls_x509_privkey_import(pk, &key, GNUTLS_X509_FMT_PEM) >= 0;
        gnutls_x509_privkey_deinit(pk);
        if (!cert_ok)
            error = "tls_server_config.cert_file: " + c.cert_file + " holds no PEM certificate";
        else if (!key_ok)
            error = "tls_server_config.key_file: " + c.key_file + " holds no PEM private key";
        else
            error = "tls_server_config.key_file: the key does not match the certificate (" +
                    std::string(gnutls_strerror(rc)) + ")";
        return nullptr;
    }
    if (!c.client_ca_file.empty()) {
        std::string ca;
        if (!read_file(c.client_ca_file, ca, why)) {
            error = "tls_server_config.client_ca_file: " + why;
            return nullptr;
        }
        gnutls_datum_t d{reinterpret_cast<unsigned char*>(ca.data()), static_cast<unsigned>(ca.size())};
        // The result is the number of certificates added, so 0 is refused as well: the file was
        // read but gave no CA.
        if (gnutls_certificate_set_x509_trust_mem(t->credentials, &d, GNUTLS_X509_FMT_PEM) <= 0) {
            error = "tls_server_config.client_ca_file: " + c.client_ca_file + " holds no PEM certificate";
            return nullptr;
        }
    }
    // For request and require_any no function is installed, so verify_client never judges the
    // certificates those two modes receive.
    if (c.client_auth == ClientAuth::verify_if_given || c.client_auth == ClientAuth::require_and_verify)
        gnutls_certificate_set_verify_function(t->credentials, verify_client);
    // All versions are removed first, so that only the ones added below remain. With 12 to 13 and
    // server preference the text becomes
    // "NORMAL:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.3:%SERVER_PRECEDENCE".
    t->priority_text = "NORMAL:-VERS-ALL";
    for (int v = c.min_version; v <= c.max_version; ++v) t->priority_text += std::string(":") + version_name(v);
    if (c.prefer_server_cipher_suites) t->priority_text += ":%SERVER_PRECEDENCE";
    const char* err_pos = nullptr;
    if (gnutls_priority_init(&t->priority, t->priority_text.c_str(), &err_pos) != GNUTLS_E_SUCCESS) {
        error = "tls_server_config.min_version: the versions cannot be set";
        return nullptr;
    }
    return t;
}

void apply_tls(const TlsState& tls, gnutls_session_t session) {
    gnutls_priority_set(session, tls.priority);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, tls.credentials);
    // request and verify_if_given send the same request, as do require_any and require_and_verify;
    // what separates each pair is the verify function set in load_tls.
    switch (tls.client_auth) {
        case ClientAuth::none: gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE); break;
        case ClientAuth::request: gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST); break;
        case ClientAuth::require_any: gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE); break;
        case ClientAuth::verify_if_given: gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST); break;
        case ClientAuth::require_and_verify: gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE); break;
    }
}

}  // namespace kelvo
