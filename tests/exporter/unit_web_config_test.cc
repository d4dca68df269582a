// The web configuration's reader, the bcrypt check and the failed-attempt
// log, without a server: what a file gives, relative names, the dummy hash,
// one line a second.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "auth_log.h"
#include "http_server.h"
#include "web_config.h"

namespace kelvo {
namespace {

// A bcrypt hash of "secret" (cost 4, to keep the test quick).
constexpr const char* kHash = "$2b$04$J.rWJ3IDr.MLE6L9mkSz2.yRajmtsw73N9gaFFcTy3s08FR9p3i42";

// Writes small web.yml files and checks what the reader makes of them, then tests password checks,
// the failure log and the Accept-Encoding parser by direct calls. Each write_config call makes a
// new directory and returns the file's path, which the tests also use to work out what relative
// names should become. The failure log is given its times by the test, so nothing has to sleep.
std::string write_config(const std::string& text) {
    char tmpl[] = "/tmp/kelvo-web-config-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before the path is returned.
    std::ofstream(dir + "/web.yml") << text;
    return dir + "/web.yml";
}

TEST(ExporterWebConfig, WhatAFileGives) {
    WebConfig c;
    std::string error;
    std::string path = write_config(
        "tls_server_config:\n  cert_file: tls/s.pem\n  key_file: /abs/s.key\n  client_auth_type: "
        "VerifyClientCertIfGiven\n"
        "  client_ca_file: ca.pem\n  min_version: TLS13\n"
        "http_server_config:\n  headers:\n    X-Frame-Options: DENY\n  http2: false\n"
        "basic_auth_users:\n  prom: '" +
        std::string(kHash) + "'\n");
    ASSERT_TRUE(parse_web_config(path, c, error)) << error;
    // The + 1 keeps the slash, so relative names can be appended directly.
    std::string dir = path.substr(0, path.rfind('/') + 1);
    EXPECT_TRUE(c.tls);
    EXPECT_EQ(c.cert_file, dir + "tls/s.pem");  // relative to the file's directory
    EXPECT_EQ(c.key_file, "/abs/s.key");
    EXPECT_EQ(c.client_ca_file, dir + "ca.pem");
    EXPECT_EQ(c.client_auth, ClientAuth::verify_if_given);
    EXPECT_EQ(c.min_version, 13);
    // The file gives only a minimum; the maximum is expected to be 13 all the same.
    EXPECT_EQ(c.max_version, 13);
    ASSERT_EQ(c.headers.size(), 1u);
    EXPECT_EQ(c.headers[0].first, "X-Frame-Options");
    EXPECT_EQ(c.users.at("prom"), kHash);

    // An empty file: plain HTTP, nobody to authenticate.
    ASSERT_TRUE(parse_web_config(write_config(""), c, error)) << error;
    // The same object is parsed into again, so the TLS setting and the user of the first file must
    // be gone.
    EXPECT_FALSE(c.tls);
    EXPECT_TRUE(c.users.empty());
}

TEST(ExporterWebConfig, PasswordsCheckedWithBcrypt) {
    std::string error;
    auto cfg = load_web_config(write_config("basic_auth_users:\n  prom: '" + std::string(kHash) + "'\n"), error);
    ASSERT_TRUE(cfg) << error;
    // The dummy hash has the users' cost, so an unknown user costs as much.
    EXPECT_EQ(cfg->dummy_hash.substr(0, 7), "$2b$04$");
    EXPECT_TRUE(check_basic_auth(*cfg, "prom", "secret"));
    // This has to come after the successful check above, which is what it reports. The last two
    // expectations show that failed checks are not remembered as verified.
    EXPECT_TRUE(verified_before(*cfg, "prom", "secret"));
    EXPECT_FALSE(check_basic_auth(*cfg, "prom", "Secret"));
    EXPECT_FALSE(check_basic_auth(*cfg, "nobody", "secret"));
    EXPECT_FALSE(check_basic_auth(*cfg, "prom", ""));
    EXPECT_FALSE(verified_before(*cfg, "prom", "Secret"));
    EXPECT_FALSE(verified_before(*cfg, "nobody", "secret"));
}

TEST(ExporterWebConfig, FailedAttemptsLoggedOnceASecond) {
    std::FILE* f = std::tmpfile();
    AuthFailureLog log(f);
    auto t0 = AuthFailureLog::Clock::now();
    using std::chrono::milliseconds;
    // The first failure is written at once. Those at 100 and 900 ms fall within the same second
    // and are only counted; the one at 1200 ms is written with "2 more". The last, 100 ms after
    // that, is held back and appears nowhere in the text.
    log.failed("prom", "127.0.0.1:1", t0);
    log.failed("prom", "127.0.0.1:2", t0 + milliseconds(100));
    log.failed("eve", "127.0.0.1:3", t0 + milliseconds(900));
    // The newline becomes \x0a and the quote \x22, so a user name can neither start a new log line
    // nor close its own quotes.
    log.failed("x\ny\"", "127.0.0.1:4", t0 + milliseconds(1200));  // escaped
    log.failed("eve", "127.0.0.1:5", t0 + milliseconds(1300));
    // A stream that was written to must be repositioned or flushed before it is read.
    std::rewind(f);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr) text += buf;
    std::fclose(f);
    EXPECT_EQ(text,
              "kelvo-exporter: <WARN> authentication failed for user \"prom\" from 127.0.0.1:1\n"
              "kelvo-exporter: <WARN> authentication failed for user \"x\\x0ay\\x22\" from 127.0.0.1:4 (2 more failed "
              "attempts held back)\n");
}

TEST(ExporterWebConfig, AcceptEncoding) {
    struct Case {
        const char* header;
        bool gzip;
    };
    // A null header stands for a request without one. Names match in any case, a weight of zero in
    // either spelling refuses gzip, and "x-gzip" does not count as gzip.
    const Case cases[] = {
        {nullptr, false},    {"gzip", true},         {"GZIP", true},        {"deflate, gzip;q=0.5", true},
        {"gzip;q=0", false}, {"gzip; q=0.0", false}, {"br, x-gzip", false}, {"identity", false},
        {"", false}};
    for (const Case& k : cases) EXPECT_EQ(accepts_gzip(k.header), k.gzip) << (k.header ? k.header : "(none)");
}

}  // namespace
}  // namespace kelvo
