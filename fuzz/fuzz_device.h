// An in-process stand-in for the driver's character device, for the fuzz
// targets. The client's connection is one end of a SOCK_SEQPACKET socket
// pair, so each request and each response stays one message, exactly as on
// the device file; the other end is served either from messages queued in
// advance or by a responder thread that answers from a small driver tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vorn_usif_userspace.h"

namespace fuzzdev {

// A connection of the real client over one end of a socket pair; dev_fd is
// the device's end. Closing releases both.
struct Pair {
    hVORN_USIF_DESCR hndl = nullptr;
    int dev_fd = -1;
};
Pair open_pair();
void close_pair(Pair& p);

// Queues one raw message that the client's next receive reads as it is.
// An empty message makes the receive see an end of file (a failed read).
void queue_message(const Pair& p, const void* data, std::size_t len);

// Reads and drops every request the client has written so far.
void drain_requests(const Pair& p);

// A driver tree given by its entries: "dir/sub/entry" and its value, in the
// order of the document. Directories are those that some entry path runs
// through, listed in order of first appearance; a path ending in "/" names
// an empty directory. Keys that start with "?" are settings of the harness,
// not entries (see option()).
struct Tree {
    std::vector<std::pair<std::string, std::string>> entries;

    // Value of the harness setting "?name", or fallback.
    std::string option(std::string_view name, std::string_view fallback = {}) const;
    std::string* find(std::string_view path);
    void set(std::string_view path, std::string_view value);
};

// Reads a tree document: records separated by 0x1e, each a path, 0x1f and
// the value (any bytes but 0x1e). A record without 0x1f is skipped.
Tree parse_tree(const std::uint8_t* data, std::size_t size);
// The document form of a tree, for writing seeds.
std::string format_tree(const Tree& tree);

// Serves the device end of a pair from a tree on a thread of its own:
// - READ of an entry: its value (cut to 64000 bytes); of anything else, an
//   empty message, which the client reads as a failed read;
// - WRITE: stored as the entry's new value; writing "host_read_idx" or
//   "host_write_idx" also serves the mailbox at once (the card's number
//   follows the host's); an entry listed in the setting "?fail_writes"
//   (names separated by ",") gets an empty message instead;
// - LIST: the sub-directories and entries found under the path, announced
//   in full and sent as far as they fit in 64000 bytes; an empty message for
//   a path that no entry runs through.
// Values of "nr_sessions" entries above 64 are answered as 64: a driver
// that announces four billion sessions makes the tool walk them one
// exchange at a time, which is slow but not a fault worth a fuzzer's time.
class Responder {
public:
    explicit Responder(const Pair& p);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // The tree the next requests are answered from. Set only while the
    // client is not in an exchange.
    void serve(Tree* tree) { tree_ = tree; }
    unsigned long exchanges() const { return exchanges_; }

private:
    void loop();
    void answer(const std::uint8_t* msg, std::size_t len);

    int dev_fd_;
    Tree* tree_ = nullptr;
    unsigned long exchanges_ = 0;
    std::vector<std::uint8_t> rsp_;
    std::thread thread_;
};

// The connection of a fuzz target that runs commands: made at the first
// call, with standard output silenced and the log started, and served by a
// responder for the rest of the process.
struct Served {
    Pair pair;
    Responder* responder;
};
Served& served_device();

// Sends the process's standard output to /dev/null: the commands print
// their reports and log lines there. With KELVO_FUZZ_SHOW set in the
// environment it stays, for looking at one input's run.
void silence_stdout();

}  // namespace fuzzdev
