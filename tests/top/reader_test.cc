/*
 * Drives ktop::Reader with a fake driver and ktop::LogSink with the real log macros. The reader
 * calls the fake's read() on its own thread, and the test polls for readings by sequence number,
 * passing the last one seen to get a newer one. The fake's mutex and condition variable let a test
 * hold a read midway and know that it is there. The log test follows lines through the sink to
 * both its last-line view and a copy in memory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "log_sink.h"
#include "reader.h"
#include "vorn_log.h"

namespace {

// A driver whose reads can be held until the test lets them go, and that
// is absent for its first `absent` readings.
class FakeSource : public ktop::SnapshotSource {
public:
    // Set this and hold before the reader starts, as they are written without the lock; later,
    // hold is cleared through release().
    int absent = 0;
    bool hold = false;

    bool read(const kelvo::SnapshotLimits& limits, kelvo::Snapshot& out) override {
        std::unique_lock<std::mutex> lock(mu_);
        // Failed attempts count in opens but not in reads, so with absent = 2 the third attempt is
        // "read 1".
        ++opens;
        if (opens <= absent) return false;
        deadline_ns = limits.deadline_ns;
        ++reads;
        in_read = true;
        cv_.notify_all();
        // Waiting gives up the mutex, which lets wait_in_read() and release() get in while the
        // read is held.
        cv_.wait(lock, [this] { return !hold; });
        in_read = false;
        out.driver.read = true;
        out.driver.build_info = "read " + std::to_string(reads);
        return true;
    }

    void release() {
        std::lock_guard<std::mutex> lock(mu_);
        hold = false;
        cv_.notify_all();
    }
    // Needs hold set beforehand. Without it read() sets and clears in_read under one unbroken
    // lock, so this would never see it true.
    void wait_in_read() {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return in_read; });
    }

    int opens = 0;
    int reads = 0;
    bool in_read = false;
    std::int64_t deadline_ns = 0;

private:
    std::mutex mu_;
    std::condition_variable cv_;
};

// Waits (generously bounded) for a reading newer than `seq`.
bool wait_reading(ktop::Reader& r, std::uint64_t seq, ktop::Reading& out) {
    // 3000 tries of 10 ms make a limit of about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
        if (r.take_newer(seq, out)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Reader, ReadsEachIntervalWithADeadline) {
    FakeSource src;
    int wakes = 0;
    ktop::Reader reader(src, 100'000'000, [&] { ++wakes; });
    reader.start();
    ktop::Reading r;
    ASSERT_TRUE(wait_reading(reader, 0, r));
    EXPECT_TRUE(r.driver);
    // The sequence number is passed by value, so r can be both the last reading seen and the place
    // for the next.
    ASSERT_TRUE(wait_reading(reader, r.seq, r));
    EXPECT_GE(r.seq, 2u);
    EXPECT_EQ(r.snapshot.driver.build_info, "read " + std::to_string(r.seq));
    EXPECT_TRUE(reader.stop(60'000'000'000));
    EXPECT_GE(wakes, 2);
    // No new exchange after a second from the start (twice the interval is less).
    EXPECT_EQ(src.deadline_ns - r.started_ns, 1'000'000'000);
}

TEST(Reader, NoDriverIsReportedAndTriedAgain) {
    FakeSource src;
    src.absent = 2;
    ktop::Reader reader(src, 100'000'000, nullptr);
    reader.start();
    ktop::Reading r;
    ASSERT_TRUE(wait_reading(reader, 0, r));
    EXPECT_FALSE(r.driver);
    // Ends at the first reading with a driver, or when no newer reading comes in time.
    while (wait_reading(reader, r.seq, r) && !r.driver) {}
    EXPECT_TRUE(r.driver);
    EXPECT_EQ(r.seq, 3u);  // two readings without a driver, then one with
    EXPECT_TRUE(reader.stop(60'000'000'000));
}

TEST(Reader, StopDoesNotWaitForAReadThatHangs) {
    FakeSource src;
    src.hold = true;
    auto reader = std::make_unique<ktop::Reader>(src, 100'000'000, nullptr);
    reader->start();
    src.wait_in_read();
    EXPECT_NE(reader->busy_since(), 0);
    ktop::Reading r;
    // A reading is handed out only after its read has returned.
    EXPECT_FALSE(reader->take_newer(0, r));
    // The read is still waiting: stop gives up and leaves the thread.
    EXPECT_FALSE(reader->stop(50'000'000));
    // The read is still held here, so a destructor that joined the thread would hang the test.
    reader.reset();
    src.release();  // the left thread ends by itself
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(LogSink, KeepsTheLastLineAndCopiesEveryLine) {
    char* copied = nullptr;
    std::size_t copied_len = 0;
    FILE* copy = open_memstream(&copied, &copied_len);
    ASSERT_NE(copy, nullptr);
    int wakes = 0;
    {
        // The inner block ends the sink before the copy it writes to is closed.
        ktop::LogSink sink(copy, [&] { ++wakes; });
        ASSERT_NE(sink.stream(), nullptr);
        vorn_log_set_output_file(sink.stream());
        vorn_log_set_default_log_level(VORN_LOG_LVL_DEBUG);
        VORN_LOG_ERROR(0, "first %d\n", 1);
        VORN_LOG_ERROR(0, "second\n");
        std::fputs("part", sink.stream());
        // "part" has no line end yet, so it neither counts as a line nor replaces the last one.
        EXPECT_EQ(sink.lines(), 2u);
        EXPECT_NE(sink.last_line().find("<ERROR> reader_test.cc:"), std::string::npos) << sink.last_line();
        EXPECT_EQ(sink.last_line().substr(sink.last_line().size() - 7), " second");
        std::fputs(" done\n", sink.stream());
        EXPECT_EQ(sink.last_line(), "part done");
        // The log library has to drop the stream before the sink goes out of scope.
        vorn_log_set_output_file(nullptr);
    }
    // The buffer and length of open_memstream are valid only after a flush or close, so this comes
    // before they are read; the buffer is then ours to free.
    std::fclose(copy);
    const std::string text(copied, copied_len);
    std::free(copied);
    // One wake for each finished line: two log lines and "part done", whose two writes count once.
    EXPECT_EQ(wakes, 3);
    EXPECT_NE(text.find("first 1\n"), std::string::npos);
    EXPECT_LT(text.find("first 1\n"), text.find("second\n"));
    EXPECT_EQ(text.substr(text.size() - 10), "part done\n");
}

}  // namespace
