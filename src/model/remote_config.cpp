#include "model/remote_config.h"

#include <QRegularExpression>

QString RemoteConfig::showName() const {
    const qsizetype dash = remote.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? remote : remote.left(dash);
}

QString RemoteConfig::toString() const {
    return QStringLiteral("Remote: ") + remote + QStringLiteral(" Type:\n") + type;
}

QString remoteNameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("Enter a name for the remote.");
    // rclone's own rule: words of name characters, joined by runs of spaces
    // or "-", and a trailing "-" only after one of those joins.
    static const QRegularExpression rule(QStringLiteral(
        R"(^[A-Za-z0-9_\p{L}\p{N}.+@]+(?:[ -]+[A-Za-z0-9_\p{L}\p{N}.+@-]+)*$)"));
    if (rule.match(name).hasMatch())
        return {};
    return QStringLiteral("A remote name may hold only letters, digits, spaces and the signs "
                          "_ - . + @, may not start with a space or \"-\", and may not end with "
                          "a space. \"%1\" does not fit.")
        .arg(name);
}
