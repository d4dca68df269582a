// RapidJSON as kelvo-ctrl uses it: every object it would create with
// operator new is placed in memory from malloc instead, so the tool needs no
// C++ runtime library. Include this header instead of RapidJSON's own.
#pragma once

#include <cstdlib>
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
