#pragma once

#include <QPointer>

class ToolRun;

// A listing restic streams to a page's callbacks (a snapshot's entries, the
// changes between two snapshots, the sizes in a few folders). The page owns
// it: stop() asks restic to end, and the listing's done still comes (as the
// failure of a run that was stopped); dropping it or giving it another
// listing ends restic as stop() does.
class ListingRun {
public:
    ListingRun() = default;
    explicit ListingRun(QPointer<ToolRun> run);
    ~ListingRun();
    ListingRun(ListingRun&& other) noexcept;
    ListingRun& operator=(ListingRun&& other) noexcept;
    ListingRun(const ListingRun&) = delete;
    ListingRun& operator=(const ListingRun&) = delete;

    // Until restic's run is over and let go, which is just after its done.
    bool isRunning() const { return !m_run.isNull(); }
    void stop();

private:
    QPointer<ToolRun> m_run;
};
