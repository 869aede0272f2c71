#include "model/remote_config.h"

#include <QHash>
#include <QRegularExpression>

QString RemoteConfig::showName() const {
    // Only the "-<type>" the add forms append is taken off: a dash the user
    // typed is part of the name ("work-drive" of type webdav stays whole).
    const QString suffix = QLatin1Char('-') + type;
    if (type.isEmpty() || remote.size() <= suffix.size() || !remote.endsWith(suffix))
        return remote;
    return remote.left(remote.size() - suffix.size());
}

QStringList remoteLabels(const QList<RemoteConfig>& remotes) {
    QStringList labels;
    for (const RemoteConfig& rc : remotes)
        labels << rc.showName();
    // Two remotes must never look alike (deleting the wrong "team" loses a
    // remote): every label that is shared falls back to the full name. Full
    // names are unique, so this settles after a few rounds at most.
    for (bool changed = true; changed;) {
        changed = false;
        QHash<QString, int> uses;
        for (const QString& label : std::as_const(labels))
            ++uses[label];
        for (qsizetype i = 0; i < labels.size(); ++i) {
            if (uses.value(labels[i]) > 1 && labels[i] != remotes[i].remote) {
                labels[i] = remotes[i].remote;
                changed = true;
            }
        }
    }
    return labels;
}

QString RemoteConfig::toString() const {
    return QStringLiteral("Remote: ") + remote + QStringLiteral(" Type:\n") + type;
}

QString remoteNameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("Enter a name for the remote.");
    // rclone's own rule: words of name characters, joined by runs of spaces
    // or "-", and a trailing "-" only after one of those joins.
    // Anchored on the whole text: "$" alone would let a final line break through.
    static const QRegularExpression rule(QRegularExpression::anchoredPattern(
        QStringLiteral(R"([A-Za-z0-9_\p{L}\p{N}.+@]+(?:[ -]+[A-Za-z0-9_\p{L}\p{N}.+@-]+)*)")));
    if (rule.match(name).hasMatch())
        return {};
    return QStringLiteral("A remote name may hold only letters, digits, spaces and the signs "
                          "_ - . + @, may not start with a space or \"-\", and may not end with "
                          "a space. \"%1\" does not fit.")
        .arg(name);
}
