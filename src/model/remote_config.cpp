#include "model/remote_config.h"

QString RemoteConfig::showName() const {
    const qsizetype dash = remote.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? remote : remote.left(dash);
}

QString RemoteConfig::toString() const {
    return QStringLiteral("Remote: ") + remote + QStringLiteral(" Type:\n") + type;
}
