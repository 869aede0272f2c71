/*
 * Learns a tool's version line by running it, and keeps the line in a JSON file so that an
 * unchanged binary need not be run again. ask takes the binary's ToolIdentity, looks for an entry
 * that matches it in full, and only without one starts the tool and stores a good answer through
 * keep. Two stores are involved: the file, keyed on the identity, and a table of this process,
 * keyed on the path as it was asked for, which known reads. setCacheFile has to come before the
 * first ask for the file to be used.
 */
#include "core/tool_versions.h"

#include "core/kestrune_core.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

QString& cachePath() {
    static QString path;
    return path;
}

// Answers of this process, by the path they were asked for.
QHash<QString, ToolVersionAnswer>& knownAnswers() {
    static QHash<QString, ToolVersionAnswer> answers;
    return answers;
}

// Widened to 64 bits before the multiplication, which would overflow a 32-bit time_t. 5 s and 20
// ns give 5000000020.
qint64 nanoseconds(const struct timespec& t) {
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// These keys are both what is written and what keptLine compares. With a field added or renamed
// here, entries already in the file stop matching and their tools are asked again.
Json identityJson(const ToolIdentity& id) {
    return Json{{"path", id.path.toStdString()}, {"size", id.size},   {"modifiedNs", id.modifiedNs},
                {"changedNs", id.changedNs},     {"inode", id.inode}, {"device", id.device}};
}

// The kept entries; a file that does not read keeps nothing (it is asked again).
Json readCache() {
    QFile file(cachePath());
    // A file over 1 MiB (1 << 20 bytes) is not read at all and counts as empty.
    if (cachePath().isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > 1 << 20)
        return Json::array();
    // The false turns exceptions off: broken text gives a discarded value, which is not an object,
    // and so ends as an empty array below.
    const Json all = Json::parse(file.readAll().toStdString(), nullptr, false);
    return all.is_object() && all.contains("tools") && all["tools"].is_array() ? all["tools"]
                                                                               : Json::array();
}

std::optional<QString> keptLine(const ToolIdentity& id) {
    const Json wanted = identityJson(id);
    for (const Json& entry : readCache()) {
        if (!entry.is_object() || !entry.contains("line") || !entry["line"].is_string())
            continue;
        // The sizes must agree too: the six identity fields plus "line" make 7. An entry with an
        // extra or missing field is therefore no match, even if the fields it has are equal.
        bool same = entry.size() == wanted.size() + 1;
        for (auto it = wanted.begin(); same && it != wanted.end(); ++it)
            same = entry.contains(it.key()) && entry[it.key()] == it.value();
        if (same)
            return QString::fromStdString(entry["line"].get<std::string>());
    }
    return std::nullopt;
}

// Replaces the entry for the same path; written whole, so a reader never
// sees half a file.
void keep(const ToolIdentity& id, const QString& line) {
    if (cachePath().isEmpty())
        return;
    // Built anew from the entries of other paths, so each canonical path has one entry and an
    // upgraded binary replaces its old line. If the file could not be read, it starts again with
    // this entry alone.
    Json tools = Json::array();
    for (const Json& entry : readCache())
        if (entry.is_object() && entry.value("path", std::string()) != id.path.toStdString())
            tools.push_back(entry);
    Json entry = identityJson(id);
    entry["line"] = line.toStdString();
    tools.push_back(entry);
    QDir().mkpath(QFileInfo(cachePath()).absolutePath());
    QSaveFile file(cachePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QByteArray::fromStdString(Json{{"tools", tools}}.dump(2)));
    // QSaveFile writes to a temporary file and puts it in place only here; without the commit the
    // old file would stay.
    file.commit();
}

} // namespace

std::optional<ToolIdentity> ToolIdentity::of(const QString& path) {
    // Symlinks are resolved first, so a link pointed at another binary gives another identity. The
    // result is empty for a missing file or a dangling link.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(canonical).constData(), &st) != 0)
        return std::nullopt;
    ToolIdentity id;
    id.path = canonical;
    id.size = st.st_size;
#ifdef __APPLE__
    id.modifiedNs = nanoseconds(st.st_mtimespec);
    id.changedNs = nanoseconds(st.st_ctimespec);
#else
    id.modifiedNs = nanoseconds(st.st_mtim);
    id.changedNs = nanoseconds(st.st_ctim);
#endif
    id.inode = st.st_ino;
    id.device = st.st_dev;
    return id;
}

void ToolVersions::setCacheFile(const QString& path) {
    cachePath() = path;
}

QString ToolVersions::cacheFile() {
    return cachePath();
}

std::optional<ToolVersionAnswer> ToolVersions::known(const QString& toolPath) {
    const auto it = knownAnswers().constFind(toolPath);
    return it == knownAnswers().cend() ? std::nullopt : std::optional(*it);
}

void ToolVersions::forgetKnown() {
    knownAnswers().clear();
}

void ToolVersions::ask(const QString& toolPath, QObject* context,
                       std::function<void(const ToolVersionAnswer&)> done) {
    // Taken before the tool runs, to be compared with the identity after it. With no file there is
    // no identity, and the tool is still started, so that the start error supplies the problem
    // text.
    const std::optional<ToolIdentity> before = ToolIdentity::of(toolPath);
    if (before) {
        if (const std::optional<QString> line = keptLine(*before)) {
            const ToolVersionAnswer answer{*line, {}, true};
            knownAnswers().insert(toolPath, answer);
            done(answer);
            return;
        }
    }
    const QStringList args{QStringLiteral("version")};
    runToCompletion(
        ToolCommand(toolPath, args).withTimeLimit(KestruneCore::kAnswerLimitMs), context,
        [toolPath, args, before, done](const ProcessResult& r) {
            ToolVersionAnswer answer;
            if (!r.started()) {
                answer.problem = r.startError;
            } else if (r.timedOut) {
                answer.problem = hungText(toolPath, args, KestruneCore::kAnswerLimitMs);
            } else {
                answer.line = r.stdoutText.section(QLatin1Char('\n'), 0, 0).trimmed();
                // Exit status 0 with an empty first line is a failure too, since there would be no
                // version to keep.
                if (r.exitCode != 0 || answer.line.isEmpty()) {
                    // Standard error is preferred as the reason, with the first output line as the
                    // fallback. It has to be read before answer.line is cleared below.
                    const QString said =
                        r.stderrText.trimmed().isEmpty() ? answer.line : r.stderrText.trimmed();
                    answer.problem =
                        QStringLiteral("%1 version failed (exit status %2)%3")
                            .arg(QFileInfo(toolPath).fileName())
                            .arg(r.exitCode)
                            .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said);
                    answer.line.clear();
                }
            }
            // Kept only for the binary that answered: one replaced while it
            // ran is asked again next time.
            if (answer.problem.isEmpty() && before && ToolIdentity::of(toolPath) == before)
                keep(*before, answer.line);
            // Failures are not remembered, so the next ask tries the tool again.
            if (answer.problem.isEmpty())
                knownAnswers().insert(toolPath, answer);
            done(answer);
        });
}
