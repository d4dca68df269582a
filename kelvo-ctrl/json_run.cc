// JSON mode of a run: the document's start and end around the command, the
// commands' text kept off standard output, the refusals of the options as
// messages, and the record of each write request.
#include "json_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_doc.h"
#include "kelvo/log_sink.h"
#include "kelvo/usif_observer.h"

namespace {

constexpr UINT32 kValueShown = 256;  // longer written values are given by their length only

FILE* g_doc_out = nullptr;      // the real standard output while fd 1 goes to /dev/null
FILE* g_real_stderr = nullptr;  // while the command's stderr is the recording stream

// What a command writes to standard error itself (not through the log) goes
// on to file descriptor 2 as it is and, line by line, into the document's
// messages; the usage text that ends some refusals is not a message.
struct StderrLines {
    char line[1024];
    std::size_t len = 0;
    const char* usage_start = nullptr;
    bool usage_seen = false;
};
StderrLines g_stderr_lines;

void end_stderr_line() {
    StderrLines& l = g_stderr_lines;
    l.line[l.len] = '\0';
    if (l.usage_start != nullptr && std::strncmp(l.line, l.usage_start, std::strlen(l.usage_start)) == 0)
        l.usage_seen = true;
    if (!l.usage_seen && l.len > 0) json_add_message("ERROR", 0, l.line);
    l.len = 0;
}

ssize_t stderr_write(void* /*cookie*/, const char* buf, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t n = write(STDERR_FILENO, buf + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    StderrLines& l = g_stderr_lines;
    for (std::size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n' || l.len == sizeof l.line - 1) end_stderr_line();
        if (buf[i] != '\n') l.line[l.len++] = buf[i];
    }
    return static_cast<ssize_t>(size);
}

void record_stderr(const char* prog) {
    static char usage_start[320];
    std::snprintf(usage_start, sizeof usage_start, "%s [-L log level] [-I] [-V]", prog);
    g_stderr_lines.usage_start = usage_start;
    cookie_io_functions_t io{};
    io.write = stderr_write;
    FILE* f = fopencookie(nullptr, "w", io);
    if (f == nullptr) return;
    std::setvbuf(f, nullptr, _IONBF, 0);  // each call reaches fd 2 at once, in order with the log lines
    std::fflush(stderr);
    g_real_stderr = stderr;
    stderr = f;
}

void stop_recording_stderr() {
    if (g_real_stderr == nullptr) return;
    if (g_stderr_lines.len > 0) end_stderr_line();
    std::fclose(stderr);
    stderr = g_real_stderr;
    g_real_stderr = nullptr;
}
bool g_writes = false;
bool g_all_accepted = true;

// "--json", "-json" and their abbreviations down to two letters.
bool is_json_word(const char* w) {
    if (w[0] != '-') return false;
    const char* name = w[1] == '-' ? w + 2 : w + 1;
    std::size_t n = std::strlen(name);
    return n >= 2 && n <= 4 && std::strncmp(name, "json", n) == 0;
}

void record_write(const char* path, const void* data, UINT32 nr_bytes, INT32 rc) {
    JsonValue& root = json_root();
    if (!root.HasMember("writes")) json_put(root, "writes", json_array());
    JsonValue w = json_object();
    json_put_text(w, "path", path);
    json_put_u32(w, "nr_bytes", nr_bytes);
    if (nr_bytes <= kValueShown)
        json_put_text(w, "value", static_cast<const char*>(data), nr_bytes);
    else
        json_put_null(w, "value");
    json_put_bool(w, "accepted", rc == 0);
    json_put_code(w, rc);
    json_push(root["writes"], static_cast<JsonValue&&>(w));
    if (rc != 0) g_all_accepted = false;
}

// The refusal text of the options without the usage text that follows it.
void add_refusal_messages(const char* text, std::size_t len, const char* prog) {
    char usage_start[320];
    std::snprintf(usage_start, sizeof usage_start, "%s [-L log level] [-I] [-V]\n", prog);
    const char* usage = std::strstr(text, usage_start);
    std::size_t n = usage != nullptr ? static_cast<std::size_t>(usage - text) : len;
    // One message per line.
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] != '\n') continue;
        if (i > start) {
            char line[1024];
            std::size_t l = i - start < sizeof line - 1 ? i - start : sizeof line - 1;
            std::memcpy(line, text + start, l);
            line[l] = '\0';
            json_add_message("ERROR", 0, line);
        }
        start = i + 1;
    }
}

}  // namespace

bool json_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (is_json_word(argv[i])) return true;
    }
    return false;
}

void json_run_begin(int argc, char** argv) {
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null_fd >= 0) {
        fcntl(saved, F_SETFD, FD_CLOEXEC);
        g_doc_out = fdopen(saved, "w");
        // Without a stream of its own (standard output cannot be written,
        // say) the document goes to standard output as it is, and its
        // failure is reported at the end of the run.
        if (g_doc_out != nullptr)
            dup2(null_fd, STDOUT_FILENO);
        else
            close(saved);
    } else if (saved >= 0) {
        close(saved);
    }
    if (null_fd >= 0) close(null_fd);
    json_doc_set_output(g_doc_out != nullptr ? g_doc_out : stdout);
    json_doc_begin("refused", argc, argv);
}

INT32 json_run_options(int argc, char** argv, sVORN_APP* app, INT32 (*parse)(int, char**, sVORN_APP*)) {
    char* text = nullptr;
    std::size_t len = 0;
    FILE* mem = open_memstream(&text, &len);
    if (mem == nullptr) return parse(argc, argv, app);
    FILE* real = stderr;
    stderr = mem;  // the parser and the refusals write to stderr as it is at the call
    INT32 rc = parse(argc, argv, app);
    stderr = real;
    std::fclose(mem);
    if (text != nullptr) {
        std::fwrite(text, 1, len, stderr);
        add_refusal_messages(text, len, argv[0]);
        std::free(text);
    }
    return rc;
}

void json_run_command(const char* name, bool writes, const char* prog) {
    record_stderr(prog);
    JsonValue& root = json_root();
    json_doc_set_command(name);
    g_writes = writes;
    if (writes) {
        json_put(root, "writes", json_array());
        usif_observe_writes(record_write);
    }
}

int json_run_end(int exit_status) {
    stop_recording_stderr();
    if (json_doc_lines_written()) {  // the loop wrote its samples and its end line
        json_doc_close();
        return exit_status;
    }
    if (g_writes) {
        usif_observe_writes(nullptr);
        json_put_bool(json_root(), "accepted", g_all_accepted && exit_status == 0);
    }
    json_doc_end(exit_status);
    json_doc_close();
    return exit_status;
}

void json_run_abandon() {
    stop_recording_stderr();
    json_doc_close();
    if (g_doc_out == nullptr) return;
    std::fflush(stdout);
    dup2(fileno(g_doc_out), STDOUT_FILENO);
}
