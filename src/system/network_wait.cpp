#include "system/network_wait.h"

#include "utils/format.h"
#include "utils/logger.h"

#include <QNetworkInformation>

namespace {

// Unknown counts as reachable: a backend that cannot tell must not hold a
// run back. Local and Site reach no remote.
bool reachable(QNetworkInformation::Reachability r) {
    switch (r) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Unknown:
        return true;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
        return false;
    }
    return true;
}

} // namespace

NetworkWait::NetworkWait(int limitMs, QObject* context, std::function<bool()> reachableNow,
                         Done done)
    : QObject(context), m_limitMs(limitMs), m_reachableNow(std::move(reachableNow)),
      m_done(std::move(done)) {
    m_clock.start();
    m_limit.setSingleShot(true);
    // "Not reachable for N minutes" must mean the whole N.
    m_limit.setTimerType(Qt::PreciseTimer);
    connect(&m_limit, &QTimer::timeout, this, [this] { finish(false); });
}

NetworkWait* NetworkWait::start(int limitMs, QObject* context, std::function<bool()> reachableNow,
                                Done done) {
    auto* wait = new NetworkWait(limitMs, context, std::move(reachableNow), std::move(done));
    // Even an answer known at once goes out from the event loop: the caller
    // is still in the middle of starting its run.
    QTimer::singleShot(0, wait, &NetworkWait::recheck);
    wait->m_limit.start(std::max(0, limitMs));
    return wait;
}

void NetworkWait::recheck() {
    if (!m_finished && m_reachableNow())
        finish(true);
}

void NetworkWait::finish(bool isReachable) {
    if (m_finished)
        return;
    // A change reported in the same turn as the limit still counts.
    if (!isReachable && m_reachableNow())
        isReachable = true;
    m_finished = true;
    m_limit.stop();
    const qint64 waited = m_clock.elapsed();
    const QString why =
        isReachable
            ? QString()
            : QStringLiteral("The network was not reachable for %1.").arg(ageText(m_limitMs));
    deleteLater();
    // done may destroy the context, and this with it.
    const Done done = std::move(m_done);
    done(isReachable, waited, why);
}

void waitForNetwork(int limitMs, QObject* context,
                    std::function<void(bool, qint64, const QString&)> done) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        KsLogger::instance().logInfo(QStringLiteral(
            "Nothing on this system reports whether the network is reachable; not waiting for it"));
        NetworkWait::start(
            limitMs, context, [] { return true; }, std::move(done));
        return;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!reachable(info->reachability()))
        KsLogger::instance().logInfo(
            QStringLiteral("The network is not reachable (%1 says); waiting up to %2 for it")
                .arg(info->backendName(), ageText(limitMs)));
    NetworkWait* wait = NetworkWait::start(
        limitMs, context, [info] { return reachable(info->reachability()); }, std::move(done));
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, wait, &NetworkWait::recheck);
}
