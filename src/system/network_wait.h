#pragma once

#include <QObject>

#include <functional>

// Waits until the network is reachable, as QNetworkInformation reports it,
// up to a limit. Where no backend reports reachability it does not wait.
// done(reachable, waitedMs, why): reachable is false only when a backend
// said "not reachable" for the whole limit; why says so in words.
void waitForNetwork(int limitMs, QObject* context,
                    std::function<void(bool reachable, qint64 waitedMs, const QString& why)> done);
