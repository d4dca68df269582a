/*
 * Reads a YAML file into a WebConfig, stopping at the first thing it refuses, and loads what that
 * names into an ActiveWebConfig, which is then shared as const apart from its store of digests.
 * The section readers report a refusal by throwing Fault, which parse_web_config turns into the
 * error text. WebConfigWatch replaces the whole ActiveWebConfig when a file changes, so a request
 * that holds the old one keeps a consistent view. Passwords are checked against such a snapshot:
 * check_basic_auth does the bcrypt work and stores a digest on success, and verified_before looks
 * for that digest.
 */
#include "web_config.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <strings.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string_view>

#include "tls_state.h"

namespace kelvo {

namespace {

// Keys of the format this exporter does not implement: refused by name.
constexpr std::string_view kTlsUnsupported[] = {"cipher_suites", "curve_preferences", "client_allowed_sans", "cert",
                                                "key",           "client_ca"};

// Headers the exporter sets itself, which the file cannot override.
constexpr std::string_view kOwnHeaders[] = {
    "Content-Type", "Content-Length", "Content-Encoding",  "Cache-Control", "Vary", "WWW-Authenticate", "Allow",
    "Connection",   "Date",           "Transfer-Encoding", "Keep-Alive"};

// Not derived from std::exception, so a handler has to name it; parse_web_config does, and turns
// text into its error.
struct Fault {
    std::string text;
};

// Being noreturn, it can stand as the last statement of functions that return a value, such as
// boolean and tls_version.
[[noreturn]] void fail(const std::string& key, const std::string& why) { throw Fault{key + ": " + why}; }

void expect_map(const YAML::Node& n, const std::string& key) {
    if (!n.IsMap()) fail(key, "expected a mapping of keys");
}

std::string scalar(const YAML::Node& n, const std::string& key) {
    if (!n.IsScalar()) fail(key, "expected a string");
    return n.Scalar();
}

// The scalar's text is compared, not a YAML type, so a quoted "true" is accepted too, while yes,
// on and 1 are refused.
bool boolean(const YAML::Node& n, const std::string& key) {
    std::string v = scalar(n, key);
    if (v == "true" || v == "True" || v == "TRUE") return true;
    if (v == "false" || v == "False" || v == "FALSE") return false;
    fail(key, "expected true or false, not \"" + v + "\"");
}

std::string beside(const std::string& config_path, const std::string& file) {
    if (file.empty() || file.front() == '/') return file;
    auto slash = config_path.rfind('/');
    return slash == std::string::npos ? file : config_path.substr(0, slash + 1) + file;
}

// The results are plain numbers so that read_tls can compare them and load_tls can count from the
// lowest to the highest.
int tls_version(const YAML::Node& n, const std::string& key) {
    std::string v = scalar(n, key);
    if (v == "TLS12") return 12;
    if (v == "TLS13") return 13;
    if (v == "TLS10" || v == "TLS11") fail(key, v + " is refused as unsafe (TLS12 or TLS13)");
    fail(key, "\"" + v + "\" is not a TLS version (TLS12 or TLS13)");
}

ClientAuth client_auth(const YAML::Node& n, const std::string& key) {
    static const std::pair<const char*, ClientAuth> kNames[] = {
        {"NoClientCert", ClientAuth::none},
        {"RequestClientCert", ClientAuth::request},
        {"RequireAnyClientCert", ClientAuth::require_any},
        {"VerifyClientCertIfGiven", ClientAuth::verify_if_given},
        {"RequireAndVerifyClientCert", ClientAuth::require_and_verify},
    };
    std::string v = scalar(n, key);
    for (const auto& [name, value] : kNames)
        if (v == name) return value;
    fail(key, "\"" + v +
                  "\" is none of NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
                  "RequireAndVerifyClientCert");
}

void read_tls(const YAML::Node& t, const std::string& path, WebConfig& c) {
    const std::string k = "tls_server_config";
    expect_map(t, k);
    // The section's presence alone turns TLS on. A section without a value never gets here, since
    // parse_web_config skips it.
    c.tls = true;
    bool max_given = false;
    for (const auto& kv : t) {
        std::string name = kv.first.Scalar();
        std::string key = k;
        key += "." + name;
        // Tested before the known names, so that a valid key of the format is reported as not
        // supported instead of unknown.
        for (std::string_view u : kTlsUnsupported)
            if (name == u) fail(key, "not supported by kelvo-exporter");
        if (name == "cert_file") {
            c.cert_file = beside(path, scalar(kv.second, key));
        } else if (name == "key_file") {
            c.key_file = beside(path, scalar(kv.second, key));
        } else if (name == "client_ca_file") {
            c.client_ca_file = beside(path, scalar(kv.second, key));
        } else if (name == "client_auth_type") {
            c.client_auth = client_auth(kv.second, key);
        } else if (name == "min_version") {
            c.min_version = tls_version(kv.second, key);
        } else if (name == "max_version") {
            c.max_version = tls_version(kv.second, key);
            max_given = true;
        } else if (name == "prefer_server_cipher_suites") {
            c.prefer_server_cipher_suites = boolean(kv.second, key);
        } else {
            fail(key, "unknown key");
        }
    }
    // These checks wait until the loop is over, because the keys may come in any order.
    if (c.cert_file.empty()) fail(k + ".cert_file", "missing (TLS needs a certificate and its key)");
    if (c.key_file.empty()) fail(k + ".key_file", "missing (TLS needs a certificate and its key)");
    // load_tls adds one version per step from min to max, so a reversed range would leave it with
    // none. TLS13 as min_version with TLS12 as max_version gives 13 > 12 and is refused.
    if (c.min_version > c.max_version) {
        if (max_given) fail(k + ".max_version", "lower than min_version");
        c.max_version = c.min_version;
    }
    bool verifies = c.client_auth == ClientAuth::verify_if_given || c.client_auth == ClientAuth::require_and_verify;
    // Without a CA the trust list would be empty and verify_client would turn down every
    // certificate it is given.
    if (verifies && c.client_ca_file.empty())
        fail(k + ".client_ca_file", "missing (client_auth_type verifies client certificates against it)");
}

// Takes an unsigned char because isalnum is undefined for negative values, which a plain char
// above 0x7f can have.
bool token_char(unsigned char ch) {
    return std::isalnum(ch) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
}

void read_http(const YAML::Node& h, WebConfig& c) {
    const std::string k = "http_server_config";
    expect_map(h, k);
    for (const auto& kv : h) {
        std::string name = kv.first.Scalar();
        std::string key = k;
        key += "." + name;
        if (name == "http2") {
            // Only HTTP/1.1 is served: false says so, true cannot be had.
            if (boolean(kv.second, key)) fail(key, "HTTP/2 is not supported by kelvo-exporter");
        } else if (name == "headers") {
            // An empty "headers:" means no extra headers; without this test expect_map would
            // refuse it.
            if (kv.second.IsNull()) continue;
            expect_map(kv.second, key);
            for (const auto& hv : kv.second) {
                std::string hname = hv.first.Scalar();
                std::string hkey = key;
                hkey += "." + hname;
                if (hname.empty() || !std::all_of(hname.begin(), hname.end(),
                                                  [](char ch) { return token_char(static_cast<unsigned char>(ch)); }))
                    fail(hkey, "not a header name");
                // Header names ignore case, so "content-type" is refused like "Content-Type". The
                // sizes are compared first because strncasecmp stops at the length of own: "Dates"
                // would otherwise match "Date".
                for (std::string_view own : kOwnHeaders)
                    if (own.size() == hname.size() && strncasecmp(own.data(), hname.data(), own.size()) == 0)
                        fail(hkey, "set by the exporter itself, cannot be overridden");
                std::string value = scalar(hv.second, hkey);
                // A line break in the value would end the header early and start another in the
                // response. Tab is the one control character let through, and bytes from 0x80 up
                // pass.
                for (unsigned char ch : value)
                    if ((ch < 0x20 && ch != '\t') || ch == 0x7f) fail(hkey, "a control character in the value");
                c.headers.emplace_back(hname, value);
            }
        } else {
            fail(key, "unknown key");
        }
    }
}

void read_users(const YAML::Node& u, WebConfig& c) {
    const std::string k = "basic_auth_users";
    expect_map(u, k);
    // After the cost come 53 characters, 22 of salt and 31 of hash. The fixed layout matters
    // beyond this check: dummy_hash reads the cost from positions 4 and 5 without testing the
    // length.
    static const std::regex kBcrypt(R"(^\$2[aby]\$(0[4-9]|[12][0-9]|3[01])\$[./A-Za-z0-9]{53}$)");
    for (const auto& kv : u) {
        std::string name = kv.first.Scalar();
        std::string key = k;
        key += "." + name;
        // Basic authentication sends "user:password" and splits at the first colon, so a name with
        // a colon in it could never be matched.
        if (name.empty() || name.find(':') != std::string::npos)
            fail(key, "a user name must be non-empty and hold no \":\"");
        std::string hash = scalar(kv.second, key);
        if (!std::regex_match(hash, kBcrypt)) fail(key, "not a bcrypt hash ($2a$, $2b$ or $2y$, cost 04 to 31)");
        c.users[name] = hash;
    }
}

// A hash of the users' highest cost, of a password no one sends.
std::string dummy_hash(const WebConfig& c) {
    unsigned long cost = 4;
    // In "$2b$12$..." the two characters from position 4 are "12". Users at cost 10 and 12 give
    // 12, and 4 is the lowest cost that read_users lets in.
    for (const auto& [name, hash] : c.users) cost = std::max(cost, std::stoul(hash.substr(4, 2)));
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed in, the library draws the salt itself. A null result means that
    // it cannot make a bcrypt salt, and the empty string returned then makes load_web_config
    // refuse the configuration.
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt) == nullptr) return "";
    crypt_data data{};
    const char* h = crypt_rn("kelvo-exporter: no such user", salt, &data, sizeof data);
    // crypt_rn can report failure with a null or with a text starting with "*", which no valid
    // hash does.
    return h != nullptr && h[0] != '*' ? h : "";
}

}  // namespace

bool parse_web_config(const std::string& path, WebConfig& out, std::string& error) {
    // Starts from the defaults, so that nothing from an earlier use of out survives. After a
    // failure out may be partly filled and should not be used.
    out = WebConfig{};
    try {
        // Opened only to learn the system's reason when it fails, such as a missing file;
        // YAML::LoadFile would not give it.
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) {
            error = std::string("cannot read it: ") + std::strerror(errno);
            return false;
        }
        std::fclose(f);
        YAML::Node root;
        try {
            root = YAML::LoadFile(path);
        } catch (const YAML::Exception& e) {
            // The parser counts lines from 0, people from 1.
            error = "not YAML: line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
            return false;
        }
        // An empty file is valid and leaves the defaults: no TLS, no users, no extra headers.
        if (root.IsNull()) return true;
        if (!root.IsMap()) fail("(top)", "expected a mapping of keys");
        for (const auto& kv : root) {
            if (!kv.first.IsScalar()) fail("(top)", "a key that is not a string");
            std::string name = kv.first.Scalar();
            if (kv.second.IsNull()) continue;
            if (name == "tls_server_config")
                read_tls(kv.second, path, out);
            else if (name == "http_server_config")
                read_http(kv.second, out);
            else if (name == "basic_auth_users")
                read_users(kv.second, out);
            else
                fail(name, "unknown key");
        }
        return true;
    } catch (const Fault& f) {
        error = f.text;
    } catch (const YAML::Exception& e) {
        error = "not YAML: " + e.msg;
    }
    return false;
}

std::shared_ptr<const ActiveWebConfig> load_web_config(const std::string& path, std::string& error) {
    auto a = std::make_shared<ActiveWebConfig>();
    if (!parse_web_config(path, a->config, error)) return nullptr;
    if (a->config.tls) {
        a->tls = load_tls(a->config, error);
        if (!a->tls) return nullptr;
    }
    if (!a->config.users.empty()) {
        // Made once per configuration, since it costs a full bcrypt run. It also proves at load
        // time that the crypt library can do bcrypt, before a request depends on it.
        a->dummy_hash = dummy_hash(a->config);
        if (a->dummy_hash.empty()) {
            error = "basic_auth_users: the system's crypt library has no bcrypt";
            return nullptr;
        }
    }
    return a;
}

namespace {

// Bounds the memory for digests and the length of the linear search through them.
constexpr std::size_t kVerifiedKept = 64;

std::string credentials_digest(const std::string& user, const std::string& password) {
    // The zero byte keeps the two parts apart: user "ab" with password "c" and user "a" with
    // password "bc" would otherwise give the same digest.
    std::string text = user + '\0' + password;
    std::string d(32, '\0');
    // An empty result means that hashing failed. Both callers test for it, so it is neither stored
    // nor taken as a match.
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), d.data()) != 0) return "";
    return d;
}

}  // namespace

// The digests belong to one ActiveWebConfig, so a reload starts with none and a changed password
// hash takes effect at once. A false result only means that check_basic_auth has to decide.
bool verified_before(const ActiveWebConfig& cfg, const std::string& user, const std::string& password) {
    std::string d = credentials_digest(user, password);
    std::lock_guard lock(cfg.verified_mutex);
    return !d.empty() && std::find(cfg.verified.begin(), cfg.verified.end(), d) != cfg.verified.end();
}

// Hashes the password with the salt and cost held in the stored hash and compares the two texts.
// An unknown user goes through the same steps with the dummy hash and is turned away only after
// them.
bool check_basic_auth(const ActiveWebConfig& cfg, const std::string& user, const std::string& password) {
    auto it = cfg.config.users.find(user);
    bool known = it != cfg.config.users.end();
    const std::string& hash = known ? it->second : cfg.dummy_hash;
    crypt_data data{};
    const char* got = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
    if (got == nullptr || got[0] == '*') return false;
    std::string_view g = got;
    // Compared in full whatever differs first.
    unsigned diff = g.size() == hash.size() ? 0 : 1;
    for (std::size_t i = 0; i < std::min(g.size(), hash.size()); ++i)
        diff |= static_cast<unsigned char>(g[i]) ^ static_cast<unsigned char>(hash[i]);
    // known is tested this late on purpose: returning earlier would make an unknown user answer
    // faster than a wrong password.
    if (!known || diff != 0) return false;
    std::string d = credentials_digest(user, password);
    // Locked only after the bcrypt run, so that slow checks on several threads do not wait for
    // each other.
    std::lock_guard lock(cfg.verified_mutex);
    // Two requests with the same credentials can both get here before either has stored them; the
    // search keeps the digest from being stored twice.
    if (!d.empty() && std::find(cfg.verified.begin(), cfg.verified.end(), d) == cfg.verified.end()) {
        // The oldest digest makes room: storing the 65th drops the first, whose owner pays for one
        // bcrypt run at the next request.
        if (cfg.verified.size() >= kVerifiedKept) cfg.verified.erase(cfg.verified.begin());
        cfg.verified.push_back(d);
    }
    return true;
}

WebConfigWatch::WebConfigWatch(std::string path, std::shared_ptr<const ActiveWebConfig> initial)
    : path_(std::move(path)), active_(std::move(initial)) {
    // initial must not be null, since its configuration tells which files to watch.
    active_ids_ = ids(active_->config);
}

// The four entries always come in the same order, so two results can be compared as a whole. A
// name that is empty or cannot be examined keeps the default FileId with size -1, so a file that
// vanishes or appears counts as a change.
std::vector<WebConfigWatch::FileId> WebConfigWatch::ids(const WebConfig& c) const {
    std::vector<FileId> out;
    for (const std::string* p : {&path_, &c.cert_file, &c.key_file, &c.client_ca_file}) {
        FileId id;
        struct stat st {};
        if (!p->empty() && stat(p->c_str(), &st) == 0) {
            // Seconds and nanoseconds are joined into one 64-bit number: 2 s and 5 ns give
            // 2000000005.
            id = {st.st_dev, st.st_ino, st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
        }
        out.push_back(id);
    }
    return out;
}

std::shared_ptr<const ActiveWebConfig> WebConfigWatch::current() {
    // Held through a reload as well, so one caller loads the new state while the others wait and
    // then find it in place.
    std::lock_guard lock(mutex_);
    std::vector<FileId> now = ids(active_->config);
    // refused_ids_ is empty until something is refused, and now has four entries, so the two
    // cannot match by accident. A state refused before is not loaded or logged again until one of
    // the files changes once more.
    if (now == active_ids_ || now == refused_ids_) return active_;
    std::string error;
    auto next = load_web_config(path_, error);
    if (next && next->config.tls != active_->config.tls) {
        next = nullptr;
        error = "tls_server_config: TLS cannot be turned on or off without a restart";
    }
    if (!next) {
        std::fprintf(stderr,
                     "kelvo-exporter: <ERROR> web configuration %s changed and cannot be used, the one in force "
                     "is kept: %s\n",
                     path_.c_str(), error.c_str());
        std::fflush(stderr);
        refused_ids_ = now;
        return active_;
    }
    active_ = std::move(next);
    // Taken anew because the new configuration may name other files than those in now. Callers
    // still holding the old configuration keep it alive through their shared_ptr.
    active_ids_ = ids(active_->config);
    refused_ids_.clear();
    return active_;
}

}  // namespace kelvo
