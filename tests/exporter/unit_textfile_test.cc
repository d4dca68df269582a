// The textfile writer: the file replaced whole, temporaries the collector
// ignores, stale ones removed, failures reported.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "textfile.h"

namespace kelvo {
namespace {

// Gives each test a new directory of its own under /tmp, lets it write there through the textfile
// functions and then inspects the directory as well as the file. names() lists hidden entries too,
// since the temporaries start with a dot, and returns them in the order readdir gives. TearDown
// unlinks what names() finds and then removes the directory, so a test that makes subdirectories
// has to remove them itself.
class TextfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvo-textfile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (const auto& n : names()) unlink((dir + "/" + n).c_str());
        rmdir(dir.c_str());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.emplace_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    static std::string contents(const std::string& path) {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir;
};

TEST_F(TextfileTest, ReplacesTheFileAndLeavesNothingElse) {
    std::string path = dir + "/kelvo.prom", error;
    ASSERT_TRUE(write_textfile(path, "kelvo_up 0\n", error)) << error;
    ASSERT_TRUE(write_textfile(path, "kelvo_up 1\n", error)) << error;
    EXPECT_EQ(contents(path), "kelvo_up 1\n");
    EXPECT_EQ(names(), std::vector<std::string>{"kelvo.prom"});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits: the result has to be readable
    // by other accounts.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TextfileTest, StaleTemporariesOfThisPathOnlyAreRemoved) {
    std::string path = dir + "/kelvo.prom";
    // Only the first name belongs to this path and has six characters after "tmp-". The others
    // differ in one respect each: another file's temporary, an ordinary file, and a suffix of one
    // character.
    for (const char* n : {".kelvo.prom.tmp-a1B2c3", ".other.prom.tmp-a1B2c3", "node.prom", ".kelvo.prom.tmp-x"})
        close(open((dir + "/" + n).c_str(), O_CREAT | O_WRONLY, 0644));
    remove_stale_temporaries(path);
    auto left = names();
    // readdir promises no order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".kelvo.prom.tmp-x", ".other.prom.tmp-a1B2c3", "node.prom"}));
}

TEST_F(TextfileTest, AMissingDirectoryIsReported) {
    std::string error;
    EXPECT_FALSE(write_textfile(dir + "/no/kelvo.prom", "x", error));
    EXPECT_EQ(error,
              dir + "/no/kelvo.prom: cannot create a temporary file in " + dir + "/no: No such file or directory");
}

TEST_F(TextfileTest, ADirectoryIsRefusedAndNoTemporaryIsLeft) {
    std::string path = dir + "/kelvo.prom", error;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // The entry inside makes the directory non-empty, and names() does not descend into it, so a
    // temporary left beside it would show as a second name.
    ASSERT_EQ(mkdir((path + "/x").c_str(), 0755), 0);
    EXPECT_FALSE(write_textfile(path, "x", error));
    EXPECT_EQ(error, path + ": a directory, not a regular file; nothing is written");
    EXPECT_EQ(names(), std::vector<std::string>{"kelvo.prom"});
    // The inner directory goes first, because rmdir removes only empty ones.
    rmdir((path + "/x").c_str());
    rmdir(path.c_str());
}

}  // namespace
}  // namespace kelvo
