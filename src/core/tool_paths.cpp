#include "core/kestrune_core.h"

#include "utils/console.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVersionNumber>

QString KestruneCore::rclonePath;
QString KestruneCore::resticPath;
QString KestruneCore::binPath;

QString KestruneCore::getBinPathFor(const QString& executablePath) {
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    QString dir = slash < 0 ? QString() : executablePath.left(slash);
    const qsizetype macos = dir.indexOf(QStringLiteral("/MacOS"));
    if (macos >= 0)
        dir.replace(macos, 6, QStringLiteral("/Resources"));
    return dir;
}

QString KestruneCore::getBinPath() {
    // The resolved path, so a symlink to the executable still finds the bundle.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return getBinPathFor(exe.isEmpty() ? QCoreApplication::applicationFilePath() : exe);
}

void KestruneCore::getToolWithName(const QString& name, QObject* context,
                                   std::function<void(const QString&)> done) {
    const QString path = getBinPath() + QLatin1Char('/') + name;
    // Its result is not looked at: a tool that is still not executable is
    // named as such when it is checked.
    runToCompletion(ToolCommand(QStringLiteral("chmod"), {QStringLiteral("+x"), path})
                        .withTimeLimit(kAnswerLimitMs),
                    context, [path, done](const ProcessResult&) { done(path); });
}

QString KestruneCore::extractFilePath(const QString& output) {
    const QStringList parts = output.split(QLatin1Char('\n'));
    if (parts.size() < 2)
        return {};
    return parts.at(parts.size() - 2).trimmed();
}

void KestruneCore::getConfigPath(
    QObject* context, std::function<void(const QString& path, const QString& problem)> done) {
    const QStringList args{QStringLiteral("config"), QStringLiteral("file")};
    runToCompletion(ToolCommand(rclonePath, args).withTimeLimit(kAnswerLimitMs), context,
                    [done, args](const ProcessResult& r) {
                        if (r.timedOut) {
                            done({}, hungText(rclonePath, args, kAnswerLimitMs));
                            return;
                        }
                        const QString path = extractFilePath(r.stdoutText);
                        consoleLine(QStringLiteral("获取到的配置地址为 ") + path);
                        done(path, {});
                    });
}

void KestruneCore::locateTools() {
    binPath = getBinPath();
    rclonePath = binPath + QStringLiteral("/rclone");
    resticPath = binPath + QStringLiteral("/restic");
}

void KestruneCore::initRclone(QObject* context, std::function<void(const QString&)> done) {
    getToolWithName(QStringLiteral("rclone"), context, [context, done](const QString& rclone) {
        rclonePath = rclone;
        getConfigPath(context, [context, done](const QString&, const QString& problem) {
            getToolWithName(QStringLiteral("restic"), context,
                            [done, problem](const QString& restic) {
                                resticPath = restic;
                                binPath = getBinPath();
                                consoleLine(QStringLiteral("tools: ") + rclonePath +
                                            QStringLiteral(" and ") + resticPath);
                                done(problem);
                            });
        });
    });
}

QString KestruneCore::toolProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("%1 is missing: it was looked for in %2")
            .arg(info.fileName(), info.absolutePath());
    if (!info.isExecutable())
        return QStringLiteral("%1 in %2 cannot be run (not executable)")
            .arg(info.fileName(), info.absolutePath());
    return {};
}

QString KestruneCore::rcloneVersionProblem(const QString& versionOutput) {
    static const QRegularExpression pattern(QStringLiteral("^rclone v(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QString first = versionOutput.section(QLatin1Char('\n'), 0, 0).trimmed();
    const QRegularExpressionMatch m = pattern.match(first);
    const QVersionNumber minimum = QVersionNumber::fromString(QString::fromLatin1(kMinimumRclone));
    if (!m.hasMatch())
        return QStringLiteral("The bundled rclone did not say which version it is (it printed "
                              "\"%1\"). Kestrune needs rclone %2 or newer.")
            .arg(first, minimum.toString());
    const QVersionNumber found(
        {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()});
    if (found < minimum)
        return QStringLiteral("The bundled rclone is version %1, which is too old: Kestrune needs "
                              "rclone %2 or newer.")
            .arg(found.toString(), minimum.toString());
    return {};
}
