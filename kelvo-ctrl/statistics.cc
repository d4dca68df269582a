// Live statistics: the DMA engine reports, the VM channel and display report,
// one time-stamped sample of them, and the sampling loop. Each reading is
// shown by the text view, or with --json by the JSON view.
#include "statistics.h"

#include <sys/time.h>

#include <ctime>

#include "collectors.h"
#include "json_doc.h"
#include "stats_json.h"
#include "stats_text.h"
#include "std_streams.h"
#include "vorn_log.h"

StatsSelection stats_selection(const sVORN_APP* app) {
    return StatsSelection{app->dev_idx, app->ifun != 0, app->gfun != 0, app->gdma_idx, app->vm != 0, app->vm_name};
}

INT32 output_ifun_dma_stats(sVORN_APP* app) {
    return print_stats(app, [](reading::Ctx& ctx, const reading::Visitor& vis, const sVORN_APP* run) {
        return read_ifun_section(ctx, run->dev_idx, vis);
    });
}

INT32 output_gfun_dma_stats(sVORN_APP* app) {
    return print_stats(app, [](reading::Ctx& ctx, const reading::Visitor& vis, const sVORN_APP* run) {
        return read_gfun_section(ctx, run->dev_idx, run->gdma_idx, vis);
    });
}

INT32 output_vm_stats(sVORN_APP* app) {
    return print_stats(app, [](reading::Ctx& ctx, const reading::Visitor& vis, const sVORN_APP* run) {
        return read_vm_section(ctx, run->vm_name, vis);
    });
}

INT32 output_stats(sVORN_APP* app) {
    if (app->json != 0) return put_sample(app, stats_selection(app));
    return print_stats(app, [](reading::Ctx& ctx, const reading::Visitor& vis, const sVORN_APP* run) {
        return read_sample(ctx, stats_selection(run), vis);
    });
}

int run_stats_loop(sVORN_APP* app) {
    const timespec pause{static_cast<time_t>(app->period / 1000), static_cast<long>(app->period % 1000) * 1000000L};
    // With --json and f, one document per sample (the first is the one the
    // run began), then an end line when the loop ends by itself.
    const bool lines = app->json != 0 && app->follow != 0;
    timespec last{};
    for (UINT32 samples = 0;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (lines && samples > 0) json_sample_begin();
        set_sample_clock(
            {samples + 1, samples > 0,
             static_cast<double>(now.tv_sec - last.tv_sec) + static_cast<double>(now.tv_nsec - last.tv_nsec) / 1e9});
        last = now;
        if (app->json != 0 && app->output_collector_stats != 0) {  // the statistics' reading puts its own
            timeval tv{};
            gettimeofday(&tv, nullptr);
            put_sample_header(app, tv);
        }
        INT32 rc = app->output_collector_stats ? output_stats_collector(app) : output_stats(app);
        ++samples;
        if (rc != 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot output statistics!\n");
            (void)flush_std_output();
            if (lines) {
                json_sample_end(true);
                json_end_line(samples, 1);
            }
            return 1;
        }
        if (lines) json_sample_end(false);
        // Each sample reaches a pipe as soon as it is taken: the loop only
        // ends when the run is interrupted, which would lose buffered output.
        // A sample that cannot be written ends the loop; the front end
        // reports it.
        if (!flush_std_output() || (lines && !flush_output(json_doc_output()))) return 1;
        if (!app->follow) return 0;
        if (app->count != 0 && samples >= app->count) {
            if (lines) json_end_line(samples, 0);
            return 0;
        }
        nanosleep(&pause, nullptr);
    }
}
