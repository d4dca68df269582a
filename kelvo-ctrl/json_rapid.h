// RapidJSON as kelvo-ctrl uses it: every object it would create with
// operator new is placed in memory from malloc instead, so the tool needs no
// C++ runtime library. Include this header instead of RapidJSON's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

template <typename T>
T* kelvo_json_new() {
    void* p = std::malloc(sizeof(T));
    return p != nullptr ? ::new (p) T() : nullptr;
}
template <typename T>
void kelvo_json_delete(T* p) {
    if (p == nullptr) return;
    p->~T();
    std::free(p);
}
// RapidJSON passes "Type()".
#define RAPIDJSON_NEW(x) kelvo_json_new<decltype(x)>()
#define RAPIDJSON_DELETE(x) kelvo_json_delete(x)

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

// Values of one document, allocated from a pool over a fixed buffer.
using JsonAlloc = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAlloc>;

// The documents' output stream: a fixed buffer written to a FILE when full
// and at Flush, as RapidJSON's FileWriteStream does, plus a bulk write, with
// which the writer below copies each run of a string's characters that need
// no escape at once instead of one character at a time.
class JsonOutStream {
public:
    using Ch = char;
    JsonOutStream(std::FILE* out, char* buf, std::size_t size) : out_(out), buf_(buf), end_(buf + size), cur_(buf) {}
    JsonOutStream(const JsonOutStream&) = delete;
    JsonOutStream& operator=(const JsonOutStream&) = delete;
    ~JsonOutStream() = default;

    // NOLINTNEXTLINE(readability-identifier-naming): the name RapidJSON's writer calls
    void Put(char c) {
        if (cur_ == end_) Flush();
        *cur_++ = c;
    }
    void write(const char* data, std::size_t len) {
        // A long run goes out as it is, after what the buffer holds: copied
        // into the buffer it would only touch pages that nothing else needs
        // (a 64000-byte value, 16 of them).
        if (len >= kDirectRun) {
            Flush();
            (void)std::fwrite(data, 1, len, out_);
            return;
        }
        while (len > 0) {
            if (cur_ == end_) Flush();
            std::size_t n = static_cast<std::size_t>(end_ - cur_);
            if (n > len) n = len;
            std::memcpy(cur_, data, n);
            cur_ += n;
            data += n;
            len -= n;
        }
    }
    // NOLINTNEXTLINE(readability-identifier-naming): likewise
    void Flush() {
        // A failed write is seen in the stream's error flag at the end of the run.
        if (cur_ != buf_) (void)std::fwrite(buf_, 1, static_cast<std::size_t>(cur_ - buf_), out_);
        cur_ = buf_;
    }

private:
    static constexpr std::size_t kDirectRun = 4096;  // a page; the stream's own buffer is no larger
    std::FILE* out_;
    char* buf_;
    char* end_;
    char* cur_;
};

using JsonWriter = rapidjson::Writer<JsonOutStream, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAlloc>;

RAPIDJSON_NAMESPACE_BEGIN
// Copies the run of characters from the string's position that the writer
// writes as they are (no control character, quote or backslash; bytes of
// UTF-8 sequences are copied unchecked, as the writer itself does), then
// lets the writer handle the next character as usual. Same bytes out.
template <>
// NOLINTNEXTLINE(readability-identifier-naming): RapidJSON's own member
inline bool JsonWriter::ScanWriteUnescapedString(GenericStringStream<UTF8<>>& is, size_t length) {
    const char* p = is.src_;
    const char* end = is.head_ + length;
    const char* run = p;
    // Sixteen characters at a time while none of them is below 0x20, a quote
    // or a backslash, in the compiler's vector operations.
    using Block = unsigned char __attribute__((vector_size(16)));
    while (end - p >= 16) {
        Block v{};
        std::memcpy(&v, p, sizeof v);
        const Block hit = (v < 0x20) | (v == '"') | (v == '\\');
        std::uint64_t half[2];
        std::memcpy(half, &hit, sizeof half);
        if ((half[0] | half[1]) != 0) break;
        p += 16;
    }
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\') break;
        ++p;
    }
    if (p != run) os_->write(run, static_cast<std::size_t>(p - run));
    is.src_ = p;
    return p != end;
}
RAPIDJSON_NAMESPACE_END
