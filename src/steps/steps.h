#pragma once
// The handlers of the commands. Each throws marbek::Error with the text the user reads.

#include "steps/context.h"

namespace marbek::steps {

void runConvert(Context& ctx);
void runImages(Context& ctx);
void runJAN(Context& ctx);
void runPrice(Context& ctx);
void runPriceLocal(Context& ctx);
// Throws before any work when the target profit leaves a market of the fee file no room for its
// fees; a fee file that is missing or does not load is left for the price step to name.
void CheckProfitForLocalPricing(const Context& ctx);
void runTitle(Context& ctx);
void runExport(Context& ctx);
void runAll(Context& ctx);
void runReport(Context& ctx);
// `sync` brings the price and stock of a Sales Info download in step with the product pages.
void runSync(Context& ctx);
// `clean` removes old run directories; it makes none of its own.
void runClean(Context& ctx);
void runTemplates(Context& ctx);
// `init` writes the starter kit: configuration, .env.example, fee file, category table.
void runInit(Context& ctx);
// `doctor` checks the setup; it loads the configuration itself, as a broken one is one of the
// things it reports, and makes no run directory.
void runDoctor(Context& ctx);
// `update` skips the pre-run; it gets the context with only options and version set.
void runUpdate(Context& ctx);

// The exit status after Ctrl-C: a step that was interrupted saved its finished products and
// throws Error(kInterrupted); `run` starts no further step.
inline constexpr int kInterruptedStatus = 130;

}  // namespace marbek::steps
