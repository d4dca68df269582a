// The JSON document: envelope, members, captured log lines, driver text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "json_doc.h"
#include "kelvo/log_sink.h"
#include "vorn_log.h"

// After json_doc.h, which sets up RapidJSON for the tool.
#include <rapidjson/stringbuffer.h>

namespace {

std::string run_doc(void (*fill)(), int status) {
    char prog[] = "kelvo-ctrl";
    char a1[] = "-I";
    char a2[] = "--js\xFFn";
    char* argv[] = {prog, a1, a2, nullptr};
    testing::internal::CaptureStdout();
    json_doc_begin("I", 3, argv);
    fill();
    json_doc_end(status);
    json_doc_close();
    return testing::internal::GetCapturedStdout();
}

TEST(JsonDoc, EnvelopeMembersAndOneLine) {
    std::string out = run_doc(
        [] {
            JsonValue& r = json_root();
            json_put_u32(r, "cards_present", 2);
            json_put_u64(r, "rx_bytes", 18446744073709551615ULL);
            json_put_null(r, "serial_number");
            json_put_str(r, "serial_number_state", "invalid");
        },
        0);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    EXPECT_EQ(out.rfind("{\"format_version\":[1,1],\"tool_version\":\"", 0), 0U) << out;
    EXPECT_NE(out.find("\"command\":\"I\",\"arguments\":[\"-I\",\"--js\xEF\xBF\xBDn\"],\"time\":\""), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"rx_bytes\":18446744073709551615,\"rx_bytes_text\":\"18446744073709551615\""),
              std::string::npos);
    EXPECT_NE(out.find("\"serial_number\":null,\"serial_number_state\":\"invalid\""), std::string::npos);
    EXPECT_NE(out.find("\"error\":null,\"messages\":[],\"exit_status\":0}"), std::string::npos) << out;
}

TEST(JsonDoc, DriverTextKeptOrRepairedWithItsExactBytes) {
    std::string out = run_doc(
        [] {
            JsonValue& r = json_root();
            json_put_text(r, "name", "vm-\xC3\xA9t\xC3\xA9");
            json_put_text(r, "serial", "AB\xFF", 3);
            json_put_text(r, "quote", "a\"b\\c\n", 6);
        },
        0);
    EXPECT_NE(out.find("\"name\":\"vm-\xC3\xA9t\xC3\xA9\",\"serial\":"), std::string::npos) << out;
    EXPECT_NE(out.find("\"serial\":\"AB\xEF\xBF\xBD\",\"serial_base64\":\"QUL/\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"quote\":\"a\\\"b\\\\c\\n\""), std::string::npos) << out;
}

TEST(JsonDoc, LogLinesGoToStandardErrorAndIntoMessages) {
    testing::internal::CaptureStderr();
    std::string out = run_doc(
        [] {
            log_note_exchange("READ", "/kelvo/build_info");
            log_note_errno(ETIMEDOUT);
            log_end_exchange(VORN_ERR_TIMEOUT);
            VORN_LOG_ERROR(VORN_ERR_TIMEOUT, "Cannot read 'build_info'!\n");
            log_note_errno(0);
            log_note_exchange("LIST", "/kelvo");  // an exchange that succeeds: later lines are about none
            log_end_exchange(0);
            VORN_LOG_INFO(-1, "odd code\n");
            json_add_message("ERROR", 0, "Invalid device number specified!\n");
        },
        1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("<ERROR> json_doc_test.cc:"), std::string::npos) << err;
    // The text line does not name the exchange.
    EXPECT_NE(err.find("rv=(-5002)  Cannot read 'build_info'!\n"), std::string::npos) << err;
    // The error is the last ERROR line; it carries no code, so both are null.
    EXPECT_NE(out.find("\"error\":{\"text\":\"Invalid device number specified!\",\"code\":null,\"code_name\":null,"
                       "\"errno\":null,\"errno_name\":null,\"request_type\":null,\"path\":null,"
                       "\"source_file\":null},"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"messages\":[{\"level\":\"ERROR\",\"code\":-5002,\"code_name\":\"VORN_ERR_TIMEOUT\","
                       "\"text\":\"Cannot read 'build_info'!\",\"errno\":\"ETIMEDOUT\","
                       "\"source_file\":\"json_doc_test.cc\",\"has_code\":true,\"request_type\":\"READ\","
                       "\"path\":\"/kelvo/build_info\"},"
                       "{\"level\":\"INFO\",\"code\":-1,\"code_name\":null,\"text\":\"odd code\",\"errno\":null,"
                       "\"source_file\":\"json_doc_test.cc\",\"has_code\":true,\"request_type\":null,\"path\":null},"
                       "{\"level\":\"ERROR\",\"code\":0,\"code_name\":\"VORN_OK\","
                       "\"text\":\"Invalid device number specified!\",\"errno\":null,\"source_file\":null,"
                       "\"has_code\":false,\"request_type\":null,\"path\":null}],"
                       "\"exit_status\":1}\n"),
              std::string::npos)
        << out;
    // After the document, log lines are back on standard output.
    testing::internal::CaptureStdout();
    VORN_LOG_ERROR(0, "after\n");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("after"), std::string::npos);
}

TEST(JsonDoc, Base64) {
    const struct {
        std::string in, out;
    } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\x00\x80", 3), "/wCA"}};
    for (const auto& c : cases) {
        char buf[16];
        std::size_t n =
            base64_encode(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), c.out);
    }
}

// The document's writer copies runs of characters that need no escape in
// blocks and sends a long run past its buffer: the bytes stay those of
// RapidJSON's own writer, for an escape at each place of a block, for each
// kind of character, around the length at which a run goes out as it is.
TEST(JsonDoc, StringsAreWrittenAsRapidJsonWritesThem) {
    std::vector<std::string> texts;
    for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", " ", "\x7f", "\xC3\xA9"}) {
        for (std::size_t at = 0; at <= 40; ++at)
            texts.push_back(std::string(at, 'a') + special + std::string(40 - at, 'b'));
    }
    for (std::size_t len = 0; len <= 40; ++len) texts.emplace_back(len, 'c');
    for (std::size_t len : {4094, 4095, 4096, 4097, 64000, 70000}) {
        texts.emplace_back(len, 'd');
        texts.push_back(std::string(len - 1, 'e') + "\"");
        texts.push_back("\n" + std::string(len - 1, 'f'));
    }
    for (const std::string& text : texts) {
        static const std::string* t;
        t = &text;
        const std::string doc = run_doc([] { json_put_text(json_root(), "v", t->data(), t->size()); }, 0);
        rapidjson::StringBuffer expected;
        rapidjson::Writer<rapidjson::StringBuffer> w(expected);
        w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        const std::string member = std::string("\"v\":") + expected.GetString() + ",\"error\":null,";
        EXPECT_NE(doc.find(member), std::string::npos) << testing::PrintToString(text.substr(0, 60));
    }
}

// The UTC time of an instant, at the edges of days, months, leap years and
// centuries, before the epoch and beyond 32 bits; then every few weeks of
// five centuries against gmtime_r in a zone without leap seconds.
TEST(JsonDoc, UtcTimeIsTheCivilTimeOfTheInstant) {
    const struct {
        long long secs;
        long usec;
        const char* text;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00.000000Z"},
        {951782400, 123456, "2000-02-29T00:00:00.123456Z"},
        {4107542399, 999999, "2100-02-28T23:59:59.999999Z"},
        {4107542400, 1, "2100-03-01T00:00:00.000001Z"},
        {-1, 500000, "1969-12-31T23:59:59.500000Z"},
        {-2208988800, 0, "1900-01-01T00:00:00.000000Z"},
        {2147483648, 0, "2038-01-19T03:14:08.000000Z"},
        {1797847445, 42, "2026-12-21T10:04:05.000042Z"},
        {253402300799, 0, "9999-12-31T23:59:59.000000Z"},
    };
    auto text_of = [](long long secs, long usec) {
        JsonValue obj = json_object();
        json_put_time(obj, "t", timeval{static_cast<time_t>(secs), usec}, true);
        return std::string(obj["t"].GetString());
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.secs, c.usec), c.text) << c.secs;

    const char* zone = std::getenv("TZ");
    const std::string saved = zone != nullptr ? zone : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    for (long long secs = -2208988800; secs < 13569465600; secs += 37 * 86400 + 3607) {
        const time_t t = static_cast<time_t>(secs);
        tm g{};
        ASSERT_NE(gmtime_r(&t, &g), nullptr);
        char want[64];
        std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d.000000Z", g.tm_year + 1900, g.tm_mon + 1,
                      g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
        ASSERT_EQ(text_of(secs, 0), want) << secs;
    }
    if (zone != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The time member differs between two documents; nothing else may.
std::string without_time(std::string doc) {
    const std::size_t at = doc.find("\"time\":\"");
    if (at == std::string::npos) return doc;
    doc.erase(at, doc.find('"', at + 8) + 1 - at);
    return doc;
}

// A member streamed as it is read has the bytes it would have had held in
// the document: escapes, invalid UTF-8 with its base64, runs longer than
// the output buffer, members added after it.
TEST(JsonDoc, AStreamedMemberHasTheBytesOfTheHeldOne) {
    static const std::string kTexts[] = {
        "",
        "plain",
        "a\"b\\c\n\x01\x1f\x7f end",
        "vm-\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD",
        "AB\xFF\xC3",
        std::string(70000, 'x') + "\"" + std::string(9, 'y') + "\\",  // beyond the 64 KiB buffer
        std::string("\0zero", 5),
    };
    for (const std::string& text : kTexts) {
        static const std::string* t;
        t = &text;
        const std::string held = run_doc(
            [] {
                JsonValue& r = json_root();
                json_put_u32(r, "before", 1);
                JsonValue obj = json_object();
                json_put_text(obj, "name", t->data(), t->size());
                json_put_null(obj, "children");
                json_put(r, "tree", static_cast<JsonValue&&>(obj));
                VORN_LOG(VORN_LOG_LVL_ERROR, 0, "a line while it is written\n");
                json_put_bool(r, "after", true);
            },
            1);
        const std::string streamed = run_doc(
            [] {
                json_put_u32(json_root(), "before", 1);
                JsonWriter& w = json_stream_member("tree");
                w.StartObject();
                json_stream_text(w, "name", t->data(), t->size());
                w.Key("children");
                w.Null();
                w.EndObject();
                VORN_LOG(VORN_LOG_LVL_ERROR, 0, "a line while it is written\n");
                json_put_bool(json_root(), "after", true);
            },
            1);
        EXPECT_EQ(without_time(streamed), without_time(held)) << text.substr(0, 40);
        EXPECT_NE(held.find("\"after\":true,\"error\":{"), std::string::npos)
            << held.substr(0, 200);  // then the end's members
    }
}

}  // namespace
