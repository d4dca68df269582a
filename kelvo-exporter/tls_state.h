// The GnuTLS side of a web configuration: the server's certificate and key,
// the client CA, the protocol versions; applied to each new connection.
#pragma once

#include <gnutls/gnutls.h>

#include <memory>
#include <string>

#include "web_config.h"

namespace kelvo {

struct TlsState {
    TlsState() = default;
    TlsState(const TlsState&) = delete;
    TlsState& operator=(const TlsState&) = delete;
    ~TlsState();
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_priority_t priority = nullptr;
    std::string priority_text;  // for the server library's start
    std::string cert_pem, key_pem;
    ClientAuth client_auth = ClientAuth::none;
};

// Loads what c names; null with "KEY.PATH: why".
std::shared_ptr<TlsState> load_tls(const WebConfig& c, std::string& error);

// Gives a new connection's session the credentials, versions and client
// certificate policy of tls, before its handshake.
void apply_tls(const TlsState& tls, gnutls_session_t session);

}  // namespace kelvo
