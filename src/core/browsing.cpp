/*
 * Runs rclone to list a folder or to make one, and turns its JSON listing into entries. lsdPath()
 * feeds the output to a ListingReader piece by piece and gathers the error text beside it. When
 * the process ends, a start error, then a non-zero exit code, then the reader's own result decides
 * what done gets. parseListing() instead decodes a complete text in one go and sorts it itself.
 */
#include "core/kestrune_core.h"
#include "core/listing_decoder.h"

#include "utils/console.h"

namespace {

// What went wrong, short enough to show. A parse error quotes the text it
// stopped at, which in broken output can be megabytes long.
QString errorText(const std::exception& e) {
    // Counted in UTF-8 bytes, not characters: a message of 1500 bytes keeps its first 1000 and
    // gains "...".
    constexpr qsizetype kLongest = 1000;
    const QByteArrayView what(e.what());
    if (what.size() <= kLongest)
        return QString::fromUtf8(what);
    return QString::fromUtf8(what.first(kLongest)) + QStringLiteral("...");
}

} // namespace

Result<QList<FsEntity>> KestruneCore::parseListing(const QString& output) {
    // No output is an empty listing and a success, settled before the JSON parser sees it.
    if (output.isEmpty())
        return Result<QList<FsEntity>>::success({});
    try {
        const QByteArray utf8 = output.toUtf8();
        // The two pointers bound utf8's own buffer, so it has to be a named local that outlives
        // the parse.
        const Json doc = json_read::parse(utf8.constData(), utf8.constData() + utf8.size());
        // Valid JSON that is no array, such as {}, is refused before any element is read.
        if (!doc.is_array())
            throw TypeError(std::string("type '") + doc.type_name() +
                            "' is not a subtype of type 'List<dynamic>'");
        QList<FsEntity> entries;
        entries.reserve(static_cast<qsizetype>(doc.size()));
        for (const Json& element : doc)
            entries << FsEntity::fromJson(element);
        sortFoldersFirst(entries);
        return Result<QList<FsEntity>>::success(std::move(entries));
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("解析 JSON 时出现错误: ") + errorText(e));
        return Result<QList<FsEntity>>::failure(errorText(e));
    }
}

// done must hold a function: unlike in mkdir(), it is called without a test.
void KestruneCore::lsdPath(const QString& location, QObject* context,
                           std::function<void(const Result<QList<FsEntity>>&)> done) {
    const QStringList args{QStringLiteral("lsjson"), location, QStringLiteral("--max-depth"),
                           QStringLiteral("1")};
    consoleLine(QStringLiteral("列出的 remote路径为 ") + location);
    consoleLine(QStringLiteral("执行的命令: ") + rclonePath + QLatin1Char(' ') +
                args.join(QLatin1Char(' ')));

    // The listing is decoded while rclone is still writing it, so that only
    // the sort is left once it has exited.
    struct Listing {
        ListingReader reader;
        QString err;
    };
    // Shared by the three handlers below, so it lives as long as the last of them.
    auto listing = std::make_shared<Listing>();
    ToolHandlers handlers;
    // Passed on as raw bytes, since a piece may end in the middle of a UTF-8 character.
    handlers.outputBytes = [listing](const QByteArray& bytes) { listing->reader.piece(bytes); };
    handlers.error = [listing](const QString& piece) { listing->err += piece; };
    handlers.ended = [listing, done](const ProcessResult& ended) {
        // A copy, because the result arrives const and failureText() needs the error text gathered
        // in err.
        ProcessResult r = ended;
        r.stderrText = listing->err;
        // A process that never started has no exit code to judge; returning here keeps done to a
        // single call.
        if (!r.started()) {
            consoleLine(r.startError);
            done(Result<QList<FsEntity>>::failure(r.startError));
            return;
        }
        consoleBytes(QStringLiteral("执行返回的结果是 "), listing->reader.output());
        ListingReader::Listing read = listing->reader.finish();
        // The tool's own words beat a decoding error of its half-written
        // output.
        if (r.exitCode != 0)
            done(Result<QList<FsEntity>>::failure(
                failureText(r, QStringLiteral("rclone lsjson"), rcloneErrorText)));
        else
            done(read.entries);
    };
    ToolRun::start({rclonePath, args}, context, std::move(handlers));
}

void KestruneCore::mkdir(const QString& location, QObject* context,
                         std::function<void(const Result<void>&)> done) {
    // With an empty done the folder is still requested, but the outcome is dropped.
    runToCompletion(rclonePath, {QStringLiteral("mkdir"), location}, context,
                    [done](const ProcessResult& r) {
                        if (done)
                            done(r.ok() ? Result<void>::success()
                                        : Result<void>::failure(failureText(
                                              r, QStringLiteral("rclone"), rcloneErrorText)));
                    });
}
