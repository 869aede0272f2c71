/*
 * Ties a restic run to its holder: destruction and move assignment both go through stop(), and a
 * moved-from object holds null, so it stops nothing.
 */
#include "services/listing_run.h"

#include "core/process.h"

#include <utility>

ListingRun::ListingRun(QPointer<ToolRun> run) : m_run(std::move(run)) {}

ListingRun::~ListingRun() {
    stop();
}

ListingRun::ListingRun(ListingRun&& other) noexcept : m_run(std::exchange(other.m_run, nullptr)) {}

ListingRun& ListingRun::operator=(ListingRun&& other) noexcept {
    // Without this test, assigning an object to itself would terminate its own run.
    if (this != &other) {
        stop();
        m_run = std::exchange(other.m_run, nullptr);
    }
    return *this;
}

void ListingRun::stop() {
    if (m_run)
        m_run->terminate();
}
