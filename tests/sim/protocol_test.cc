// Decoding and validation of requests, encoding of responses, trace text.
#include "protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim_tree.h"
#include "usif_messages.h"

namespace {

using simtest::name_at;
using simtest::put_u32_at;
using simtest::request;
using simtest::u32_at;

constexpr std::uint32_t READ = VORN_USIF_SYS_REQ_TYPE_READ;
constexpr std::uint32_t WRITE = VORN_USIF_SYS_REQ_TYPE_WRITE;
constexpr std::uint32_t LIST = VORN_USIF_SYS_REQ_TYPE_LIST;
// Used to overwrite the length of a message that request() has already built with a matching one.
constexpr std::size_t NR_BYTES_OFF = offsetof(sVORN_USIF_SYS_REQ, nr_bytes);

// decode_request returns the list of problems as text, so an empty text means the request was
// accepted and req is filled.
TEST(DecodeRequest, AcceptsValidRequestsAndKeepsTheirFields) {
    ksim::Request req;
    // The length is given explicitly because the data holds a zero byte, at which a string made
    // from the bare literal would end.
    auto msg = request(WRITE, "/kelvo/disp_mgr/enable", std::string("1\0x", 3), 0x12345678);
    ASSERT_EQ(ksim::decode_request(msg, req), "");
    EXPECT_EQ(req.type, WRITE);
    EXPECT_EQ(req.id, 0x12345678u);
    EXPECT_EQ(req.path, "/kelvo/disp_mgr/enable");
    EXPECT_EQ(req.data, std::string_view("1\0x", 3));

    // Bytes left after the path's terminator from an earlier request.
    msg = request(READ, "/kelvo/build_info");
    // The path field starts at byte 8, after type and id. The path has 17 characters and its
    // terminator is at index 17, so writing from index 20 leaves the terminator intact.
    std::memcpy(msg.data() + 8 + 20, "stale", 5);
    ASSERT_EQ(ksim::decode_request(msg, req), "");
    EXPECT_EQ(req.path, "/kelvo/build_info");
    EXPECT_TRUE(req.data.empty());

    // The root itself is a valid path even without a trailing slash, and tree_path turns it into
    // the empty path.
    msg = request(LIST, "/kelvo");
    ASSERT_EQ(ksim::decode_request(msg, req), "");
    EXPECT_EQ(req.path, "/kelvo");
    EXPECT_EQ(ksim::tree_path(req.path), "");

    // 64000 bytes is the largest value a request may carry; the refusal cases below cover 64001.
    msg = request(WRITE, "/kelvo/x", std::string(64000, 'v'));
    ASSERT_EQ(ksim::decode_request(msg, req), "");
    EXPECT_EQ(req.data.size(), 64000u);
}

TEST(DecodeRequest, RefusesEveryViolationAndNamesIt) {
    struct Case {
        const char* name;
        // Built only when the case runs, so that a case can damage a well-formed request in ways
        // request() would not produce.
        std::function<std::vector<std::uint8_t>()> msg;
        std::vector<std::string> problems;  // each must appear
    };
    // The header is 8 + 256 + 4 = 268 bytes, which the expected sizes build on. In the case
    // without terminator, "/kelvo/" and 249 letters make 7 + 249 = 256 characters, filling the
    // path field with no room for a zero. The last case breaks two rules and expects both to be
    // reported, with the newline escaped.
    const Case cases[] = {
        {"short",
         [] {
             auto m = request(READ, "/kelvo/a");
             m.pop_back();
             return m;
         },
         {"request of 267 bytes is shorter than the 268-byte header"}},
        {"empty",
         [] { return std::vector<std::uint8_t>{}; },
         {"request of 0 bytes is shorter than the 268-byte header"}},
        {"data beyond nr_bytes",
         [] {
             auto m = request(WRITE, "/kelvo/a", "12");
             // Two data bytes are present but one is announced: 268 + 2 = 270 does not equal 268 +
             // 1.
             put_u32_at(m, NR_BYTES_OFF, 1);
             return m;
         },
         {"request of 270 bytes is not 268 + nr_bytes (1)"}},
        {"data missing",
         [] {
             auto m = request(WRITE, "/kelvo/a", "12");
             // The opposite mismatch: three bytes are announced and only two are there.
             put_u32_at(m, NR_BYTES_OFF, 3);
             return m;
         },
         {"request of 270 bytes is not 268 + nr_bytes (3)"}},
        {"nr_bytes above 64000",
         [] { return request(WRITE, "/kelvo/a", std::string(64001, 'v')); },
         {"nr_bytes 64001 is above 64000"}},
        {"type 3", [] { return request(3, "/kelvo/a"); }, {"type 3 is not READ (0), WRITE (1) or LIST (2)"}},
        {"path without terminator",
         [] { return request(READ, "/kelvo/" + std::string(249, 'p')); },
         {"path is not zero-terminated within its 256 bytes"}},
        {"path beside the root",
         [] { return request(READ, "/kelvox/a"); },
         {"path \"/kelvox/a\" is not /kelvo or under /kelvo/"}},
        {"relative path", [] { return request(LIST, "kelvo"); }, {"path \"kelvo\" is not /kelvo or under /kelvo/"}},
        {"empty path", [] { return request(LIST, ""); }, {"path \"\" is not /kelvo or under /kelvo/"}},
        {"READ with data", [] { return request(READ, "/kelvo/a", "x"); }, {"READ request with nr_bytes 1 (must be 0)"}},
        {"LIST with data", [] { return request(LIST, "/kelvo", "xy"); }, {"LIST request with nr_bytes 2 (must be 0)"}},
        {"several at once",
         [] { return request(7, "/etc/passwd\n"); },
         {"type 7 is not", "path \"/etc/passwd\\n\" is not /kelvo"}},
    };
    for (const auto& c : cases) {
        ksim::Request req;
        std::string problems = ksim::decode_request(c.msg(), req);
        EXPECT_FALSE(problems.empty()) << c.name;
        // All problems come back in one text, so each expected part is searched for separately.
        for (const auto& p : c.problems) EXPECT_NE(problems.find(p), std::string::npos) << c.name << ": " << problems;
    }
}

TEST(EncodeResponse, ReadAndWriteCarryTheRequestsTypeAndId) {
    std::vector<std::uint8_t> out(ksim::kMaxResponse);
    ksim::Request req{READ, 0xcafe, "/kelvo/build_info", {}};
    // A response starts with type, id and byte count, 12 bytes in all, and the 4 bytes of the
    // value follow. The zero byte inside the value counts like any other.
    ASSERT_EQ(ksim::encode_read(out.data(), req, std::string_view("v1\0z", 4)), 16u);
    EXPECT_EQ(u32_at(out.data(), 0), READ);
    EXPECT_EQ(u32_at(out.data(), 4), 0xcafeu);
    EXPECT_EQ(u32_at(out.data(), 8), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()) + 12, 4), std::string("v1\0z", 4));

    // The largest value fits whole; a longer one is cut to it.
    EXPECT_EQ(ksim::encode_read(out.data(), req, std::string(64000, 'a')), ksim::kMaxResponse);
    EXPECT_EQ(u32_at(out.data(), 8), 64000u);
    EXPECT_EQ(ksim::encode_read(out.data(), req, std::string(64001, 'b')), ksim::kMaxResponse);
    // The count is lowered together with the data, so it still matches the bytes that follow.
    EXPECT_EQ(u32_at(out.data(), 8), 64000u);

    ksim::Request wreq{WRITE, 7, "/kelvo/x", "data"};
    // A write's response is the bare 12-byte header with a count of 0; the data written is not
    // sent back.
    ASSERT_EQ(ksim::encode_write(out.data(), wreq), 12u);
    EXPECT_EQ(u32_at(out.data(), 0), WRITE);
    EXPECT_EQ(u32_at(out.data(), 4), 7u);
    EXPECT_EQ(u32_at(out.data(), 8), 0u);
}

TEST(EncodeResponse, ListHasCountsThenDirectoryThenEntryRecords) {
    ksim::Dir dir;
    dir.dir("devices");
    dir.dir(std::string(64, 'd'));  // fills its field: no terminator
    dir.dir(std::string(70, 'e'));  // cut to 64
    dir.entry("build_info").pmask = 0x5;
    dir.entry("state").pmask = 0xffffffff;
    // Filling the buffer with 0xee shows whether the encoder itself writes the zeros after a short
    // name, as zeros left in the buffer would hide a gap.
    std::vector<std::uint8_t> out(ksim::kMaxResponse, 0xee);
    ksim::Request req{LIST, 9, "/kelvo", {}};

    std::size_t len = ksim::encode_list(out.data(), req, dir);
    // 12 bytes of header and two 4-byte counts make 20. A directory record is a 64-byte name; an
    // entry record adds a 4-byte pmask to the name, making 68.
    ASSERT_EQ(len, 20u + 3 * 64 + 2 * 68);
    const std::uint8_t* p = out.data();
    EXPECT_EQ(u32_at(p, 0), LIST);
    EXPECT_EQ(u32_at(p, 4), 9u);
    // The byte count leaves out the 12-byte header but includes the two record counts.
    EXPECT_EQ(u32_at(p, 8), len - 12);
    EXPECT_EQ(u32_at(p, 12), 3u);
    EXPECT_EQ(u32_at(p, 16), 2u);
    EXPECT_EQ(name_at(p, 20), "devices");
    // "devices" has 7 characters, so the rest of its field, bytes 27 to 83, must be zero.
    for (std::size_t i = 20 + 7; i < 84; ++i) EXPECT_EQ(p[i], 0) << "padding at " << i;
    EXPECT_EQ(name_at(p, 84), std::string(64, 'd'));
    EXPECT_EQ(name_at(p, 148), std::string(64, 'e'));
    const std::size_t entries = 20 + 3 * 64;
    EXPECT_EQ(name_at(p, entries), "build_info");
    EXPECT_EQ(u32_at(p, entries + 64), 5u);
    EXPECT_EQ(name_at(p, entries + 68), "state");
    EXPECT_EQ(u32_at(p, entries + 68 + 64), 0xffffffffu);
}

TEST(EncodeResponse, ListAddsGeneratedRecordsAfterTheDirectorysOwn) {
    ksim::Dir dir;
    dir.dir("vorn2_bus_0");
    dir.entry("count");
    std::vector<std::uint8_t> out(ksim::kMaxResponse);
    ksim::Request req{LIST, 0, "/kelvo/devices", {}};
    // The last two arguments ask for 17 generated directories and 2 generated entries on top of
    // the directory's own.
    std::size_t len = ksim::encode_list(out.data(), req, dir, 17, 2);
    const std::uint8_t* p = out.data();
    // 1 + 17 directories and 1 + 2 entries are expected, and the two counts below include the
    // generated ones.
    ASSERT_EQ(len, 20u + 18 * 64 + 3 * 68);
    EXPECT_EQ(u32_at(p, 12), 18u);
    EXPECT_EQ(u32_at(p, 16), 3u);
    EXPECT_EQ(name_at(p, 20), "vorn2_bus_0");
    EXPECT_EQ(name_at(p, 20 + 64), "extra_dir_000");
    EXPECT_EQ(name_at(p, 20 + 17 * 64), "extra_dir_016");
    // Entry records start only after all directory records, generated ones included, so "count" is
    // at 20 + 18 x 64.
    EXPECT_EQ(name_at(p, 20 + 18 * 64), "count");
    EXPECT_EQ(name_at(p, 20 + 18 * 64 + 68), "extra_entry_000");
    EXPECT_EQ(name_at(p, 20 + 18 * 64 + 136), "extra_entry_001");
    // Three digits is the least width of the number, not a limit: 1000 is written whole.
    EXPECT_EQ(ksim::extra_dir_name(1000), "extra_dir_1000");
    EXPECT_EQ(ksim::extra_entry_name(128), "extra_entry_128");
}

TEST(EncodeResponse, ListThatDoesNotFitAnnouncesAllAndSendsWhatFits) {
    ksim::Dir dir;
    std::vector<std::uint8_t> out(ksim::kMaxResponse);
    ksim::Request req{LIST, 0, "/kelvo/big", {}};

    // (64000 - 8) / 64 = 999 directory records fit; no entry record follows.
    std::size_t len = ksim::encode_list(out.data(), req, dir, 1001, 5);
    // 999 records use 63936 of the 63992 bytes left for records. The remaining 56 hold neither
    // another directory nor an entry.
    EXPECT_EQ(len, 20u + 999 * 64);
    EXPECT_EQ(u32_at(out.data(), 8), 8u + 999 * 64);
    // The counts keep the full numbers while the byte count tells what was really sent, so the
    // counts alone do not say how many records follow.
    EXPECT_EQ(u32_at(out.data(), 12), 1001u);
    EXPECT_EQ(u32_at(out.data(), 16), 5u);
    EXPECT_EQ(name_at(out.data(), 20 + 998 * 64), "extra_dir_998");

    // 10 directories, then (64000 - 8 - 640) / 68 = 931 entry records.
    len = ksim::encode_list(out.data(), req, dir, 10, 1000);
    // 63992 - 640 = 63352 bytes remain for entries, and 931 x 68 = 63308 of them are used. Records
    // are sent whole or not at all.
    EXPECT_EQ(len, 20u + 640 + 931 * 68);
    EXPECT_LE(len, ksim::kMaxResponse);
    EXPECT_EQ(u32_at(out.data(), 16), 1000u);
    EXPECT_EQ(name_at(out.data(), 20 + 640 + 930 * 68), "extra_entry_930");
}

TEST(TraceText, EscapesEverythingButPlainPrintableAscii) {
    struct Case {
        std::string in, out;
    };
    // The tilde, 0x7e, is the last character kept as it is and 0x7f the first one escaped. Quote
    // and backslash are escaped too because the trace puts data in quotes.
    const Case cases[] = {
        {"plain text ~ 0-9", "plain text ~ 0-9"},
        {"\"\\", "\\\"\\\\"},
        {"\n\r\t", "\\n\\r\\t"},
        {std::string("\0\x01\x1f\x7f\x80\xff", 6), "\\x00\\x01\\x1f\\x7f\\x80\\xff"},
    };
    for (const auto& c : cases) {
        std::string s;
        ksim::append_escaped(s, c.in);
        EXPECT_EQ(s, c.out);
    }
}

TEST(TraceText, OneLinePerRequestType) {
    // format_request replaces what the string held, unlike append_escaped, which adds to it.
    std::string line = "stale";
    ksim::format_request(line, {READ, 0, "/kelvo/build_info", {}});
    EXPECT_EQ(line, "READ /kelvo/build_info 0");
    ksim::format_request(line, {LIST, 0, "/kelvo", {}});
    EXPECT_EQ(line, "LIST /kelvo 0");
    ksim::format_request(line, {WRITE, 0, "/kelvo//a b", std::string_view("4\"\0", 3)});
    // The number counts the raw data bytes, here 3, not the longer escaped text. The double slash
    // and the space in the path are shown as they came.
    EXPECT_EQ(line, "WRITE /kelvo//a b 3 \"4\\\"\\x00\"");
    ksim::format_request(line, {WRITE, 0, "/kelvo/x", {}});
    // A write shows its quotes even without data, which sets it apart from the other two types.
    EXPECT_EQ(line, "WRITE /kelvo/x 0 \"\"");
}

}  // namespace
