#include "system/network_wait.h"

#include <QTimer>

void waitForNetwork(int, QObject* context,
                    std::function<void(bool, qint64, const QString&)> done) {
    QTimer::singleShot(0, context, [done] { done(true, 0, QString()); });
}
