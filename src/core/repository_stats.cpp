#include "core/repository_stats.h"

#include "core/kestrune_core.h"
#include "model/json_read.h"

#include <QDateTime>

#include <memory>

namespace {

Json decodeObject(const QString& output, const char* mode) {
    // restic prints the one JSON object on a line of its own; anything
    // before it (a warning) is not part of it.
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Searches from the end, so the last line that is a JSON object wins and a warning after it is
    // skipped as well. If no line fits, the TypeError below is turned into an error text by
    // decodeRepositoryStats.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray utf8 = it->trimmed().toUtf8();
        const Json json =
            json_read::parseOrDiscarded(utf8.constData(), utf8.constData() + utf8.size());
        if (json.is_object())
            return json;
    }
    throw TypeError(std::string("restic stats --mode ") + mode + " printed no JSON object");
}

// restic leaves out a figure that is 0 (an empty repository has no blobs).
std::int64_t count(const Json& map, const char* key) {
    return json_read::truncatedOrNull(map, key).value_or(0);
}

} // namespace

Result<RepositoryStats> decodeRepositoryStats(const QString& rawData, const QString& restoreSize) {
    try {
        const Json raw = decodeObject(rawData, "raw-data");
        const Json files = decodeObject(restoreSize, "restore-size");
        RepositoryStats stats;
        stats.storedBytes = count(raw, "total_size");
        // Before compression (repository version 1) restic gives no
        // uncompressed size: it is the stored size then.
        stats.uncompressedBytes =
            json_read::truncatedOrNull(raw, "total_uncompressed_size").value_or(stats.storedBytes);
        stats.blobCount = count(raw, "total_blob_count");
        stats.fileBytes = count(files, "total_size");
        stats.fileCount = count(files, "total_file_count");
        stats.snapshotCount = count(files, "snapshots_count");
        // restic's own figure: uncompressed over stored (what deduplication
        // saved is in savingRatio()).
        stats.compressionRatio = json_read::realOr(
            raw, "compression_ratio",
            stats.storedBytes > 0 ? double(stats.uncompressedBytes) / double(stats.storedBytes)
                                  : 0.0);
        return Result<RepositoryStats>::success(stats);
    } catch (const TypeError& e) {
        return Result<RepositoryStats>::failure(QString::fromUtf8(e.what()));
    }
}

void computeRepositoryStats(const Repository& repository, QObject* context,
                            std::function<void(const Result<RepositoryStats>&)> done) {
    struct Both {
        std::optional<ProcessResult> raw;
        std::optional<ProcessResult> files;
    };
    auto both = std::make_shared<Both>();
    auto finish = [both, done] {
        if (!both->raw || !both->files)
            return;
        for (const ProcessResult* run : {&*both->raw, &*both->files})
            if (!run->ok()) {
                done(Result<RepositoryStats>::failure(
                    failureText(*run, QStringLiteral("restic"), KestruneCore::resticErrorText)));
                return;
            }
        Result<RepositoryStats> stats =
            decodeRepositoryStats(both->raw->stdoutText, both->files->stdoutText);
        if (stats)
            stats->computedAtMs = QDateTime::currentMSecsSinceEpoch();
        done(stats);
    };
    const auto run = [&](const QString& mode, std::function<void(const ProcessResult&)> ended) {
        // --no-lock: figures for the page never keep a backup waiting.
        const QStringList args{QStringLiteral("stats"), QStringLiteral("--json"),
                               QStringLiteral("--mode"), mode, QStringLiteral("--no-lock")};
        runToCompletion(
            ToolCommand(KestruneCore::resticPath, args, KestruneCore::resticEnvironment(repository))
                .logged(),
            context, std::move(ended));
    };
    run(QStringLiteral("raw-data"), [both, finish](const ProcessResult& r) {
        both->raw = r;
        finish();
    });
    run(QStringLiteral("restore-size"), [both, finish](const ProcessResult& r) {
        both->files = r;
        finish();
    });
}
