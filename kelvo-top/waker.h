// A self-pipe that wakes the interface's poll from another thread or from a
// signal handler.
#pragma once

namespace ktop {

class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    bool ok() const { return fds_[0] >= 0; }
    int fd() const { return fds_[0]; }  // readable once woken
    void wake() const;                  // async-signal-safe
    void drain() const;

private:
    int fds_[2] = {-1, -1};
};

}  // namespace ktop
