// kelvo-exporter's web side in front of kelvo-sim, checked with curl and
// openssl: basic authentication, TLS versions, client certificates, gzip,
// the landing page, 404 and 405, IPv6, several addresses, a certificate
// rotated while it runs, bad web configuration files, and connections that
// idle or trickle while a client scrapes. Certificates are made by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exporter_run.h"
#include "own_netns.h"

namespace kelvo_test {
namespace {

// Registered while globals are initialised, so the environment is set up before the first test
// runs. googletest takes ownership of the object and deletes it, and the variable exists only to
// make the call happen.
[[maybe_unused]] testing::Environment* const kNetns = testing::AddGlobalTestEnvironment(new OwnNetworkNamespace);

// status is the exit code, or -1 when the command could not be started or did not exit normally.
struct Ran {
    int status;
    std::string out;
};

// In a pipeline both the exit status and the error redirection belong to the last command: for "a
// | b", status is that of b, and error text from a is not in out.
Ran sh(const std::string& cmd) {
    Ran r{-1, ""};
    std::FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Comes after the loop has read to end of file. Closing the pipe sooner could kill a command
    // that is still writing.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A directory with the test's certificates and a bcrypt hash of "secret".
struct Certs {
    // Initialised before the constructor's body runs, which needs it for the script's argument.
    // Each Certs object gets certificates of its own.
    std::string dir = temp_dir();
    std::string hash;
    // Failures are reported with EXPECT because googletest's ASSERT macros return from the
    // function and do not compile in a constructor.
    Certs() {
        EXPECT_EQ(sh(source_path("tests/exporter/make_certs.sh") + " " + dir).status, 0);
        // htpasswd prints "prom:" and the hash. cut keeps what follows the colon, and tr drops the
        // newlines so that the hash fits between quotes on one YAML line. The 10 is the bcrypt
        // cost.
        hash = sh("htpasswd -nbBC 10 prom secret | cut -d: -f2 | tr -d '\\n'").out;
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    // Returns the path, so a call can be passed straight to WebServed. Writing the same name again
    // replaces the content, which the rotation test uses to change a configuration in use.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name)) << text;
        return file(name);
    }
};

// extra is appended as it is, so its indentation decides where it belongs: "  min_version: TLS12"
// continues tls_server_config, while "basic_auth_users:" at the margin opens a new section. File
// names are bare and refer to the directory of the configuration, where Certs keeps its files.
std::string tls_config(const std::string& auth_type = "", const std::string& extra = "") {
    std::string s = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    // The CA file goes with each auth type, including those that do not verify the client's
    // certificate.
    if (!auth_type.empty()) s += "  client_auth_type: " + auth_type + "\n  client_ca_file: ca.pem\n";
    return s + extra;
}

// The exporter in front of the demo scenario with a web configuration.
struct WebServed {
    WebServed(const std::string& config, std::vector<std::string> args = {}) : port(free_port()), dir(temp_dir()) {
        args.insert(args.begin(), {"--web.listen-address", "127.0.0.1:" + std::to_string(port)});
        if (!config.empty()) args.insert(args.end(), {"--web.config.file", config});
        child = std::make_unique<Child>(sim_exporter({"--scenario", source_path("scenarios/demo.json")}, args),
                                        dir + "/output.txt");
        // Tests must check up before anything else, as the constructor does not stop the test when
        // no answer comes.
        up = wait_for_http(port, *child);
    }
    std::string log() const { return slurp(dir + "/output.txt"); }
    std::string metrics_body() const { return body_of(http_get(port, "/metrics")); }
    // Only for servers with a TLS section. Tests on plain HTTP build their own address from port.
    std::string url(const std::string& path = "/metrics", const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port) + path;
    }
    // Declaration order matters: port and dir are initialised in this order and are both ready
    // when the body builds the command line.
    int port;
    std::string dir;
    std::unique_ptr<Child> child;
    bool up = false;
};

// curl's status code for the request ("000" when no HTTP answer came); the
// headers and body in dir/headers and dir/body.
std::string curl(const std::string& dir, const std::string& args) {
    // The body goes to a file and -s silences progress, so the output is just the code. Each call
    // overwrites headers and body, so they must be read before the next one. args is parsed by the
    // shell, and values with spaces need quotes of their own.
    return sh("curl -s -o " + dir + "/body -D " + dir + "/headers -w '%{http_code}' " + args).out;
}

// Sends good and bad credentials to one running exporter in turn, so what it remembers from an
// accepted login is tested against the attempts that follow.
TEST(ExporterWeb, BasicAuthOverTls) {
    Certs c;
    WebServed s(c.write("web.yml", tls_config("", "basic_auth_users:\n  prom: '" + c.hash + "'\n")));
    ASSERT_TRUE(s.up) << s.log();
    std::string ca = " --cacert " + c.file("ca.pem") + " ";
    struct Case {
        const char* credentials;
        const char* code;
    };
    // The order counts: secret2 comes after two accepted logins, so a remembered password must
    // match as a whole and not as a prefix. "prom:" with its colon sends an empty password, where
    // a bare name would make curl ask for one.
    const Case cases[] = {{"", "401"},
                          {"-u prom:wrong", "401"},
                          {"-u nobody:secret", "401"},
                          {"-u prom:", "401"},
                          {"-u prom:secret", "200"},
                          {"-u prom:secret", "200"},  // again, by its digest
                          {"-u prom:secret2", "401"},
                          {"-u Prom:secret", "401"}};
    for (const Case& k : cases) {
        EXPECT_EQ(curl(s.dir, ca + k.credentials + " " + s.url()), k.code) << k.credentials;
        std::string headers = slurp(s.dir + "/headers");
        std::string body = slurp(s.dir + "/body");
        // A refusal has to name the scheme, so that clients know how to log in, and must not carry
        // metrics in its body.
        if (std::string(k.code) == "401") {
            EXPECT_NE(headers.find("WWW-Authenticate: Basic realm=\"kelvo-exporter\"\r\n"), std::string::npos)
                << headers;
            EXPECT_EQ(body.find("kelvo_"), std::string::npos) << body;
        } else {
            EXPECT_EQ(sample(body, "kelvo_up"), "1") << body;
        }
    }
    // Plain HTTP on a TLS port is no answer of metrics.
    EXPECT_EQ(sample(body_of(http_get(s.port, "/metrics")), "kelvo_up"), "");
    // Failed attempts are logged, without the password.
    EXPECT_NE(s.log().find("authentication failed for user \"prom\" from 127.0.0.1"), std::string::npos) << s.log();
    // "wrong" is the password of the second case, so finding it in the log would mean that
    // passwords are written there.
    EXPECT_EQ(s.log().find("wrong"), std::string::npos);
}

TEST(ExporterWeb, TlsVersionsBelowTheMinimumAreRefused) {
    Certs c;
    WebServed s(c.write("web.yml", tls_config("", "  min_version: TLS12\n")));
    ASSERT_TRUE(s.up) << s.log();
    // echo gives openssl an input that ends, so it leaves after the handshake instead of waiting.
    // Security level 0 lets the client itself offer TLS 1.1; otherwise its own policy could cause
    // the failure and hide what the server does.
    std::string connect = "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(s.port) + " -CAfile " +
                          c.file("ca.pem") + " -cipher DEFAULT@SECLEVEL=0 ";
    Ran old = sh(connect + "-tls1_1");
    EXPECT_NE(old.status, 0) << old.out;
    Ran current = sh(connect + "-tls1_2");
    EXPECT_EQ(current.status, 0) << current.out;
    // By default s_client carries on after a failed verification, so a status of 0 alone does not
    // prove the chain. This line of its output does.
    EXPECT_NE(current.out.find("Verify return code: 0 (ok)"), std::string::npos) << current.out;
}

TEST(ExporterWeb, ClientCertificatesAsTheAuthTypeSays) {
    Certs c;
    struct Case {
        const char* auth_type;
        const char* none;   // curl's code without a client certificate
        const char* right;  // with one from client_ca_file's CA
        const char* other;  // with one from another CA
    };
    // 000 means that the connection ended without an HTTP answer. The rows differ in two
    // questions: whether a certificate must be given (column none) and whether its issuer is
    // checked (column other). VerifyClientCertIfGiven accepts no certificate, yet refuses one from
    // another CA.
    const Case cases[] = {
        {"RequireAndVerifyClientCert", "000", "200", "000"},
        {"VerifyClientCertIfGiven", "200", "200", "000"},
        {"RequireAnyClientCert", "000", "200", "200"},
        {"RequestClientCert", "200", "200", "200"},
        {"NoClientCert", "200", "200", "200"},
    };
    std::string ca = " --cacert " + c.file("ca.pem") + " ";
    std::string right = " --cert " + c.file("client.pem") + " --key " + c.file("client.key") + " ";
    std::string other = " --cert " + c.file("other-client.pem") + " --key " + c.file("other-client.key") + " ";
    // Each type gets a new exporter on a rewritten web.yml. The previous one is destroyed at the
    // end of its round.
    for (const Case& k : cases) {
        WebServed s(c.write("web.yml", tls_config(k.auth_type)));
        ASSERT_TRUE(s.up) << s.log();
        EXPECT_EQ(curl(s.dir, ca + s.url()), k.none) << k.auth_type;
        EXPECT_EQ(curl(s.dir, ca + right + s.url()), k.right) << k.auth_type;
        EXPECT_EQ(curl(s.dir, ca + other + s.url()), k.other) << k.auth_type;
    }
}

// The series of an exposition without their values (two readings differ in
// their counters and durations).
std::string series_of(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Unlike a set of names, this keeps the order and repeats of the lines, so the comparison
        // covers them as well.
        out += line.substr(0, line.rfind(' ')) + "\n";
    }
    return out;
}

TEST(ExporterWeb, PagesMethodsGzipAndHeaders) {
    Certs c;
    // There is no TLS section here, only an extra response header, and the metrics are moved to
    // /kelvo. That is why /metrics is expected to give 404 below.
    WebServed s(
        c.write("web.yml", "http_server_config:\n  headers:\n    Strict-Transport-Security: max-age=63072000\n"),
        {"--web.telemetry-path", "/kelvo"});
    ASSERT_TRUE(s.up) << s.log();
    std::string base = "http://127.0.0.1:" + std::to_string(s.port);
    EXPECT_EQ(curl(s.dir, base + "/kelvo"), "200");
    std::string plain = slurp(s.dir + "/body");
    EXPECT_EQ(sample(plain, "kelvo_up"), "1");
    EXPECT_NE(slurp(s.dir + "/headers").find("Strict-Transport-Security: max-age=63072000\r\n"), std::string::npos);

    // The header is set by hand, without curl's --compressed, so the body file keeps the
    // compressed bytes for gzip to unpack.
    EXPECT_EQ(curl(s.dir, "-H 'Accept-Encoding: gzip' " + base + "/kelvo"), "200");
    EXPECT_NE(slurp(s.dir + "/headers").find("Content-Encoding: gzip\r\n"), std::string::npos);
    Ran unpacked = sh("gzip -dc < " + s.dir + "/body");
    ASSERT_EQ(unpacked.status, 0) << unpacked.out;
    // The two answers come from different readings, so only the series are compared and not their
    // values.
    EXPECT_EQ(series_of(unpacked.out), series_of(plain));

    EXPECT_EQ(curl(s.dir, base + "/"), "200");
    std::string page = slurp(s.dir + "/body");
    EXPECT_NE(page.find("<a href=\"/kelvo\">"), std::string::npos) << page;
    std::string version = sh(std::string(KELVO_EXPORTER_BIN) + " --version").out;  // "kelvo-exporter X.Y.Z\n"
    ASSERT_FALSE(version.empty());
    // Removes the newline, which would keep the text from being found in the page. The check
    // before it matters, because pop_back on an empty string is undefined.
    version.pop_back();
    EXPECT_NE(page.find(version), std::string::npos) << page << version;

    struct Case {
        const char* args;
        const char* code;
    };
    // Paths are matched exactly, so /kelvo/ is not /kelvo. HEAD, sent by -I, is answered like GET,
    // while other methods give 405 on known paths.
    const Case cases[] = {{"/metrics", "404"},         {"/kelvo/", "404"},     {"/nope", "404"},
                          {"-X POST /kelvo", "405"},   {"-X DELETE /", "405"}, {"-I /kelvo", "200"},
                          {"-X OPTIONS /kelvo", "405"}};
    for (const Case& k : cases) {
        std::string a = k.args;
        // Splits options from path at the first slash: "-X POST /kelvo" becomes "-X POST " and
        // "/kelvo", with base put between them. An option containing a slash would break this.
        auto slash = a.find('/');
        EXPECT_EQ(curl(s.dir, a.substr(0, slash) + base + a.substr(slash)), k.code) << k.args;
    }
    // Reads the headers left by the last case, so that case must remain one that is answered with
    // 405.
    EXPECT_NE(slurp(s.dir + "/headers").find("Allow: GET, HEAD\r\n"), std::string::npos);

    // Requests outside the plain form still get a status line.
    struct Raw {
        const char* request;
        int status;
    };
    // curl would not send these by itself, so they are written to a socket: an upgrade that is
    // ignored and answered normally, an absolute address, an asterisk as target, and an HTTP
    // version that does not exist.
    const Raw raws[] = {
        {"GET /kelvo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 200},
        {"GET http://x/kelvo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
        {"OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"GET /kelvo HTTP/9.9\r\nHost: x\r\n\r\n", 505},
    };
    for (const Raw& r : raws) {
        int fd = connect_to(s.port);
        ASSERT_GE(fd, 0);
        std::string req = r.request;
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
            // The first request does not ask the server to close, so waiting for the end of the
            // stream could hang until a timeout. The status line is complete once the blank line
            // has come.
            if (got.find("\r\n\r\n") != std::string::npos) break;
        }
        close(fd);
        EXPECT_EQ(status_of(got), r.status) << r.request << got;
    }
}

TEST(ExporterWeb, ListensOnIpv6AndSeveralAddresses) {
    // The exporter listens on three addresses: the one from WebServed, the IPv6 loopback on v6,
    // and localhost on the next port number. Both spellings of the option add to the list.
    int v6 = free_port();
    WebServed s(
        "", {"--web.listen-address", "[::1]:" + std::to_string(v6), "--listen", "localhost:" + std::to_string(v6 + 1)});
    ASSERT_TRUE(s.up) << s.log();
    for (const std::string& host : {std::string("[::1]:") + std::to_string(v6), "127.0.0.1:" + std::to_string(s.port),
                                    "localhost:" + std::to_string(v6 + 1)}) {
        // -g stops curl from reading the square brackets of the IPv6 address as a pattern.
        EXPECT_EQ(curl(s.dir, "-g http://" + host + "/metrics"), "200") << host << s.log();
        EXPECT_EQ(sample(slurp(s.dir + "/body"), "kelvo_up"), "1") << host;
    }
    EXPECT_NE(s.log().find("serving http://[::1]:" + std::to_string(v6) + "/metrics\n"), std::string::npos) << s.log();
}

// The subject of the certificate the server presents now.
std::string served_subject(int port, const Certs& c) {
    // Opens a new connection on each call, so it sees the certificate in force at that moment. The
    // result is empty when the handshake brings no certificate, and the searches of the caller
    // then fail.
    return sh("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile " + c.file("ca.pem") +
              " 2>/dev/null | grep '^subject='")
        .out;
}

// Changes the files behind one running exporter in three steps, a good pair, a bad configuration
// and a mended one, and looks at what the next connection gets after each.
TEST(ExporterWeb, ARotatedCertificateIsServedWithoutARestart) {
    Certs c;
    std::string config = c.write("web.yml", tls_config());
    WebServed s(config);
    ASSERT_TRUE(s.up) << s.log();
    EXPECT_NE(served_subject(s.port, c).find("first-server"), std::string::npos);
    // The certificate and key replaced as a renewal does: new files renamed over.
    ASSERT_EQ(sh("cd " + c.dir +
                 " && cp server2.pem new.pem && cp server2.key new.key && mv new.key server.key && "
                 "mv new.pem server.pem")
                  .status,
              0);
    // No pause is made after the renames: the very next connection must already get the new pair.
    // The shell has finished both moves by then, so the moment with a new key beside an old
    // certificate is over.
    EXPECT_NE(served_subject(s.port, c).find("second-server"), std::string::npos);
    EXPECT_EQ(curl(s.dir, "--cacert " + c.file("ca.pem") + " " + s.url()), "200");

    // A changed file that cannot be used keeps what is in force, logged once.
    c.write("web.yml", tls_config() + "  min_version: TLS11\n");
    // Several connections meet the bad file, so that the check below can tell one message from one
    // for each connection.
    for (int i = 0; i < 3; ++i) EXPECT_NE(served_subject(s.port, c).find("second-server"), std::string::npos);
    std::string log = s.log();
    std::string line = "<ERROR> web configuration " + config +
                       " changed and cannot be used, the one in force is kept: tls_server_config.min_version: TLS11 "
                       "is refused as unsafe";
    auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // Searches again from just behind the first match; a second one would mean that the error was
    // repeated.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
    // Mended, and naming the first pair again: used from the next connection.
    c.write("web.yml", "tls_server_config:\n  cert_file: server2.pem\n  key_file: server2.key\n");
    // This file names server2.pem directly, the pair whose copy was being served already, so the
    // subject stays second-server.
    EXPECT_NE(served_subject(s.port, c).find("second-server"), std::string::npos);
}

// Starts the exporter once for each bad text and expects exit status 1, a single line that names
// the key at fault, and nobody listening on the port.
TEST(ExporterWeb, BadConfigurationsEndTheExporterBeforeItListens) {
    Certs c;
    struct Case {
        const char* text;
        const char* message;  // what the one line says after the file's name
    };
    // Each message is compared as a prefix. Some stop after the key, as in
    // "tls_server_config.cert_file: ", and leave the rest of the wording open. File names such as
    // client.key are real files from Certs, so a row fails for the reason it means to test and not
    // for a missing file.
    const std::vector<Case> cases = {
        {"tls_server_config: [\n", "not YAML"},
        {"- a\n- b\n", "(top): expected a mapping of keys"},
        {"tls_config:\n  cert_file: x\n", "tls_config: unknown key"},
        {"tls_server_config: yes\n", "tls_server_config: expected a mapping of keys"},
        {"tls_server_config:\n  key_file: server.key\n", "tls_server_config.cert_file: missing"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: nothing.key\n",
         "tls_server_config.key_file: cannot read"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: client.key\n",
         "tls_server_config.key_file: the key does not match the certificate"},
        {"tls_server_config:\n  cert_file: ca.srl\n  key_file: server.key\n", "tls_server_config.cert_file: "},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  min_version: TLS11\n",
         "tls_server_config.min_version: TLS11 is refused as unsafe"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  max_version: TLS10\n",
         "tls_server_config.max_version: TLS10 is refused as unsafe"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  min_version: SSL3\n",
         "tls_server_config.min_version: \"SSL3\" is not a TLS version"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  min_version: TLS13\n  max_version: "
         "TLS12\n",
         "tls_server_config.max_version: lower than min_version"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  cipher_suites: "
         "[TLS_AES_128_GCM_SHA256]\n",
         "tls_server_config.cipher_suites: not supported by kelvo-exporter"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  curve_preferences: [X25519]\n",
         "tls_server_config.curve_preferences: not supported by kelvo-exporter"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_allowed_sans: [a]\n",
         "tls_server_config.client_allowed_sans: not supported by kelvo-exporter"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_auth_type: Always\n",
         "tls_server_config.client_auth_type: \"Always\" is none of"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_auth_type: "
         "RequireAndVerifyClientCert\n",
         "tls_server_config.client_ca_file: missing"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_ca_file: server.key\n",
         "tls_server_config.client_ca_file: "},
        {"http_server_config:\n  http2: true\n", "http_server_config.http2: HTTP/2 is not supported"},
        {"http_server_config:\n  headers:\n    Content-Type: text/html\n",
         "http_server_config.headers.Content-Type: set by the exporter itself, cannot be overridden"},
        {"http_server_config:\n  headers:\n    www-authenticate: x\n",
         "http_server_config.headers.www-authenticate: set by the exporter itself"},
        {"http_server_config:\n  headers:\n    X-Frame-Options: [DENY]\n",
         "http_server_config.headers.X-Frame-Options: expected a string"},
        {"http_server_config:\n  timeout: 3\n", "http_server_config.timeout: unknown key"},
        {"basic_auth_users: [prom]\n", "basic_auth_users: expected a mapping of keys"},
        {"basic_auth_users:\n  prom: secret\n", "basic_auth_users.prom: not a bcrypt hash"},
        {"basic_auth_users:\n  prom: '$1$abcdefgh$abcdefghijklmnopqrstuv'\n",
         "basic_auth_users.prom: not a bcrypt hash"},
        {"basic_auth_users:\n  prom: '$2y$10$tooshort'\n", "basic_auth_users.prom: not a bcrypt hash"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string config = c.write("bad.yml", cases[i].text);
        std::string out = c.dir + "/bad.out";
        int port = free_port();
        // The exporter runs without the simulator here, since the configuration is refused before
        // a device is needed.
        Child e({KELVO_EXPORTER_BIN, "--web.listen-address", "127.0.0.1:" + std::to_string(port), "--web.config.file",
                 config},
                out);
        EXPECT_EQ(e.wait(std::chrono::seconds(30)), 1) << cases[i].text;
        std::string text = slurp(out);
        std::string start = "kelvo-exporter: web configuration " + config + ": " + cases[i].message;
        // rfind with position 0 tries only the start of the text, which makes this a test for a
        // prefix.
        EXPECT_EQ(text.rfind(start, 0), 0u) << "case " << i << ": " << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // A negative descriptor means that the connection was not accepted.
        EXPECT_LT(connect_to(port), 0) << "listened: " << cases[i].text;
    }
    // No file at all.
    std::string out = c.dir + "/none.out";
    // Reports a file that cannot be opened with the system's own reason, and the whole output is
    // compared.
    Child e({KELVO_EXPORTER_BIN, "--web.config.file", c.file("missing.yml")}, out);
    EXPECT_EQ(e.wait(std::chrono::seconds(30)), 1);
    EXPECT_EQ(slurp(out), "kelvo-exporter: web configuration " + c.file("missing.yml") +
                              ": cannot read it: No such file or directory\n");
}

// A connection from a loopback address of its own (127.0.0.N).
int connect_from(const char* source, int port) {
    // Returns a connected descriptor that the caller must close, or -1 after closing its own.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // The same structure now becomes the destination, which works because bind has already taken
    // the source address from it.
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Holds 128 unhelpful connections and one kept-alive connection open while a normal client scrapes
// for 14 s, then checks that the server closed the slow ones by itself.
TEST(ExporterWeb, IdleAndTricklingConnectionsDoNotDelayAScrape) {
    WebServed s("");
    ASSERT_TRUE(s.up) << s.log();
    std::vector<int> idle, trickling;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(connect_from("127.0.0.2", s.port));
        trickling.push_back(connect_from("127.0.0.3", s.port));
    }
    // A kept-alive connection that goes idle after its answer.
    int kept = connect_to(s.port);
    ASSERT_GE(kept, 0);
    // Both requests go out in one send and the answers come back in order. Only the second is a
    // page, so its closing tag marks the end of both.
    std::string twice = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n";
    send(kept, twice.data(), twice.size(), MSG_NOSIGNAL);
    std::string answers;
    char buf[65536];
    while (answers.find("</html>") == std::string::npos) {
        ssize_t n = recv(kept, buf, sizeof buf, 0);
        if (n <= 0) break;
        answers.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(status_of(answers), 200);
    EXPECT_NE(answers.find("kelvo_up 1\n"), std::string::npos);
    // The page's first line directly after a blank line shows that it has a response head of its
    // own.
    EXPECT_NE(answers.find("\r\n\r\n<!DOCTYPE html>"), std::string::npos) << "no second answer";
    std::atomic<bool> done{false};
    std::atomic<int> closed_by_server{0};
    // A byte a second on each trickling connection, a request never complete.
    std::thread trickle([&] {
        const std::string req = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        // b moves on once a round, so the connections all send the same byte. After the prepared
        // text each round adds one more "a" to the X-Slow value, and the blank line that would end
        // the request does not come.
        for (std::size_t b = 0; !done; ++b) {
            // Taken by reference, so a closed descriptor is marked -1 in the vector itself. The
            // main thread does not touch the vector until the join.
            for (int& fd : trickling) {
                if (fd < 0) continue;
                char ch = b < req.size() ? req[b] : 'a';
                // MSG_NOSIGNAL turns a closed connection into an error instead of a signal that
                // would end the test. MSG_DONTWAIT keeps one full buffer from holding up the other
                // connections, and EAGAIN is therefore not counted as a close.
                if (send(fd, &ch, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
                    close(fd);
                    fd = -1;
                    ++closed_by_server;
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    // A normal client scraping for longer than a request's deadline.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(14);
    int scrapes = 0;
    while (std::chrono::steady_clock::now() < end) {
        auto start = std::chrono::steady_clock::now();
        std::string text = s.metrics_body();
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(sample(text, "kelvo_up"), "1") << scrapes;
        // Timed for each scrape, so a single delayed one fails even if the others are quick.
        EXPECT_LT(took, std::chrono::seconds(2)) << "scrape " << scrapes;
        ++scrapes;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    done = true;
    // Can take about a second, as the thread may be asleep. It must end before the descriptors are
    // closed below and before the variables that it refers to go away.
    trickle.join();
    // The tricklers were ended by their deadline (10 s), not served, and
    // so was the idle kept-alive connection.
    EXPECT_GT(closed_by_server.load(), 0);
    // 0 means that the server closed the connection in order. If it were still open with nothing
    // to read, the call would return -1 at once instead of waiting.
    EXPECT_EQ(recv(kept, buf, sizeof buf, MSG_DONTWAIT), 0) << "still open";
    close(kept);
    for (int fd : idle)
        if (fd >= 0) close(fd);
    for (int fd : trickling)
        if (fd >= 0) close(fd);
}

}  // namespace
}  // namespace kelvo_test

namespace kelvo_test {
namespace {

// The value of an instant query's first result ("" when none).
std::string prom_query(int port, const std::string& q) {
    // The query stands in single quotes for the shell, so it may hold double quotes around label
    // values but no single ones. -G sends the encoded text as part of a GET address.
    std::string body =
        sh("curl -s -G --data-urlencode 'query=" + q + "' http://127.0.0.1:" + std::to_string(port) + "/api/v1/query")
            .out;
    auto v = body.find("\"value\":[");
    if (v == std::string::npos) return "";
    // In "value":[12.5,"58"] the search goes from the comma to the next quote, which skips the
    // bare timestamp, and the text up to the closing quote is 58.
    auto open = body.find('"', body.find(',', v));
    auto close = body.find('"', open + 1);
    return body.substr(open + 1, close - open - 1);
}

// One Prometheus server scrapes two exporters through three jobs: the right password, a wrong one
// against the same exporter, and a client certificate against the other.
TEST(ExporterWeb, PrometheusScrapesOverTlsWithBasicAuthAndMutualTls) {
    Certs c;
    WebServed basic(c.write("basic.yml", tls_config("", "basic_auth_users:\n  prom: '" + c.hash + "'\n")));
    WebServed mutual(c.write("mutual.yml", tls_config("RequireAndVerifyClientCert")));
    ASSERT_TRUE(basic.up) << basic.log();
    ASSERT_TRUE(mutual.up) << mutual.log();
    // extra is placed right after ca_file because its indentation decides its meaning: six spaces
    // continue tls_config with the client's certificate, four spaces open basic_auth beside it.
    auto job = [&](const std::string& name, int port, const std::string& extra) {
        return "  - job_name: " + name + "\n    scheme: https\n    tls_config:\n      ca_file: " + c.file("ca.pem") +
               "\n" + extra + "    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(port) + "']\n";
    };
    std::string dir = basic.dir;
    int port = free_port();
    // The stream is a temporary and is closed with this statement, so the file is complete before
    // Prometheus starts.
    std::ofstream(dir + "/prometheus.yml")
        << "global:\n  scrape_interval: 1s\nscrape_configs:\n"
        << job("basic", basic.port, "    basic_auth:\n      username: prom\n      password: secret\n")
        << job("wrong", basic.port, "    basic_auth:\n      username: prom\n      password: guess\n")
        << job("mutual", mutual.port,
               "      cert_file: " + c.file("client.pem") + "\n      key_file: " + c.file("client.key") + "\n");
    Child prom(
        {"/usr/bin/prometheus", "--config.file=" + dir + "/prometheus.yml", "--storage.tsdb.path=" + dir + "/data",
         "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
        dir + "/prometheus.log");
    ASSERT_TRUE(wait_for_http(port, prom)) << slurp(dir + "/prometheus.log");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string targets;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        targets = sh("curl -s http://127.0.0.1:" + std::to_string(port) + "/api/v1/targets").out;
        // up exists for each target that was tried, failed or not, hence 3. kelvo_up comes only
        // from scrapes that delivered metrics, hence 2. If that state is not reached in 90 s, the
        // loop ends and the checks below report what is missing.
        if (prom_query(port, "count(up)") == "3" && prom_query(port, "count(kelvo_up)") == "2") break;
    }
    EXPECT_EQ(prom_query(port, "up{job=\"basic\"}"), "1");
    EXPECT_EQ(prom_query(port, "up{job=\"mutual\"}"), "1");
    EXPECT_EQ(prom_query(port, "up{job=\"wrong\"}"), "0");
    EXPECT_EQ(prom_query(port, "kelvo_card_cpu_temperature_celsius{job=\"basic\",card=\"3\"}"), "58");
    EXPECT_EQ(prom_query(port, "kelvo_card_cpu_temperature_celsius{job=\"mutual\",card=\"3\"}"), "58");
    // The wrong password's target is down with the server's 401.
    auto wrong = targets.find("\"job\":\"wrong\"");
    ASSERT_NE(wrong, std::string::npos) << targets;
    // Starts at the wrong job's label, so an error text of a target listed before it is not taken.
    auto error = targets.find("\"lastError\":\"", wrong);
    ASSERT_NE(error, std::string::npos) << targets;
    // Looks at 80 characters only, so that a 401 elsewhere in the answer, such as in a port or a
    // time, does not count.
    EXPECT_NE(targets.substr(error, 80).find("401"), std::string::npos) << targets.substr(error, 200);
}

}  // namespace
}  // namespace kelvo_test
