/*
 * Replaces a file in one step: write_textfile fills a temporary beside the target, flushes it and
 * renames it over the path. A failure before the rename takes effect leaves the old file as it
 * was, and the temporary is unlinked. remove_stale_temporaries finds leftovers by the same
 * temp_prefix that names new ones, so the two must stay in agreement.
 */
#include "textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kelvo {

namespace {

struct PathParts {
    std::string dir;  // "." when path has no directory
    std::string base;
};

// "/a.prom" gives "/" and "a.prom"; "out/a.prom" gives "out" and "a.prom".
PathParts split(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string temp_prefix(const PathParts& p) { return "." + p.base + ".tmp-"; }

std::string join(const PathParts& p, const std::string& name) { return p.dir == "/" ? "/" + name : p.dir + "/" + name; }

std::string failure(const std::string& what, int err) { return what + ": " + std::strerror(err); }

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

}  // namespace

// A failed lstat is no refusal: a missing directory, for one, is reported later, when the
// temporary cannot be created.
std::string textfile_refusal(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
    return path + ": " + kind_of(st.st_mode) + ", not a regular file; nothing is written";
}

bool write_textfile(const std::string& path, std::string_view text, std::string& error) {
    error = textfile_refusal(path);
    if (!error.empty()) return false;
    PathParts parts = split(path);
    std::string tmp = join(parts, temp_prefix(parts) + "XXXXXX");
    // mkostemp writes the chosen name over the six X's, so it needs a writable buffer ended by a
    // zero byte.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failure(path + ": cannot create a temporary file in " + parts.dir, errno);
        return false;
    }
    // errno is saved first, because close and unlink may overwrite it.
    auto fail = [&](const char* what) {
        int err = errno;
        close(fd);
        unlink(name.data());
        error = failure(path + ": " + what, err);
        return false;
    };
    // The collector usually runs as another user.
    if (fchmod(fd, 0644) != 0) return fail("cannot set the mode of the temporary file");
    // write may take fewer bytes than asked, so each turn goes on from what is done.
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot write the temporary file");
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that a crash cannot leave the final name on a file whose data
    // never reached the disk.
    if (fsync(fd) != 0) return fail("cannot flush the temporary file");
    // Not handled through fail, which would close the descriptor a second time.
    if (close(fd) != 0) {
        fd = -1;
        int err = errno;
        unlink(name.data());
        error = failure(path + ": cannot close the temporary file", err);
        return false;
    }
    if (rename(name.data(), path.c_str()) != 0) {
        int err = errno;
        unlink(name.data());
        error = failure(path + ": cannot rename the temporary file over it", err);
        return false;
    }
    return true;
}

// A temporary still being written matches too, so this must not run while another writer is at
// work on the same path.
void remove_stale_temporaries(const std::string& path) {
    PathParts parts = split(path);
    std::string prefix = temp_prefix(parts);
    DIR* dir = opendir(parts.dir.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        // The 6 is the length of the suffix mkostemp fills in.
        if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix) stale.emplace_back(name);
    }
    closedir(dir);
    for (const std::string& name : stale) unlink(join(parts, name).c_str());
}

}  // namespace kelvo
