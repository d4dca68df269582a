// The text view of the live statistics.
#pragma once

#include "kelvo/report_visitor.h"
#include "kelvo_app.h"

// A reading of the live statistics (a sample or one of its sections) for the
// run's selection.
using StatsReader = INT32 (*)(reading::Ctx& ctx, const reading::Visitor& vis, const sVORN_APP* app);

// One unbounded reading printed as it is read; the rates are against the
// previous values kept in app, which take the new ones. Returns read's result.
INT32 print_stats(sVORN_APP* app, StatsReader read);
