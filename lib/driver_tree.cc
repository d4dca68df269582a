#include "kelvo/driver_tree.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace driver_tree {

namespace {

Node make(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
Node make(const char* fmt, ...) {
    Node n{};
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(n.text, sizeof n.text, fmt, ap);
    va_end(ap);
    return n;
}

}  // namespace

Node child(const char* parent, const char* name) { return make("%s/%s", parent, name); }

bool parse_bus_dir_name(const char* name, int& card) { return std::sscanf(name, "vorn2_bus_%d", &card) == 1; }

Node card(int card) { return make("vorn2_%03d", card); }

Node card_dmi(int card) { return make("vorn2_%03d/dmi", card); }

Node ifun_engine(int card, UINT32 function) {
    return make("vorn2_%03d/ifun_%02u/ifdma_%02u", card, function, function);
}

Node gfun_engine(int card, UINT32 function, UINT32 engine) {
    return make("vorn2_%03d/gfun_%02u/dma_%02u", card, function, engine);
}

Node gfun_function(int card, UINT32 function) { return make("vorn2_%03d/gfun_%02u", card, function); }

namespace {

// "<prefix>" followed by decimal digits only.
bool parse_numbered(const char* name, const char* prefix, UINT32& number) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || name[n] == '\0') return false;
    UINT64 v = 0;
    for (const char* p = name + n; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || v > 0xFFFFFFFFu / 10) return false;
        v = v * 10 + static_cast<UINT64>(*p - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    number = static_cast<UINT32>(v);
    return true;
}

}  // namespace

bool parse_ifun_dir_name(const char* name, UINT32& function) { return parse_numbered(name, "ifun_", function); }

bool parse_gfun_dir_name(const char* name, UINT32& function) { return parse_numbered(name, "gfun_", function); }

bool parse_gfun_engine_dir_name(const char* name, UINT32& engine) { return parse_numbered(name, "dma_", engine); }

Node vm_dir(const char* vm_name) { return make("%s/VMINFO-(%s)", VMINFO_MGR, vm_name); }

Node vm_dir_listed(const char* dir_name) { return make("%s/%.64s", VMINFO_MGR, dir_name); }

Node gmi(const char* vm_name) { return gmi_in(vm_dir(vm_name), vm_name); }

Node gmi_in(const Node& vm_dir, const char* vm_name) { return make("%s/GMI-%s", vm_dir.text, vm_name); }

Node session(const char* vm_name, UINT32 number) {
    return make("%s/GMI-%s-sess_%04u", gmi(vm_name).text, vm_name, number);
}

void session_node_name(const char* vm_name, UINT32 number, char* out, std::size_t cap) {
    std::snprintf(out, cap, "GMI-%s-sess_%04u", vm_name, number);
}

Node session_ifun_proto(const Node& session) { return make("%s/ifun_proto", session.text); }

Node session_vsmbus(const Node& session) { return make("%s/vsmbus", session.text); }

Node session_channel(const Node& session, const char* chnl) { return make("%s/vsmbus/%s", session.text, chnl); }

Node disp_mgr_session(UINT32 vmid, UINT32 session) {
    return make("%s/DISP_MGR-%d-%d", DISP_MGR, static_cast<int>(vmid), static_cast<int>(session));
}

Node property_node(const char* vm_name_or_null) {
    if (vm_name_or_null == nullptr) return make("%s", ROOT);
    return vm_dir(vm_name_or_null);
}

}  // namespace driver_tree
