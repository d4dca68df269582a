// Text put together in a fixed field as snprintf writes it: cut at the
// field's size less one, always terminated, nothing written past the
// terminator (a request's path field keeps what lies beyond it). The node
// and request paths are built so once or more per exchange; through printf's
// format parsing they were the largest part of the client's own work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class BoundedText {
public:
    // out: a field of cap bytes, cap at least 1.
    BoundedText(char* out, std::size_t cap) : out_(out), cap_(cap) { out_[0] = '\0'; }
    BoundedText(const BoundedText&) = delete;
    BoundedText& operator=(const BoundedText&) = delete;

    // s, as %s writes it (a literal's length is known when this is compiled).
    BoundedText& put(std::string_view s) { return put_chars(s.data(), s.size()); }
    // At most max characters of s, as %.<max>s writes it.
    BoundedText& put_at_most(const char* s, std::size_t max) { return put_chars(s, strnlen(s, max)); }
    // v in decimal, at least width digits with leading zeros (%0<width>u).
    BoundedText& put_unsigned(std::uint32_t v, int width = 0) {
        char digits[10];
        std::size_t n = 0;
        do {
            digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        for (int pad = width - static_cast<int>(n); pad > 0; --pad) put_chars("0", 1);
        return put_chars(digits + sizeof digits - n, n);
    }
    // v in decimal as %0<width>d writes it: the sign, then the digits with
    // leading zeros to make width characters in all.
    BoundedText& put_signed(std::int32_t v, int width = 0) {
        if (v >= 0) return put_unsigned(static_cast<std::uint32_t>(v), width);
        put_chars("-", 1);
        return put_unsigned(0u - static_cast<std::uint32_t>(v), width - 1);
    }
    std::size_t size() const { return len_; }

private:
    BoundedText& put_chars(const char* s, std::size_t n) {
        const std::size_t room = cap_ - 1 - len_;
        if (n > room) n = room;
        std::memcpy(out_ + len_, s, n);
        len_ += n;
        out_[len_] = '\0';
        return *this;
    }

    char* out_;
    std::size_t cap_;
    std::size_t len_ = 0;
};
