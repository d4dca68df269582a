// Firmware image upload (F) and flash reset (R) against the simulated
// card, which records the size and checksum of every image it accepts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using json = nlohmann::json;

namespace {

// The simulated cards sit on bus 0 and bus 3. The tests mostly pass -d 3, which selects the second
// one, and its number appears padded to three digits in the entry paths (vorn2_003).
const char* const kScenario = R"({"cards": [{"bus": 0}, {"bus": 3}]})";
const std::string kDmi = "/kelvo/vorn2_003/dmi/";

// 64-bit FNV-1a, the checksum the simulated card notes.
std::uint64_t fnv1a64(const std::string& bytes) {
    // The hash starts at the FNV offset basis, so an empty string hashes to this constant. Each
    // byte is XORed in before the multiplication; the reverse order would be plain FNV-1 and give
    // other sums.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Reading the bytes as unsigned char matters: a negative char would be sign-extended and flip
    // the upper 56 bits of h as well.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string accepted_note(const std::string& image, std::size_t chunks) {
    // Sixteen hex digits and the terminating zero. The format pads with zeros, so a sum with
    // leading zero digits still has the full width the note uses.
    char sum[17];
    std::snprintf(sum, sizeof sum, "%016" PRIx64, fnv1a64(image));
    return "NOTE flash vorn2_003 image accepted size " + std::to_string(image.size()) + " chunks " +
           std::to_string(chunks) + " fnv1a64 " + sum;
}

// Every byte value, zero bytes included, in an order that differs per chunk.
std::string image_bytes(std::size_t n) {
    std::string s(n, '\0');
    // As 7 is odd, each run of 256 bytes holds every value once, and i / 256 shifts the next run
    // by one. With chunks of 2048 bytes, the first starts with 0, the second with 8 (2048 * 7 + 8,
    // low byte) and the third with 16, so swapped or repeated chunks change the checksum.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kelvo-flash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // The removal is recursive because tests also create subdirectories, such as image.d, below
    // dir_.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write_image(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before the path is handed to the tool. Binary mode keeps them unchanged, and an earlier
        // file of the same name is replaced, which the size loop relies on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::vector<std::string> dmi_requests(const e2e::RunResult& r) {
        std::vector<std::string> v;
        // Only requests inside a card's directory are kept. The listing of /kelvo/devices that -d
        // causes does not match and drops out, so "touches no card" can be tested with a device
        // number given.
        for (const auto& l : e2e::requests(r))
            if (l.find("/kelvo/vorn2_") != std::string::npos) v.push_back(l);
        return v;
    }

    std::vector<std::string> notes(const e2e::RunResult& r) {
        std::vector<std::string> v;
        // Violations are returned along with the notes, so a test that lists the exact notes also
        // fails when the simulator records a violation.
        for (const auto& l : r.trace)
            if (l.rfind("NOTE ", 0) == 0 || l.rfind("VIOLATION ", 0) == 0) v.push_back(l);
        return v;
    }

    // Request lines without the chunk data, which is checked by checksum.
    std::vector<std::string> shapes(const e2e::RunResult& r) {
        std::vector<std::string> v;
        for (auto l : dmi_requests(r)) {
            // The cut is at the first blank followed by a quote, which stands between the length
            // and the data: flash_chunk 904 "..." becomes flash_chunk 904. Lines for flash_ctrl
            // keep their value, since the tests compare it.
            if (l.rfind("WRITE " + kDmi + "flash_chunk ", 0) == 0) l = l.substr(0, l.find(" \""));
            v.push_back(l);
        }
        return v;
    }

    // Scratch directory of one test, set by SetUp and deleted with its content by TearDown.
    std::string dir_;
};

TEST_F(Flash, ImageArrivesByteForByteInChunksOf2048) {
    // Each size is paired with the chunk lengths it must split into: 5000 is 2048 + 2048 + 904,
    // while 4096 is exactly two chunks.
    const std::pair<std::size_t, std::vector<std::string>> cases[] = {
        {5000, {"2048", "2048", "904"}},
        {4096, {"2048", "2048"}},  // no empty chunk after the last full one
        {1, {"1"}},
    };
    for (const auto& [size, chunk_sizes] : cases) {
        SCOPED_TRACE(size);
        const std::string image = image_bytes(size);
        const std::string path = write_image("fw.bin", image);
        auto r = e2e::run_with(kScenario, {"-d", "3", "-F", path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::normalize_log(r.out), "(TS) <INFO> flash.cc:LINE  Writing flash file (" + path + "), (" +
                                                 std::to_string(size) + ") bytes.\n");
        // The upload opens with the image size as decimal text, and the trace shows the length of
        // that text before it. For 5000 bytes the line ends in flash_ctrl 4 "5000".
        std::vector<std::string> expected = {"WRITE " + kDmi + "flash_ctrl " +
                                             std::to_string(std::to_string(size).size()) + " \"" +
                                             std::to_string(size) + "\""};
        for (const auto& n : chunk_sizes) expected.push_back("WRITE " + kDmi + "flash_chunk " + n);
        // Writing "0" to the same entry closes the upload. The card's acceptance note is expected
        // only for uploads that get this far.
        expected.push_back("WRITE " + kDmi + "flash_ctrl 1 \"0\"");
        EXPECT_THAT(shapes(r), ElementsAreArray(expected));
        // The lengths alone would not show damaged data; the checksum in the second note covers
        // the content and the order of the chunks.
        EXPECT_THAT(notes(r), ElementsAre("NOTE flash vorn2_003 upload opened size " + std::to_string(size),
                                          accepted_note(image, chunk_sizes.size())));
    }
}

TEST_F(Flash, RefusedChunkEndsTheUploadUncompleted) {
    const std::string path = write_image("fw.bin", image_bytes(5000));
    auto r =
        e2e::run_with(R"({"cards": [{"bus": 0}, {"bus": 3, "flash": {"fail_chunk": 2}}]})", {"-d", "3", "-F", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(e2e::normalize_log(r.out),
                HasSubstr("(TS) <ERROR> flash.cc:LINE rv=(-5004)  Cannot write flash chunk of (2048) bytes!\n"));
    // The second chunk is refused, so the third one (904 bytes) is not sent, and neither is the
    // closing "0".
    EXPECT_THAT(shapes(r), ElementsAre("WRITE " + kDmi + "flash_ctrl 4 \"5000\"", "WRITE " + kDmi + "flash_chunk 2048",
                                       "WRITE " + kDmi + "flash_chunk 2048"));
}

TEST_F(Flash, RefusedAnnouncementOrCompletion) {
    const std::string path = write_image("fw.bin", image_bytes(3000));
    struct Case {
        std::uint32_t nth;
        const char* line;
        std::size_t requests;
    };
    // The image of 3000 bytes takes two chunks (2048 and 952). Refusing the first flash_ctrl write
    // leaves one request; refusing the second leaves four: size, two chunks and the closing "0".
    const Case cases[] = {
        {1, "(TS) <ERROR> flash.cc:LINE  Cannot write 'flash_ctrl' entry!\n", 1},
        {2, "(TS) <ERROR> flash.cc:LINE  Cannot zero 'flash_ctrl' entry to complete flash upload!\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        json scenario = json::parse(kScenario);
        // The value is a list holding one fault object, hence the extra level of braces. nth picks
        // which write to flash_ctrl fails, as the entry is written both at the start and at the
        // end.
        scenario["faults"] = {{{"path", kDmi + "flash_ctrl"}, {"nth", c.nth}, {"fail", "write"}}};
        auto r = e2e::run_with(scenario.dump(), {"-d", "3", "-F", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(e2e::normalize_log(r.out), HasSubstr(c.line));
        EXPECT_EQ(dmi_requests(r).size(), c.requests);
    }
}

TEST_F(Flash, ImageFileProblemsTouchNoCard) {
    const std::string empty = write_image("empty.bin", "");
    const std::string missing = dir_ + "/missing.bin";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    };
    // The last three cases expect the device message alone. Two of them pass the empty image,
    // which shows that the device is checked before the file, and device 0 is refused although the
    // scenario has a card on bus 0.
    const Case cases[] = {
        {"empty",
         {"-d", "3", "-F", empty},
         "(TS) <ERROR> flash.cc:LINE  Firmare image file (" + empty + ") has an invalid size! (0)\n"},
        {"missing",
         {"-d", "3", "-F", missing},
         "(TS) <ERROR> flash.cc:LINE  Firmware image file (" + missing + ") does not exist!\n"},
        {"no device",
         {"-F", empty},
         "(TS) <ERROR> flash.cc:LINE  Invalid device specified!  Cannot write flash image!\n"},
        {"device 0",
         {"-d", "0", "-F", empty},
         "(TS) <ERROR> flash.cc:LINE  Invalid device specified!  Cannot write flash image!\n"},
        {"reset, no device",
         {"-R"},
         "(TS) <ERROR> flash.cc:LINE  Invalid device specified!  Cannot write flash image!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = e2e::run_with(kScenario, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::normalize_log(r.out), c.line);
        EXPECT_THAT(dmi_requests(r), IsEmpty());
    }
}

// A file that cannot be opened although its status is available: a
// write-only file (refused to root as well).
TEST_F(Flash, UnopenableImage) {
    const char* path = "/sys/bus/cpu/uevent";
    struct stat st;
    // The test tries the open itself, since whether it is refused depends on the machine. The
    // descriptor is closed at once and fd then serves only as the result of that attempt.
    int fd = ::open(path, O_RDONLY);
    if (fd >= 0) ::close(fd);
    // A size above zero is required as well, because a file of size 0 would be turned down for its
    // size and not for the failed open.
    if (::stat(path, &st) != 0 || st.st_size <= 0 || fd >= 0) GTEST_SKIP() << "no write-only file with a size here";
    auto r = e2e::run_with(kScenario, {"-d", "3", "-F", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::normalize_log(r.out),
              std::string("(TS) <ERROR> flash.cc:LINE  Cannot open firmware image file (") + path + ")\n");
    EXPECT_THAT(dmi_requests(r), IsEmpty());
}

// A read error after the announcement (a directory opens but does not
// read): the upload is not completed, so the card is never told that a
// short image is whole.
TEST_F(Flash, ReadErrorLeavesTheUploadUncompleted) {
    const std::string path = dir_ + "/image.d";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // Some file systems report size 0 for an empty directory, so an entry is added to give it a
    // size that can be announced.
    write_image("image.d/content", "x");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (st.st_size <= 0) GTEST_SKIP() << "directories have no size on this file system";
    auto r = e2e::run_with(kScenario, {"-d", "3", "-F", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(e2e::normalize_log(r.out),
                HasSubstr("(TS) <ERROR> flash.cc:LINE rv=(-5004)  Cannot read firmware image file (" + path +
                          "): Is a directory! Flash upload not completed!\n"));
    // Only the announcement reaches the card: no chunk, as nothing was read, and no closing "0".
    // For a directory of 4096 bytes it is flash_ctrl 4 "4096".
    EXPECT_THAT(shapes(r),
                ElementsAre("WRITE " + kDmi + "flash_ctrl " + std::to_string(std::to_string(st.st_size).size()) +
                            " \"" + std::to_string(st.st_size) + "\""));
}

TEST_F(Flash, ResetIsRecorded) {
    auto r = e2e::run_with(kScenario, {"-d", "3", "-R"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::normalize_log(r.out), "(TS) <INFO> flash.cc:LINE  Resetting flash image.\n");
    EXPECT_THAT(dmi_requests(r), ElementsAre("WRITE " + kDmi + "flash_reset 1 \"1\""));
    EXPECT_THAT(notes(r), ElementsAre("NOTE flash vorn2_003 reset 1"));

    json scenario = json::parse(kScenario);
    // This fault has no nth, as a reset writes flash_reset just once.
    scenario["faults"] = {{{"path", kDmi + "flash_reset"}, {"fail", "write"}}};
    r = e2e::run_with(scenario.dump(), {"-d", "3", "-R"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(e2e::normalize_log(r.out),
                HasSubstr("(TS) <ERROR> flash.cc:LINE  Cannot write 'flash_reset' entry!\n"));
}

TEST_F(Flash, UploadTakesPrecedenceOverResetAndLogLevel) {
    const std::string image = image_bytes(10);
    const std::string path = write_image("fw.bin", image);
    auto r = e2e::run_with(kScenario, {"-d", "3", "-R", "-L", "2", "-F", path});
    EXPECT_EQ(r.status, 0);
    // No flash_reset request may appear, although -R comes first on the command line. The order of
    // the options does not decide which command runs.
    EXPECT_THAT(shapes(r), ElementsAre("WRITE " + kDmi + "flash_ctrl 2 \"10\"", "WRITE " + kDmi + "flash_chunk 10",
                                       "WRITE " + kDmi + "flash_ctrl 1 \"0\""));
    EXPECT_THAT(notes(r), testing::Contains(accepted_note(image, 1)));
}

// An image of 2^31 bytes or more (sparse files here) cannot be announced in
// the size's 32 bits: refused before the card is touched.
TEST_F(Flash, ImageTooLargeToAnnounce) {
    // The first size is one more than the largest signed 32-bit number. The second is 2^32 + 10,
    // which cut to 32 bits would pass for an image of 10 bytes. The operands are 64 bits wide so
    // that the shifts do not overflow an int.
    for (const std::uint64_t size : {std::uint64_t{1} << 31, (std::uint64_t{4} << 30) + 10}) {
        SCOPED_TRACE(size);
        const std::string path = dir_ + "/sparse.bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extending the file this way writes no data, so gigabytes of size take almost no disk
        // space. The result is stored so that the descriptor is closed before the test can skip.
        const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        ::close(fd);
        if (!sized) GTEST_SKIP() << "no file of that size here";
        auto r = e2e::run_with(kScenario, {"-d", "3", "-F", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::normalize_log(r.out), "(TS) <ERROR> flash.cc:LINE  Firmware image file (" + path +
                                                 ") is too large! (" + std::to_string(size) + " bytes)\n");
        EXPECT_THAT(dmi_requests(r), IsEmpty());
    }
}

std::string changed_size_line(const std::string& path, std::uint64_t announced, std::uint64_t read) {
    return "(TS) <ERROR> flash.cc:LINE  Firmware image file (" + path + ") changed size during the upload! (" +
           std::to_string(announced) + " announced, " + std::to_string(read) + " read)\n";
}

// A file whose content is shorter than its status says (a /sys attribute
// reports 4096 bytes): what it holds is sent, the upload is not completed.
TEST_F(Flash, ImageShorterThanAnnouncedIsNotCompleted) {
    const char* path = "/sys/devices/system/cpu/online";
    struct stat st;
    const std::string content = e2e::slurp(path);
    // The case needs some content, but less than the reported size. With "0-7" and a line end, for
    // example, 4 bytes are read against 4096 announced.
    if (::stat(path, &st) != 0 || st.st_size <= static_cast<off_t>(content.size()) || content.empty())
        GTEST_SKIP() << "no attribute file shorter than its size here";
    auto r = e2e::run_with(kScenario, {"-d", "3", "-F", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(e2e::normalize_log(r.out),
                HasSubstr(changed_size_line(path, static_cast<std::uint64_t>(st.st_size), content.size())));
    const std::string size = std::to_string(st.st_size);
    // One chunk with the real content and no closing "0". A single chunk is right as long as the
    // content fits into 2048 bytes.
    EXPECT_THAT(shapes(r),
                ElementsAre("WRITE " + kDmi + "flash_ctrl " + std::to_string(size.size()) + " \"" + size + "\"",
                            "WRITE " + kDmi + "flash_chunk " + std::to_string(content.size())));
}

// A file that grows during the upload: the simulator's own trace, which gets
// a line for every request, the announcement's among them. One byte past the
// announced size is read; nothing of it is sent and the upload is not
// completed.
TEST_F(Flash, ImageThatGrowsIsReadOneBytePastItsSizeAndNotCompleted) {
    const std::string scenario = write_image("scenario.json", kScenario);
    const std::string trace = dir_ + "/trace.txt";
    // The command line is built by hand because the image given to -F has to be the very file the
    // simulator writes its trace to.
    e2e::RunResult r = e2e::run_command({e2e::sim_bin(), "run", "--scenario", scenario, "--trace", trace, "--",
                                         e2e::ctrl_bin(), "-d", "3", "-F", trace},
                                        "", 60);
    const std::string text = e2e::slurp(trace);
    const std::string announcement = "WRITE " + kDmi + "flash_ctrl ";
    // The offset of the announcement in the trace equals the size announced: what stood before
    // that line is what the file held when its size was taken. The announcement's own line then
    // makes the file longer.
    const std::size_t announced = text.find(announcement);
    ASSERT_NE(announced, std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(e2e::normalize_log(r.out), HasSubstr(changed_size_line(trace, announced, announced + 1)));
    EXPECT_EQ(text.find("flash_chunk"), std::string::npos);
    EXPECT_EQ(text.find(announcement + "1 \"0\""), std::string::npos);
}

}  // namespace
