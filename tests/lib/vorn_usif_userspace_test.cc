// The USIF client and transport in-process, against the fake driver: paths,
// exact request bytes, numbers as text, clipping, list copying, response
// header checks, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../common/test_text.h"
#include "fake_driver.h"
#include "kelvo/usif_observer.h"
#include "vorn_usif_userspace.h"
#include "vorn_usif_userspace_impl.h"

namespace {

using fake::Answer;

// Names the client operations so that one table or loop can run the same check over several of
// them.
enum class Op { Read, Write, List, ReadWord32 };

const char* op_name(Op op) {
    switch (op) {
        case Op::Read: return "read";
        case Op::Write: return "write";
        case Op::List: return "list";
        case Op::ReadWord32: return "read_word32";
    }
    return "?";
}

// Takes the length explicitly because the fields and values compared may hold zero bytes or have
// no terminator.
std::string bytes_of(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// A value whose bytes are all non-zero and not periodic in 16 or 64.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The bytes lie between '!' and 'z', so none is zero. Adding i / 91 shifts the sequence by one
    // more each 91 bytes: byte 91 is (637 + 1) % 90 = 8, which is ')', where the plain step of 7
    // would give '('. A block copied to the wrong offset therefore shows.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + i / 91) % 90);
    return s;
}

struct PathCase {
    Op op;
    std::string dir;
    std::string entry;
    std::string path;
};

// Reads drop one leading "/" and then test the directory for emptiness; writes do it the other way
// round. So "/" gives "/kelvo/build_info" for a read but "/kelvo//enable" for a write, and making
// the two alike would change paths that these cases fix.
TEST(UsifClient, PathOfEachOperation) {
    // Long enough to fill the path field alone: "/kelvo/" takes 7 characters and 248 of the 300
    // letters follow, so the entry's name is lost altogether.
    const std::string long_dir(300, 'd');
    const std::vector<PathCase> cases = {
        {Op::Read, "", "build_info", "/kelvo/build_info"},
        {Op::Read, "/", "build_info", "/kelvo/build_info"},
        {Op::Read, "devices/vorn2_bus_0", "state", "/kelvo/devices/vorn2_bus_0/state"},
        {Op::Read, "/devices/vorn2_bus_0", "state", "/kelvo/devices/vorn2_bus_0/state"},
        {Op::Read, "//x", "e", "/kelvo//x/e"},  // only one leading "/" is dropped
        {Op::Write, "", "enable", "/kelvo/enable"},
        {Op::Write, "/", "enable", "/kelvo//enable"},  // tested for emptiness before the "/" is dropped
        {Op::Write, "disp_mgr", "enable", "/kelvo/disp_mgr/enable"},
        {Op::Write, "/disp_mgr", "enable", "/kelvo/disp_mgr/enable"},
        {Op::List, "", "", "/kelvo"},
        {Op::List, "/", "", "/kelvo"},
        {Op::List, "devices", "", "/kelvo/devices"},
        {Op::List, "/devices", "", "/kelvo/devices"},
        {Op::List, "vminfo_mgr/VMINFO-(a b)/GMI-x", "", "/kelvo/vminfo_mgr/VMINFO-(a b)/GMI-x"},
        // Cut at 255 characters, the path field's terminator included.
        {Op::Read, long_dir, "e", ("/kelvo/" + long_dir).substr(0, 255)},
        {Op::Write, long_dir, "e", ("/kelvo/" + long_dir).substr(0, 255)},
        {Op::List, long_dir, "", ("/kelvo/" + long_dir).substr(0, 255)},
        {Op::Read, "", long_dir, ("/kelvo/" + long_dir).substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(op_name(c.op)) + " dir=" + c.dir.substr(0, 40) + " entry=" + c.entry.substr(0, 40));
        // A new driver for each case, so that requests() holds this case's request and no other.
        fake::Driver drv;
        fake::LogCapture log;
        INT32 rc = -1;
        if (c.op == Op::Read) {
            drv.answer(fake::read_answer("v"));
            char buf[65];
            // The length is the capacity without the terminator, hence 64 for a buffer of 65
            // bytes.
            UINT32 n = 64;
            rc = vorn_usif_user_read_data(drv.handle(), c.dir.c_str(), c.entry.c_str(), buf, &n);
        } else if (c.op == Op::Write) {
            drv.answer(fake::write_answer());
            rc = vorn_usif_user_write_data(drv.handle(), c.dir.c_str(), c.entry.c_str(), "1", 1);
        } else {
            drv.answer(fake::list_answer({}, {}));
            sVORN_USIF_DIR_ENTRY dirs[1];
            sVORN_USIF_USER_ENTRY entries[1];
            UINT32 nd = 1, ne = 1;
            rc = vorn_usif_user_list(drv.handle(), c.dir.c_str(), &nd, dirs, &ne, entries);
        }
        EXPECT_EQ(rc, 0);
        auto reqs = drv.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].path(), c.path);
        // This also holds for the paths that were cut: the client shortens them without a line in
        // the log or an error code.
        EXPECT_EQ(log.raw(), "");
    }
}

// A read does not clear the request buffer: its path field holds the path,
// its terminator, and beyond them what a longer path before it left.
TEST(UsifClient, ReadPathFieldKeepsWhatLiesPastItsTerminator) {
    // Both reads must go through this one driver, because the request buffer whose remains are
    // checked is kept with its descriptor.
    fake::Driver drv;
    fake::LogCapture log;
    char buf[65];
    UINT32 n = 64;
    drv.answer(fake::read_answer("v"));
    ASSERT_EQ(vorn_usif_user_read_data(drv.handle(), "vminfo_mgr/VMINFO-(vm001)", "name", buf, &n), 0);
    // The length is both input and output. The first read left the length of "v" in it, so the
    // capacity has to be set again.
    n = 64;
    drv.answer(fake::read_answer("v"));
    ASSERT_EQ(vorn_usif_user_read_data(drv.handle(), "", "build_info", buf, &n), 0);
    auto reqs = drv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const std::string first = "/kelvo/vminfo_mgr/VMINFO-(vm001)/name";
    const std::string second = "/kelvo/build_info";
    std::string field = first + std::string(VORN_USIF_PATH_LEN - first.size(), '\0');
    // The second path and its terminator take 18 bytes, exactly as many as "/kelvo/vminfo_mgr/",
    // so the expected field reads "/kelvo/build_info", a zero, and then "VMINFO-(vm001)/name" from
    // the first request.
    std::memcpy(field.data(), second.c_str(), second.size() + 1);
    // The path field starts 8 bytes into the request.
    EXPECT_EQ(reqs[1].bytes.substr(8, VORN_USIF_PATH_LEN), field);
}

struct BytesCase {
    const char* what;
    // A std::function and not a plain function pointer, because the case with the largest value
    // captures its data.
    std::function<INT32(hVORN_USIF_DESCR)> call;
    Answer answer;
    std::string expected;
};

TEST(UsifClient, RequestBytesAreHeaderAndDataWithoutTerminator) {
    // Declared before the table and captured there by reference, so it must outlive the calls made
    // in the loop.
    const std::string big = pattern(VORN_USIF_MAXDATALEN);
    const std::vector<BytesCase> cases = {
        {"word32 0", [](hVORN_USIF_DESCR h) { return vorn_usif_user_write_word32(h, "", "x", 0); },
         fake::write_answer(), fake::request_bytes(VORN_USIF_SYS_REQ_TYPE_WRITE, "/kelvo/x", "0")},
        {"word32 max",
         [](hVORN_USIF_DESCR h) { return vorn_usif_user_write_word32(h, "disp_mgr", "enable", 4294967295u); },
         fake::write_answer(),
         fake::request_bytes(VORN_USIF_SYS_REQ_TYPE_WRITE, "/kelvo/disp_mgr/enable", "4294967295")},
        {"binary data", [](hVORN_USIF_DESCR h) { return vorn_usif_user_write_data(h, "d", "bin", "a\0b", 3); },
         fake::write_answer(),
         fake::request_bytes(VORN_USIF_SYS_REQ_TYPE_WRITE, "/kelvo/d/bin", std::string("a\0b", 3))},
        {"empty value", [](hVORN_USIF_DESCR h) { return vorn_usif_user_write_data(h, "", "e", "", 0); },
         fake::write_answer(), fake::request_bytes(VORN_USIF_SYS_REQ_TYPE_WRITE, "/kelvo/e")},
        {"64000 bytes",
         [&big](hVORN_USIF_DESCR h) {
             return vorn_usif_user_write_data(h, "", "big", big.data(), VORN_USIF_MAXDATALEN);
         },
         fake::write_answer(), fake::request_bytes(VORN_USIF_SYS_REQ_TYPE_WRITE, "/kelvo/big", big)},
        {"read",
         [](hVORN_USIF_DESCR h) {
             // The value read is thrown away; these cases look at the request alone, and the
             // answer is there to let the call finish.
             char buf[65];
             UINT32 n = 64;
             return vorn_usif_user_read_data(h, "", "build_info", buf, &n);
         },
         fake::read_answer("x"), fake::request_bytes(VORN_USIF_SYS_REQ_TYPE_READ, "/kelvo/build_info")},
        {"list",
         [](hVORN_USIF_DESCR h) {
             sVORN_USIF_DIR_ENTRY d[1];
             sVORN_USIF_USER_ENTRY e[1];
             UINT32 nd = 1, ne = 1;
             return vorn_usif_user_list(h, "devices", &nd, d, &ne, e);
         },
         fake::list_answer({}, {}), fake::request_bytes(VORN_USIF_SYS_REQ_TYPE_LIST, "/kelvo/devices")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Driver drv;
        fake::LogCapture log;
        drv.answer(c.answer);
        EXPECT_EQ(c.call(drv.handle()), 0);
        auto reqs = drv.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].bytes, c.expected) << test_text::hex_diff(c.expected, reqs[0].bytes);
        EXPECT_EQ(log.raw(), "");
    }
    // The sizes the driver sees for the two extremes of a 32-bit number.
    EXPECT_EQ(cases[0].expected.size(), 269u);
    // The header takes 268 bytes and the digits follow without a terminator: one digit makes 269,
    // the ten of 4294967295 make 278. A size one higher would mean that a terminator had been sent
    // along.
    EXPECT_EQ(cases[1].expected.size(), 268u + 10);
}

TEST(UsifClient, Word32IsParsedLikeStrtoulWithBaseDetection) {
    const std::vector<std::pair<std::string, UINT32>> cases = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"017", 15},
        {"09", 0},  // octal stops at the 9
        {"42", 42},
        {" \t42\n", 42},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"0x1FFFFFFFF", 4294967295u},
        {"99999999999999999999999", 4294967295u},
        // A minus sign wraps past 32 bits, which saturates.
        {"-5", 4294967295u},
    };
    // One connection serves the whole table, with the answers queued first and used in the same
    // order, so a long text followed by a shorter one also shows whether digits of the earlier
    // answer are left behind.
    fake::Driver drv;
    fake::LogCapture log;
    for (const auto& [text, expected] : cases) drv.answer(fake::read_answer(text));
    for (const auto& [text, expected] : cases) {
        // Preset to a value no case expects, so that "abc" and the empty text must be seen to
        // store 0. Text without a number is a success with 0 here, not an error.
        UINT32 word = 0xDEADBEEF;
        EXPECT_EQ(vorn_usif_user_read_word32(drv.handle(), "disp_mgr", "max_disps", &word), 0) << text;
        EXPECT_EQ(word, expected) << "text \"" << text << "\"";
    }
    EXPECT_EQ(log.raw(), "");
    for (const auto& r : drv.requests()) EXPECT_EQ(r.path(), "/kelvo/disp_mgr/max_disps");
}

TEST(UsifClient, Word32ReadsAtMost256Bytes) {
    fake::Driver drv;
    fake::LogCapture log;
    // The value has 300 bytes, so 44 are clipped. The number stands at the front, and clipping is
    // logged but does not make the read fail.
    drv.answer(fake::read_answer("7" + std::string(299, ' ')));
    UINT32 word = 0;
    EXPECT_EQ(vorn_usif_user_read_word32(drv.handle(), "", "n", &word), 0);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(log.text(),
              "(TS) <INFO> vorn_usif_userspace.cc:LINE  Message to large for buffer!  Clipping (44) bytes!\n");
}

struct ClipCase {
    size_t value_len;
    UINT32 capacity;
    std::string log;
};

// One read of the case's value, copying or in place: the value clipped to
// the room given, a zero byte after it, the same line.
void check_clipped_read(const ClipCase& c, bool in_place) {
    // Names the case and the way of reading in the failure text, since the same checks run for
    // both.
    SCOPED_TRACE("value " + std::to_string(c.value_len) + " capacity " + std::to_string(c.capacity) +
                 (in_place ? " in place" : ""));
    fake::Driver drv;
    fake::LogCapture log;
    const std::string value = pattern(c.value_len);
    drv.answer(fake::read_answer(value));
    // The caller's buffer: capacity + 1 bytes, then a guard that must stay.
    std::string buf(c.capacity + 1 + 16, '\xAA');
    // A copying read leaves this pointer at the caller's buffer, while a read in place moves it to
    // the value elsewhere. The checks below go through the pointer and so fit both.
    const char* data = buf.data();
    UINT32 n = c.capacity;
    ASSERT_EQ(in_place ? vorn_usif_user_read_in_place(drv.handle(), "", "v", &data, &n)
                       : vorn_usif_user_read_data(drv.handle(), "", "v", buf.data(), &n),
              0);
    // The shorter of value and capacity is what the length must report afterwards; for 300 bytes
    // into 256 it is 256, not the full length of the value.
    const size_t kept = std::min<size_t>(c.value_len, c.capacity);
    ASSERT_EQ(n, kept);
    const std::string got(data, kept);
    EXPECT_TRUE(got == value.substr(0, kept)) << test_text::hex_diff(value.substr(0, kept), got);
    // The terminator lies outside the reported length, which is why a copying caller must own
    // capacity + 1 bytes.
    EXPECT_EQ(data[kept], '\0');
    const size_t untouched = in_place ? 0 : kept + 1;  // a read in place leaves the caller's buffer alone
    EXPECT_EQ(buf.substr(untouched), std::string(buf.size() - untouched, '\xAA'));
    EXPECT_EQ(log.text(), c.log);
}

// A value that fills the capacity exactly, 64 into 64, is not clipped and logs nothing. The figure
// in the log is the number of bytes lost: 64000 into 1 loses 63999.
TEST(UsifClient, ReadClipsToCapacityAndTerminatesAfterTheData) {
    const std::vector<ClipCase> cases = {
        {300, 256, "(TS) <INFO> vorn_usif_userspace.cc:LINE  Message to large for buffer!  Clipping (44) bytes!\n"},
        {64, 64, ""},
        {10, 64, ""},
        {0, 64, ""},
        {VORN_USIF_MAXDATALEN, VORN_USIF_MAXDATALEN, ""},
        {VORN_USIF_MAXDATALEN, 1,
         "(TS) <INFO> vorn_usif_userspace.cc:LINE  Message to large for buffer!  Clipping (63999) bytes!\n"},
    };
    for (const auto& c : cases) {
        // Both ways of reading run on each row, so a change to the clipping of one must be made to
        // the other.
        check_clipped_read(c, false);
        check_clipped_read(c, true);
    }
}

// A response with bytes beyond the length its header gives: the value read
// in place ends where the header says.
TEST(UsifClient, AReadInPlaceEndsWhereTheHeaderSays) {
    fake::Driver drv;
    // The header announces 5 of the 15 bytes sent. The comma after "hello" must not be seen, so
    // the zero has to be put at the announced length and not at the end of what arrived.
    drv.answer(fake::raw_answer(fake::rsp_header(0, 5) + "hello, and more"));
    // A read in place needs no buffer from the caller, so it may start from null; the capacity is
    // still passed in.
    const char* data = nullptr;
    UINT32 n = VORN_USIF_MAXDATALEN;
    ASSERT_EQ(vorn_usif_user_read_in_place(drv.handle(), "", "v", &data, &n), 0);
    EXPECT_EQ(n, 5U);
    EXPECT_STREQ(data, "hello");
}

// A response whose header announces more than it carries: the rest reads as
// zero, after a full-size response and as the connection's first (the fake
// driver's descriptor, like the transport's, starts with uncleared buffers).
TEST(UsifClient, DataTheResponseDidNotCarryReadsAsZero) {
    // After a full-size response the receive buffer is full of pattern bytes, which would show as
    // a stale tail. As the first response, the same answer meets a buffer that nobody has cleared.
    for (bool full_first : {true, false}) {
        SCOPED_TRACE(full_first ? "after a full-size response" : "first response");
        fake::Driver drv;
        fake::LogCapture log;
        static char buf[VORN_USIF_VALUE_BUF_LEN];
        UINT32 n = VORN_USIF_MAXDATALEN;
        if (full_first) {
            drv.answer(fake::read_answer(pattern(VORN_USIF_MAXDATALEN)));
            ASSERT_EQ(vorn_usif_user_read_data(drv.handle(), "", "v", buf, &n), 0);
        }
        drv.answer(fake::raw_answer(fake::rsp_header(0, VORN_USIF_MAXDATALEN) + "short"));
        // Set again because the full-size read stored its own length here.
        n = VORN_USIF_MAXDATALEN;
        ASSERT_EQ(vorn_usif_user_read_data(drv.handle(), "", "v", buf, &n), 0);
        // The length is the one announced, although just 5 bytes were carried, so a caller cannot
        // tell from it that the response was short.
        EXPECT_EQ(n, VORN_USIF_MAXDATALEN);
        std::string expected = "short";
        // Covers the whole buffer, so the byte after the value is compared as well.
        expected.resize(VORN_USIF_VALUE_BUF_LEN, '\0');
        std::string got(buf, sizeof buf);
        EXPECT_TRUE(got == expected) << test_text::hex_diff(expected, got);
        EXPECT_EQ(log.raw(), "");
    }
}

// Caller records filled with a guard byte, so that anything the list
// operation writes or leaves shows.
struct ListRoom {
    // The two counts start as the room available and are overwritten by a successful listing with
    // the numbers found. A further listing through the same object would take those numbers as its
    // room.
    explicit ListRoom(UINT32 n) : dirs(n), entries(n), nr_dirs(n), nr_entries(n) {
        std::memset(dirs.data(), 0xAA, n * sizeof(sVORN_USIF_DIR_ENTRY));
        std::memset(entries.data(), 0xAA, n * sizeof(sVORN_USIF_USER_ENTRY));
    }
    INT32 list(hVORN_USIF_DESCR h, const char* path) {
        return vorn_usif_user_list(h, path, &nr_dirs, dirs.data(), &nr_entries, entries.data());
    }
    // Compares whole records, so a changed mask counts as a change just as a changed name does.
    bool untouched() const {
        for (const auto& d : dirs)
            if (bytes_of(&d, sizeof d) != std::string(sizeof d, '\xAA')) return false;
        for (const auto& e : entries)
            if (bytes_of(&e, sizeof e) != std::string(sizeof e, '\xAA')) return false;
        return true;
    }
    std::vector<sVORN_USIF_DIR_ENTRY> dirs;
    std::vector<sVORN_USIF_USER_ENTRY> entries;
    UINT32 nr_dirs;
    UINT32 nr_entries;
};

std::vector<std::string> names(const char* stem, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(stem + std::to_string(i));
    return v;
}

TEST(UsifClient, ListLargerThanTheRoomCopiesNothing) {
    struct Case {
        int dirs, entries;
        std::string log;
    };
    // One record more than the room of 16. When both kinds are too many, just the directories are
    // reported; when the 2 directories fit but the entries do not, the directories are not copied
    // either, so both counts are checked before the first record is written.
    const std::vector<Case> cases = {
        {17, 0, "(TS) <INFO> vorn_usif_userspace.cc:LINE  Not enough room to return all directories!\n"},
        {17, 17, "(TS) <INFO> vorn_usif_userspace.cc:LINE  Not enough room to return all directories!\n"},
        {2, 17, "(TS) <INFO> vorn_usif_userspace.cc:LINE  Not enough room to return all directory entries!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dirs) + " dirs, " + std::to_string(c.entries) + " entries");
        fake::Driver drv;
        fake::LogCapture log;
        drv.answer(fake::list_answer(names("vorn2_bus_", c.dirs), names("e", c.entries)));
        ListRoom room(16);
        EXPECT_EQ(room.list(drv.handle(), "devices"), VORN_ERR_GENERAL);
        EXPECT_EQ(log.text(), c.log);
        // The counts still give the caller's room and not the number needed, so a caller cannot
        // learn from a refusal how much to allocate.
        EXPECT_EQ(room.nr_dirs, 16u);
        EXPECT_EQ(room.nr_entries, 16u);
        EXPECT_TRUE(room.untouched());
    }
}

TEST(UsifClient, ListCopiesNamesBoundedTo64BytesAndNotTheMask) {
    fake::Driver drv;
    fake::LogCapture log;
    // Names that fill the 64-byte field and so have no terminator. Such a name must be read with
    // its length limited to the field, or it would run on into the next record.
    const std::string full_dir(64, 'D'), full_entry(64, 'E');
    // A name's bytes after its first zero are not part of it.
    drv.answer(fake::list_answer({full_dir, std::string("ab\0junk", 7), "c"}, {full_entry, "state"}, 0x1234));
    ListRoom room(16);
    ASSERT_EQ(room.list(drv.handle(), ""), 0);
    EXPECT_EQ(log.raw(), "");
    EXPECT_EQ(room.nr_dirs, 3u);
    EXPECT_EQ(room.nr_entries, 2u);
    // The expected field is the name followed by zeros up to 64 bytes, so the rest of a copied
    // field is cleared and keeps neither the guard bytes nor the "junk" from the answer.
    auto field = [](const std::string& name) {
        std::string f = name;
        f.resize(64, '\0');
        return f;
    };
    EXPECT_EQ(bytes_of(room.dirs[0].dir_name, 64), full_dir);  // no terminator, the next one not joined
    EXPECT_EQ(bytes_of(room.dirs[1].dir_name, 64), field("ab"));
    EXPECT_EQ(bytes_of(room.dirs[2].dir_name, 64), field("c"));
    EXPECT_EQ(bytes_of(room.entries[0].name, 64), full_entry);
    EXPECT_EQ(bytes_of(room.entries[1].name, 64), field("state"));
    // The answer carries the mask 0x1234, yet the caller's field keeps its guard value: after a
    // listing the mask tells nothing about the entry.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(room.entries[i].pmask, 0xAAAAAAAAu) << "mask copied into entry " << i;
    // Records beyond the counts are left alone.
    EXPECT_EQ(bytes_of(&room.dirs[3], 64), std::string(64, '\xAA'));
    EXPECT_EQ(bytes_of(&room.entries[2], 68), std::string(68, '\xAA'));
}

// A listing that announces more records than one response can carry: the
// records wholly inside the response are copied, the counts are as announced.
TEST(UsifClient, ListStopsAtTheEndOfTheResponse) {
    struct Case {
        int dirs, entries;
        int dirs_copied, entries_copied;
        std::string log;
    };
    // Of the 64000 data bytes, 8 go to the two counts. 999 directories of 64 bytes end at 63944
    // and one more would need 64008. With 940 directories 3832 bytes remain, enough for 56 entries
    // of 68 bytes and part of a 57th, which is not copied.
    const std::vector<Case> cases = {
        {1000, 0, 999, 0,
         "(TS) <ERROR> vorn_usif_userspace.cc:LINE  USIF response directory entries extend beyond the available "
         "buffer!\n"},
        {940, 100, 940, 56,
         "(TS) <ERROR> vorn_usif_userspace.cc:LINE  USIF response entries extend beyond the available buffer!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dirs) + " dirs, " + std::to_string(c.entries) + " entries");
        fake::Driver drv;
        fake::LogCapture log;
        // The whole listing cut to the largest response, header included.
        std::string bytes = fake::list_answer(names("d", c.dirs), names("e", c.entries)).bytes;
        // Skips the listing's own 12-byte header and puts a new one in front that announces the
        // largest permitted length, since the original length would be refused before any record
        // was looked at.
        bytes = fake::rsp_header(VORN_USIF_SYS_REQ_TYPE_LIST, VORN_USIF_MAXDATALEN) +
                bytes.substr(12, VORN_USIF_MAXDATALEN);
        drv.answer(fake::raw_answer(bytes));
        // Room for as many records as are announced, so the call passes the check for room and
        // reaches the end of the response.
        ListRoom room(1000);
        // The cut listing is still a success. Records past the end keep whatever the caller had in
        // them, so the error line is the sign that the counts exceed what was copied.
        ASSERT_EQ(room.list(drv.handle(), ""), 0);
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(room.nr_dirs, static_cast<UINT32>(c.dirs));
        EXPECT_EQ(room.nr_entries, static_cast<UINT32>(c.entries));
        for (int i = 0; i < 1000; ++i) {
            // A copied record is its name padded with zeros; any other must still hold 64 guard
            // bytes, which the resize below leaves as they are.
            std::string want = i < c.dirs_copied ? "d" + std::to_string(i) : std::string(64, '\xAA');
            want.resize(64, '\0');
            // A fatal check, so that one wrong offset does not print up to a thousand failures.
            ASSERT_EQ(bytes_of(room.dirs[i].dir_name, 64), want) << "dir " << i;
            want = i < c.entries_copied ? "e" + std::to_string(i) : std::string(64, '\xAA');
            want.resize(64, '\0');
            ASSERT_EQ(bytes_of(room.entries[i].name, 64), want) << "entry " << i;
        }
    }
}

// An empty directory is a success that sets both counts from 4 to 0 and writes no record; it
// differs from a failure, where the counts stay as they were.
TEST(UsifClient, EmptyListingReturnsZeroCounts) {
    fake::Driver drv;
    drv.answer(fake::list_answer({}, {}));
    ListRoom room(4);
    ASSERT_EQ(room.list(drv.handle(), "vminfo_mgr"), 0);
    EXPECT_EQ(room.nr_dirs, 0u);
    EXPECT_EQ(room.nr_entries, 0u);
    EXPECT_TRUE(room.untouched());
}

// Runs one operation whose exchange fails and checks that the caller's
// buffer, arrays, counts and number are as they were.
INT32 failing_call(Op op, hVORN_USIF_DESCR h) {
    INT32 rc = 0;
    if (op == Op::Read) {
        std::string buf(65, '\xAA');
        UINT32 n = 64;
        rc = vorn_usif_user_read_data(h, "", "v", buf.data(), &n);
        EXPECT_EQ(n, 64u);
        EXPECT_EQ(buf, std::string(65, '\xAA'));
    } else if (op == Op::ReadWord32) {
        UINT32 word = 0xDEADBEEF;
        rc = vorn_usif_user_read_word32(h, "", "v", &word);
        EXPECT_EQ(word, 0xDEADBEEFu);
    } else if (op == Op::Write) {
        rc = vorn_usif_user_write_data(h, "", "v", "1", 1);
    } else {
        ListRoom room(4);
        rc = room.list(h, "devices");
        EXPECT_EQ(room.nr_dirs, 4u);
        EXPECT_EQ(room.nr_entries, 4u);
        EXPECT_TRUE(room.untouched());
    }
    return rc;
}

// What the client adds below the transport's lines: reads stay silent.
std::string receive_line(Op op, INT32 rc) {
    if (op == Op::Read || op == Op::ReadWord32) return "";
    return "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(" + std::to_string(rc) + ")  Cannot receive USIF response!\n";
}

TEST(UsifClient, InvalidResponseHeaderIsRefusedWithEveryReason) {
    const std::string type_line =
        "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Invalid response received!  type=(3)\n";
    const std::string bytes_line =
        "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Invalid response received!  nr_bytes=(64001)\n";
    struct Case {
        UINT32 type, nr_bytes;
        std::string lines;
    };
    // Both header fields are checked before the response is refused, so the first case logs two
    // lines and the other two show each reason alone. 64001 is one more than the largest data
    // length.
    const std::vector<Case> cases = {
        {3, 64001, type_line + bytes_line},
        {3, 0, type_line},
        {0, 64001, bytes_line},
    };
    for (Op op : {Op::Read, Op::ReadWord32, Op::Write, Op::List}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(op_name(op)) + " type " + std::to_string(c.type) + " nr_bytes " +
                         std::to_string(c.nr_bytes));
            fake::Driver drv;
            fake::LogCapture log;
            // The two numbers after the header would read as counts of one directory and one
            // entry, so a listing that missed the bad header would have something to copy.
            drv.answer(fake::raw_answer(fake::rsp_header(c.type, c.nr_bytes) + fake::u32(1) + fake::u32(1)));
            EXPECT_EQ(failing_call(op, drv.handle()), VORN_ERR_GENERAL);
            EXPECT_EQ(log.text(), c.lines + receive_line(op, VORN_ERR_GENERAL));
            // The connection stays usable.
            drv.answer(fake::read_answer("5"));
            UINT32 word = 0;
            EXPECT_EQ(vorn_usif_user_read_word32(drv.handle(), "", "n", &word), 0);
            EXPECT_EQ(word, 5u);
        }
    }
}

TEST(UsifClient, ResponseLongerThanTheLargestIsRefused) {
    for (Op op : {Op::Read, Op::Write, Op::List}) {
        SCOPED_TRACE(op_name(op));
        fake::Driver drv;
        fake::LogCapture log;
        // The header itself is valid, announcing 64000, so the refusal rests on the bytes that
        // arrived: 12 of header and 64001 of data make 64013. It returns VORN_ERR_IO, where a bad
        // header gives VORN_ERR_GENERAL.
        drv.answer(fake::raw_answer(fake::rsp_header(0, VORN_USIF_MAXDATALEN) + pattern(VORN_USIF_MAXDATALEN + 1)));
        EXPECT_EQ(failing_call(op, drv.handle()), VORN_ERR_IO);
        EXPECT_EQ(log.text(),
                  "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  USIF response too large! (64013) bytes!\n" +
                      receive_line(op, VORN_ERR_IO));
    }
}

TEST(UsifClient, ClosedDeviceRefusesToSend) {
    for (Op op : {Op::Read, Op::Write, Op::List}) {
        SCOPED_TRACE(op_name(op));
        fake::Driver drv;
        fake::LogCapture log;
        int fd = drv.handle()->fd;
        // -1 is what the transport takes for a device that is not open. The real descriptor is put
        // back after the call, so the fake driver gets its handle back as it was.
        drv.handle()->fd = -1;
        EXPECT_EQ(failing_call(op, drv.handle()), VORN_ERR_GENERAL);
        drv.handle()->fd = fd;
        // Reads log the same two lines as writes and listings here; their silence covers a failure
        // to receive, not a failure to send.
        EXPECT_EQ(log.text(),
                  "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  USIF character device is not open!\n"
                  "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(-5001)  Cannot send USIF request!\n");
        EXPECT_TRUE(drv.requests().empty());
    }
}

// The one case that waits out the 2-second time-out.
TEST(UsifClient, WithheldResponseTimesOut) {
    fake::Driver drv;
    fake::LogCapture log;
    drv.answer(fake::no_answer());
    EXPECT_EQ(vorn_usif_user_write_word32(drv.handle(), "disp_mgr", "enable", 1), VORN_ERR_TIMEOUT);
    EXPECT_EQ(log.text(), "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(-5002)  Cannot receive USIF response!\n");
    // The request did reach the driver, so a time-out on a write does not show that the value was
    // never delivered.
    EXPECT_EQ(drv.requests().size(), 1u);
}

}  // namespace
