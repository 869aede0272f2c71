// A ListingRun, the handle a page keeps of a listing restic streams: stopping
// it, dropping it and giving it another listing each end the tool it holds.

#include "await.h"
#include "core/process.h"
#include "services/listing_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

namespace {

// A tool that would run for a minute unless ended; ended gets its result.
QPointer<ToolRun> longRun(std::optional<ProcessResult>* ended) {
    ToolHandlers handlers;
    handlers.ended = [ended](const ProcessResult& r) { *ended = r; };
    return ToolRun::start(ToolCommand("/bin/sleep", {"60"}), nullptr, std::move(handlers));
}

} // namespace

TEST(ListingRun, StopDropAndReplaceEachEndTheTool) {
    const struct {
        const char* what;
        std::function<void(std::optional<ListingRun>& held)> end;
    } cases[] = {
        {"stop", [](std::optional<ListingRun>& held) { held->stop(); }},
        {"drop", [](std::optional<ListingRun>& held) { held.reset(); }},
        {"replace", [](std::optional<ListingRun>& held) { *held = ListingRun(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ProcessResult> ended;
        std::optional<ListingRun> held(std::in_place, longRun(&ended));
        ASSERT_TRUE(held->isRunning());
        c.end(held);
        ASSERT_TRUE(spinUntil([&] { return ended.has_value(); }, 10000));
        EXPECT_EQ(ended->exitCode, -SIGTERM);
        // The run is let go of just after its end.
        if (held) {
            EXPECT_TRUE(spinUntil([&] { return !held->isRunning(); }, 10000));
        }
    }
}

// The listing a page is handed over (moved) keeps running; only the one
// replaced ends.
TEST(ListingRun, AHandedOverListingKeepsItsTool) {
    std::optional<ProcessResult> first, second;
    ListingRun kept(longRun(&first));
    ListingRun other = std::move(kept);
    EXPECT_FALSE(kept.isRunning());
    other = ListingRun(longRun(&second));
    ASSERT_TRUE(spinUntil([&] { return first.has_value(); }, 10000));
    EXPECT_EQ(first->exitCode, -SIGTERM);
    EXPECT_TRUE(other.isRunning());
    EXPECT_FALSE(second.has_value());
    other.stop();
    ASSERT_TRUE(spinUntil([&] { return second.has_value(); }, 10000));
    EXPECT_EQ(second->exitCode, -SIGTERM);
}
