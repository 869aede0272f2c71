/*
 * Finds the rclone and restic binaries that come with the program, makes them runnable and checks
 * that they answer. locateTools fills the static paths that the rest of the program starts the
 * tools by, so prepareTools, which calls it first, has to run before initRclone or any other use
 * of a tool. prepareTools looks only at the files and returns its result directly. initRclone
 * starts what it needs to ask and joins three answers, the config path and the two versions, into
 * one call of done.
 */
#include "core/kestrune_core.h"

#include "core/tool_versions.h"
#include "utils/console.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVersionNumber>

#include <memory>

QString KestruneCore::rclonePath;
QString KestruneCore::resticPath;
QString KestruneCore::binPath;

// Works on the text alone and touches no file. "/Applications/K.app/Contents/MacOS/k" gives
// "/Applications/K.app/Contents/Resources", "/usr/bin/k" gives "/usr/bin", and a name without a
// slash gives "". The 6 below is the length of "/MacOS" and has to change with it.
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
    // canonicalFilePath is empty when the file cannot be resolved; the path as Qt reports it is
    // used then.
    return getBinPathFor(exe.isEmpty() ? QCoreApplication::applicationFilePath() : exe);
}

// Takes the last line that ends in a newline. "Configuration file is stored
// at:\n/home/u/rclone.conf\n" splits into three parts, the last one empty, so the path is the
// second from the end. Output without a newline gives "".
QString KestruneCore::extractFilePath(const QString& output) {
    const QStringList parts = output.split(QLatin1Char('\n'));
    if (parts.size() < 2)
        return {};
    return parts.at(parts.size() - 2).trimmed();
}

void KestruneCore::getConfigPath(QObject* context,
                                 std::function<void(const Result<QString>& path)> done) {
    const QStringList args{QStringLiteral("config"), QStringLiteral("file")};
    runToCompletion(ToolCommand(rclonePath, args).withTimeLimit(kAnswerLimitMs), context,
                    [done, args](const ProcessResult& r) {
                        if (r.timedOut) {
                            done(Result<QString>::failure(
                                hungText(rclonePath, args, kAnswerLimitMs)));
                            return;
                        }
                        const QString path = extractFilePath(r.stdoutText);
                        consoleLine(QStringLiteral("获取到的配置地址为 ") + path);
                        done(Result<QString>::success(path));
                    });
}

void KestruneCore::locateTools() {
    binPath = getBinPath();
    rclonePath = binPath + QStringLiteral("/rclone");
    resticPath = binPath + QStringLiteral("/restic");
}

Result<void> KestruneCore::prepareTools() {
    locateTools();
    for (const QString& tool : {rclonePath, resticPath}) {
        const QFileInfo info(tool);
        // A tool unpacked without its mode bits gets them, as chmod +x would.
        if (info.exists() && !info.isExecutable()) {
            QFile::Permissions mode = QFile::permissions(tool);
            // The owner always gets the execute bit, group and others only where they can already
            // read: 0644 becomes 0755, 0640 becomes 0750 and 0600 becomes 0700.
            mode |= QFile::ExeOwner | QFile::ExeUser;
            if (mode & QFile::ReadGroup)
                mode |= QFile::ExeGroup;
            if (mode & QFile::ReadOther)
                mode |= QFile::ExeOther;
            // The result is not checked here, because a mode that could not be set shows up in
            // toolProblem just below. The change also moves the file's change time, which is part
            // of ToolIdentity, so a version line kept for the old mode no longer matches.
            QFile::setPermissions(tool, mode);
        }
        // toolProblem makes a QFileInfo of its own; info above may still hold the mode from before
        // the change.
        if (const QString problem = toolProblem(tool); !problem.isEmpty())
            return Result<void>::failure(problem);
    }
    consoleLine(QStringLiteral("tools: ") + rclonePath + QStringLiteral(" and ") + resticPath);
    return Result<void>::success();
}

void KestruneCore::initRclone(QObject* context, std::function<void(const Result<void>&)> done) {
    // The three answers come in any order; the first problem is said at
    // once, without waiting for the others.
    struct Join {
        // Starts at the full count, not raised question by question, so an answer that arrives
        // before the next question is asked cannot bring it to 0 early.
        int pending = 3;
        bool said = false;
        std::function<void(const Result<void>&)> done;
        // problem: "" for an answer that found none.
        void take(const QString& problem) {
            // Three good answers count 2, 1, 0 and the last one reports success. If the second has
            // a problem, done hears of it at once, and said keeps the third, which brings the
            // count to 0, from calling done again.
            --pending;
            if (said)
                return;
            if (!problem.isEmpty() || pending == 0) {
                said = true;
                done(problem.isEmpty() ? Result<void>::success() : Result<void>::failure(problem));
            }
        }
    };
    auto join = std::make_shared<Join>();
    join->done = std::move(done);
    const QString cannotWork = QStringLiteral("; Kestrune cannot work without it.");
    getConfigPath(context, [join, cannotWork](const Result<QString>& path) {
        join->take(path ? QString() : path.error() + cannotWork);
    });
    // rclone can fail in two ways here, by giving no answer or by being too old; for restic any
    // version line is enough.
    ToolVersions::ask(rclonePath, context, [join, cannotWork](const ToolVersionAnswer& answer) {
        join->take(!answer.problem.isEmpty() ? answer.problem + cannotWork
                                             : rcloneVersionProblem(answer.line));
    });
    // Present and executable is not enough: a binary for another machine or
    // a broken one only shows when it is started.
    ToolVersions::ask(resticPath, context, [join, cannotWork](const ToolVersionAnswer& answer) {
        join->take(answer.problem.isEmpty() ? QString() : answer.problem + cannotWork);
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

// Reads only the first line, and the pattern has no end anchor, so "rclone v1.70.0-beta" counts as
// 1.70.0. A line with fewer than three numbers does not match and is reported as no version.
QString KestruneCore::rcloneVersionProblem(const QString& versionOutput) {
    static const QRegularExpression pattern(QStringLiteral("^rclone v(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QString first = versionOutput.section(QLatin1Char('\n'), 0, 0).trimmed();
    const QRegularExpressionMatch m = pattern.match(first);
    const QVersionNumber minimum = QVersionNumber::fromString(QString::fromLatin1(kMinimumRclone));
    if (!m.hasMatch())
        return QStringLiteral("The bundled rclone did not say which version it is (it printed "
                              "\"%1\"). Kestrune needs rclone %2 or newer.")
            .arg(first, minimum.toString());
    // Compared number by number, not as text, so 1.9.0 is older than 1.10.0. A version equal to
    // the minimum passes.
    const QVersionNumber found(
        {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()});
    if (found < minimum)
        return QStringLiteral("The bundled rclone is version %1, which is too old: Kestrune needs "
                              "rclone %2 or newer.")
            .arg(found.toString(), minimum.toString());
    return {};
}
