// kelvo-top: a live terminal view of the ZOLT6100 driver's cards, VMs and
// sessions.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app.h"
#include "kelvo/log_exchange.h"
#include "kelvo/snapshot_source.h"
#include "log_sink.h"
#include "options.h"
#include "reader.h"
#include "terminal.h"
#include "vorn_log.h"
#include "waker.h"

#ifndef KELVO_TOP_VERSION
#define KELVO_TOP_VERSION "0"
#endif

int main(int argc, char* argv[]) {
    using ktop::ParseResult;
    const ParseResult parsed = ktop::parse_options(argc, argv);
    switch (parsed.action) {
        case ParseResult::Action::help: std::fputs(ktop::usage_text().c_str(), stdout); return 0;
        case ParseResult::Action::version: std::puts("kelvo-top " KELVO_TOP_VERSION); return 0;
        case ParseResult::Action::refuse:
            std::fprintf(stderr, "kelvo-top: %s\n%s", parsed.message.c_str(), ktop::usage_text().c_str());
            return 1;
        case ParseResult::Action::run: break;
    }
    if (isatty(STDOUT_FILENO) == 0) {
        std::fputs("kelvo-top: standard output is not a terminal\n", stderr);
        return 1;
    }
    FILE* log_file = nullptr;
    if (!parsed.options.log_file.empty()) {
        log_file = std::fopen(parsed.options.log_file.c_str(), "ae");
        if (log_file == nullptr) {
            std::fprintf(stderr, "kelvo-top: cannot open the log file %s: %s\n", parsed.options.log_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    std::setlocale(LC_ALL, "");
    ktop::Waker waker;
    if (!waker.ok()) {
        std::fprintf(stderr, "kelvo-top: cannot create a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    ktop::LogSink sink(log_file, [&waker] { waker.wake(); });
    if (sink.stream() == nullptr) {
        std::fputs("kelvo-top: cannot set up the log stream\n", stderr);
        return 1;
    }
    // Log lines of the reading reach the status line and the log file, never
    // the terminal; a failed exchange's lines name its request type and path.
    vorn_log_set_output_file(sink.stream());
    log_name_exchanges(true);
    sink.observe();

    ktop::install_signal_handlers(waker);
    if (!ktop::start_screen()) {
        vorn_log_set_output_file(nullptr);
        std::fputs("kelvo-top: cannot start the screen on this terminal (TERM?)\n", stderr);
        return 1;
    }
    // A failed open is logged (to the status line and --log) at each reading
    // that finds no driver.
    auto source = std::make_unique<kelvo::DeviceSource>(true);
    const ktop::AppResult result = ktop::run_app(parsed.options, *source, sink, waker);
    ktop::end_screen();
    if (log_file != nullptr) std::fflush(log_file);
    if (!result.reader_ended) {
        // The reading thread still waits on the driver and uses the objects
        // of this function: leave without unwinding them.
        std::fflush(stdout);
        if (result.signal != 0) {
            std::signal(result.signal, SIG_DFL);
            std::raise(result.signal);
        }
        _exit(0);
    }
    vorn_log_set_output_file(nullptr);
    if (log_file != nullptr) std::fclose(log_file);
    if (result.signal != 0) {
        // End as the signal would have: the shell sees which one.
        std::signal(result.signal, SIG_DFL);
        std::raise(result.signal);
    }
    return 0;
}
