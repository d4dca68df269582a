// The web configuration file of the Prometheus exporters
// (--web.config.file): TLS, client certificates, extra response headers and
// basic authentication. Read and checked whole before the exporter listens;
// watched afterwards, so that a changed file, certificate or key is used
// from the next connection on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvo {

enum class ClientAuth { none, request, require_any, verify_if_given, require_and_verify };

// What the file says, as written.
struct WebConfig {
    bool tls = false;
    std::string cert_file, key_file, client_ca_file;
    ClientAuth client_auth = ClientAuth::none;
    int min_version = 12, max_version = 13;  // TLS 1.x
    bool prefer_server_cipher_suites = true;
    std::vector<std::pair<std::string, std::string>> headers;
    std::map<std::string, std::string> users;  // name -> bcrypt hash
};

// Reads path into out; false with "KEY.PATH: why" (or just why for the
// file as a whole). Certificates and keys are not loaded here.
bool parse_web_config(const std::string& path, WebConfig& out, std::string& error);

struct TlsState;  // the GnuTLS credentials and priorities of one configuration

// A configuration in force: the file's contents with their certificates
// loaded and their hashes checked.
struct ActiveWebConfig {
    WebConfig config;
    std::shared_ptr<TlsState> tls;  // null without TLS
    std::string dummy_hash;         // checked for an unknown user, at the cost of the users' hashes
    // Digests (SHA-256) of credentials that passed bcrypt under this
    // configuration, so that a scraper's next requests cost no bcrypt.
    mutable std::mutex verified_mutex;
    mutable std::vector<std::string> verified;
};

// Loads and checks path; null with the error ("KEY.PATH: why").
std::shared_ptr<const ActiveWebConfig> load_web_config(const std::string& path, std::string& error);

// The file and what it names, watched by their identity (inode, size,
// modification time): current() checks them, cheaply, and loads them again
// when one changed. A changed configuration that cannot be used leaves the
// one in force and is logged once.
class WebConfigWatch {
public:
    WebConfigWatch(std::string path, std::shared_ptr<const ActiveWebConfig> initial);
    std::shared_ptr<const ActiveWebConfig> current();
    const std::string& path() const { return path_; }

private:
    struct FileId {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        std::int64_t mtime_ns = -1;
        bool operator==(const FileId&) const = default;
    };
    std::vector<FileId> ids(const WebConfig& c) const;

    std::string path_;
    std::mutex mutex_;
    std::shared_ptr<const ActiveWebConfig> active_;
    std::vector<FileId> active_ids_;
    std::vector<FileId> refused_ids_;  // the last changed state refused, logged once
};

// The credentials of a basic-auth request against the configuration: an
// unknown user is checked against the dummy hash, so that it costs what a
// wrong password costs.
bool check_basic_auth(const ActiveWebConfig& cfg, const std::string& user, const std::string& password);

// Whether these credentials already passed check_basic_auth under cfg (a
// digest compared, no bcrypt).
bool verified_before(const ActiveWebConfig& cfg, const std::string& user, const std::string& password);

}  // namespace kelvo
