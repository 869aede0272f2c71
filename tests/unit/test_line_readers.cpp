// The readers of tool output, fed in-process: every stream is handed over
// whole, cut in two at every position, and one character (or byte) at a
// time. The tool's pipes decide where real output is cut, so each reader must
// give the same result for any cut.

#include "core/kestrune_core.h"
#include "core/line_splitter.h"
#include "core/listing_decoder.h"
#include "core/restic_output.h"
#include "core/snapshot_index.h"
#include "core/transfer_log.h"
#include "core/transfer_preview.h"
#include "records.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Calls run with the pieces of every cut of stream: whole, in two at each
// position, and one element at a time; cut names which one for a failure.
template <typename Text>
void forEachCut(const Text& stream,
                const std::function<void(const QList<Text>& pieces, const std::string& cut)>& run) {
    // A stream of n elements gives n + 3 runs: one whole, n + 1 cut in two, one in single
    // elements. For "ab" that is 5. Nothing is reset between the calls, so run must start with a
    // fresh reader each time.
    run({stream}, "whole");
    // The position goes up to size() inclusive, so the first and the last cut hand over an empty
    // piece. A reader must take that as nothing, neither as a blank line nor as the end.
    for (qsizetype at = 0; at <= stream.size(); ++at)
        run({stream.left(at), stream.mid(at)}, "cut at " + std::to_string(at));
    // An element is a UTF-16 unit of a QString or a byte of a QByteArray, so 😀 falls into two
    // pieces or into four. An empty stream gives no pieces at all here, and the reader sees only
    // its finish.
    QList<Text> single;
    for (qsizetype i = 0; i < stream.size(); ++i)
        single << stream.mid(i, 1);
    run(single, "one at a time");
}

} // namespace

TEST(LineBuffer, SameLinesForEveryCut) {
    struct Case {
        const char* name;
        QString stream;
        QStringList lines;
    };
    // In "a\n\n\nb\n" the first newline ends a and the next two each end an empty line, which
    // makes four lines with b. A CR is dropped only at the end of a line, before its LF or as the
    // very last character; elsewhere it belongs to the text.
    const Case cases[] = {
        {"nothing", "", {}},
        {"two lines", "a\nb\n", {"a", "b"}},
        {"CRLF ends", "a\r\nb\r\n", {"a", "b"}},
        {"empty lines are lines", "a\n\n\nb\n", {"a", "", "", "b"}},
        {"last line without newline", "a\nlast", {"a", "last"}},
        {"last line ends in a lone CR", "a\nb\r", {"a", "b"}},
        {"CR inside a line stays", "a\rb\n", {"a\rb"}},
        {"characters beyond one UTF-16 unit",
         QString::fromUtf8("ü€😀\n日本\n"),
         {QString::fromUtf8("ü€😀"), QString::fromUtf8("日本")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forEachCut<QString>(c.stream, [&](const QList<QString>& pieces, const std::string& cut) {
            LineBuffer buffer;
            QStringList lines;
            auto take = [&](const QString& line) { lines << line; };
            for (const QString& piece : pieces)
                buffer.feed(piece, take);
            buffer.finish(take);
            EXPECT_EQ(lines, c.lines) << cut;
            // After finish the buffer holds nothing, not even the lone CR that was left out of the
            // last line.
            EXPECT_TRUE(buffer.isEmpty()) << cut;
        });
        // The splitter under it, with the bytes also cut inside a character.
        forEachCut<QByteArray>(
            c.stream.toUtf8(), [&](const QList<QByteArray>& pieces, const std::string& cut) {
                LineSplitter splitter;
                QStringList lines;
                // Bytes become text only here, when the line is whole. Decoding piece by piece
                // would spoil a character whose bytes lie on both sides of a cut.
                auto take = [&](QByteArrayView line) { lines << QString::fromUtf8(line); };
                // The second callback reports a line the splitter did not hand on. None of these
                // streams may lose one, so any call fails the test.
                auto dropped = [&](qsizetype) { ADD_FAILURE() << "dropped a line"; };
                for (const QByteArray& piece : pieces)
                    splitter.feed(piece, take, dropped);
                splitter.finish(take, dropped);
                EXPECT_EQ(lines, c.lines) << "bytes " << cut;
                EXPECT_TRUE(splitter.isEmpty()) << "bytes " << cut;
            });
    }
}

// Lines are handed on during feed, but only those whose newline has come. The rest waits in the
// buffer for the next piece or for finish.
TEST(LineBuffer, HandsOnALineOnlyOnceItsEndHasArrived) {
    LineBuffer buffer;
    QStringList lines;
    auto take = [&](const QString& line) { lines << line; };
    buffer.feed("first par", take);
    EXPECT_TRUE(lines.isEmpty());
    buffer.feed("t\r", take);
    EXPECT_TRUE(lines.isEmpty()) << "a CR may still be followed by its LF";
    // The LF completes the CRLF begun in the piece before, so the CR goes and the parts join to
    // "first part". The text after the LF starts a new line, which is held back.
    buffer.feed("\nsecond", take);
    EXPECT_EQ(lines, QStringList{"first part"});
    EXPECT_FALSE(buffer.isEmpty());
    buffer.finish(take);
    EXPECT_EQ(lines, (QStringList{"first part", "second"}));
    buffer.finish(take);
    EXPECT_EQ(lines.size(), 2) << "finish hands on the last line once";
}

namespace {

// name goes into the JSON as it stands, so a caller must pass it already escaped: a backslash and
// an n in the argument become a newline when the line is read. It is filled in last, so a percent
// sign in it is not taken for a placeholder.
QString rcloneStats(int bytes, const char* name = "f") {
    return QString(
               R"({"level":"info","msg":"s","source":"accounting/stats.go:482","stats":{"bytes":%1,"transferring":[{"dstFs":"d","name":"%2","size":1,"srcFs":"s","percentage":5}]},"time":"t"})")
        .arg(bytes)
        .arg(QString::fromUtf8(name));
}

} // namespace

// The reader gives nothing back: it writes into the task it was made with. stats and lastError are
// the task's own fields, and rxStats must end up equal to stats for whoever observes the task.
TEST(TransferLogReader, SameResultForEveryCut) {
    struct Case {
        const char* name;
        QString stream;
        int bytes;
        QStringList inFlight;
        QString error;
    };
    const QString s1 = rcloneStats(1), s2 = rcloneStats(2);
    // The message ends in an escaped newline, which lastError must not keep.
    const QString rcloneError =
        R"({"level":"error","msg":"Failed to copy: x: permission denied\n","source":"operations/copy.go:1","time":"t"})";
    // A line that is not JSON counts as an error text, and statistics that follow do not clear it.
    // A later failure replaces an earlier one, so the closing "Failed to copy" wins over "Attempt
    // 3/3 failed". Blank lines and JSON that does not fit leave both the error and the last
    // statistics alone.
    const Case cases[] = {
        {"two lines", s1 + "\n" + s2 + "\n", 2, {"f"}, ""},
        {"plain line between", s1 + "\nnot json at all\n" + s2 + "\n", 2, {"f"}, "not json at all"},
        {"escaped characters in a name",
         rcloneStats(3, R"(new\nline\t\"q\" \u00fc)") + "\n",
         3,
         {QString::fromUtf8("new\nline\t\"q\" ü")},
         ""},
        {"characters beyond one UTF-16 unit",
         rcloneStats(4, "ü日😀") + "\n",
         4,
         {QString::fromUtf8("ü日😀")},
         ""},
        {"last line without newline", s1 + "\n" + s2, 2, {"f"}, ""},
        {"CRLF ends", s1 + "\r\n" + s2 + "\r\n", 2, {"f"}, ""},
        {"blank lines", "\n\n" + s1 + "\n\n", 1, {"f"}, ""},
        {"error line, then statistics",
         rcloneError + "\n" + s1 + "\n",
         1,
         {"f"},
         "Failed to copy: x: permission denied"},
        {"plain-text fatal error at the end",
         s1 + "\nFailed to copy: directory not found\n",
         1,
         {"f"},
         "Failed to copy: directory not found"},
        // rclone 1.7x: the closing summary at level notice, start-up failures at critical.
        {"closing summary at notice level",
         s1 + "\n" +
             R"({"level":"error","msg":"Attempt 3/3 failed with 1 errors and: directory not found","source":"cmd/cmd.go:283","time":"t"})" +
             "\n" +
             R"({"level":"notice","msg":"Failed to copy: directory not found","source":"cmd/cmd.go:334","time":"t"})" +
             "\n",
         1,
         {"f"},
         "Failed to copy: directory not found"},
        {"fatal start-up error at critical level",
         QString(
             R"j({"level":"critical","msg":"Failed to create file system for \"nosuch:x\": didn't find section in config file (\"nosuch\")","source":"cmd/cmd.go:102","time":"t"})j") +
             "\n",
         0,
         {},
         "Failed to create file system for \"nosuch:x\": didn't find section in config file "
         "(\"nosuch\")"},
        {"other notices are not failures",
         s1 + "\n" +
             R"({"level":"notice","msg":"Signal received: terminated","source":"x","time":"t"})" +
             "\n",
         1,
         {"f"},
         ""},
        {"a line that does not read changes nothing",
         s1 + "\n" + R"({"level":"info","stats":{"bytes":"many"}})" + "\n",
         1,
         {"f"},
         ""},
    };
    QuietConsole quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forEachCut<QString>(c.stream, [&](const QList<QString>& pieces, const std::string& cut) {
            auto task = std::make_shared<CloudTask>("u", "a:", "b:", 0, 0, QStringList{}, Stats{});
            TransferLogReader reader(task);
            for (const QString& piece : pieces)
                reader.piece(piece);
            // Hands on a last line that has no newline. Without this call the uncut stream of
            // "last line without newline" would stop at 1 byte instead of 2.
            reader.finish();
            EXPECT_EQ(task->stats.bytes, c.bytes) << cut;
            QStringList names;
            for (const Transferring& t : task->stats.transferring)
                names << t.name;
            EXPECT_EQ(names, c.inFlight) << cut;
            EXPECT_EQ(task->lastError, c.error) << cut;
            EXPECT_EQ(task->rxStats.value(), task->stats) << cut;
        });
    }
}

// What rclone 1.75 did on the server, from its own lines: a move into a
// folder that was there (file by file, each a rename on the server), and a
// move into a new folder (the whole folder at once, counted nowhere in its
// statistics).
TEST(TransferLogReader, KeepsWhatTheServerDid) {
    // The failed directory move must not count as a folder moved. Only one "Moved (server-side)"
    // line is here while the statistics say 2, and 2 is expected, so file moves are taken from the
    // statistics and not by counting lines.
    const QString intoExisting = QString(
        R"j({"time":"t","level":"info","msg":"Server side directory move failed - fallback to file moves: can't copy directory - destination already exists","object":"Local file system at /x/b2","objectType":"*local.Fs","source":"sync/sync.go:1420"})j"
        "\n"
        R"j({"time":"t","level":"info","msg":"Moved (server-side)","object":"m2","objectType":"*local.Object","source":"operations/operations.go:495"})j"
        "\n"
        R"j({"time":"t","level":"info","msg":"\nTransferred: 4 B\n","stats":{"bytes":4,"checks":2,"deletedDirs":0,"deletes":1,"elapsedTime":0.0004,"errors":0,"eta":null,"fatalError":false,"listed":5,"renames":2,"retryError":false,"serverSideCopies":0,"serverSideCopyBytes":0,"serverSideMoveBytes":4,"serverSideMoves":2,"speed":0,"totalBytes":4,"totalChecks":2,"totalTransfers":2,"transferTime":0.0002,"transfers":2},"source":"accounting/stats.go:549"})j"
        "\n");
    // The opposite case: every count in the statistics is 0, so the one folder move can be known
    // only from the message of the first line.
    const QString wholeFolder = QString(
        R"j({"time":"t","level":"info","msg":"Server side directory move succeeded","object":"Local file system at /x/dst2","objectType":"*local.Fs","source":"sync/sync.go:1416"})j"
        "\n"
        R"j({"time":"t","level":"info","msg":"\nTransferred: 0 B\n","stats":{"bytes":0,"checks":0,"deletedDirs":0,"deletes":0,"elapsedTime":0.00001,"errors":0,"eta":null,"fatalError":false,"listed":0,"renames":0,"retryError":false,"serverSideCopies":0,"serverSideCopyBytes":0,"serverSideMoveBytes":0,"serverSideMoves":0,"speed":0,"totalBytes":0,"totalChecks":0,"totalTransfers":0,"transferTime":0,"transfers":0},"source":"accounting/stats.go:549"})j"
        "\n");
    // A server-side count of the wrong kind costs only itself: "3" and -4 read as 0, while
    // transfers on the same line is still taken as 3. A bad bytes value, in the test above, makes
    // the whole line count for nothing.
    const struct {
        const char* name;
        QString stream;
        TransferWork work;
        int64_t transfers;
    } cases[] = {
        {"into a folder that was there", intoExisting, {0, 2, 0}, 2},
        {"into a new folder", wholeFolder, {0, 0, 1}, 0},
        {"a count of the wrong kind reads as none",
         R"j({"level":"info","msg":"x","source":"s","time":"t","stats":{"serverSideCopies":"3","serverSideMoves":-4,"transfers":3}})j"
         "\n",
         {0, 0, 0},
         3},
    };
    // Checked once the console speaks again, so that a failure is read.
    QStringList wrong;
    {
        QuietConsole quiet;
        for (const auto& c : cases)
            forEachCut<QString>(c.stream, [&](const QList<QString>& pieces,
                                              const std::string& cut) {
                auto task =
                    std::make_shared<CloudTask>("u", "a:", "b:", 0, 1, QStringList{}, Stats{});
                TransferLogReader reader(task);
                for (const QString& piece : pieces)
                    reader.piece(piece);
                reader.finish();
                const TransferWork& w = task->work;
                // One broken rule can fail at hundreds of cuts, so failures are gathered here, and
                // the check at the end prints their number and the first three.
                if (w != c.work || task->stats.transfers != c.transfers)
                    wrong << QStringLiteral("%1, %2: %3 copies, %4 moves, %5 folders, %6 transfers")
                                 .arg(c.name, QString::fromStdString(cut))
                                 .arg(w.serverSideCopies)
                                 .arg(w.serverSideMoves)
                                 .arg(w.folderMoves)
                                 .arg(task->stats.transfers);
            });
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " cuts wrong, first: "
                                 << wrong.mid(0, 3).join("; ").toStdString();
}

namespace {

QString resticStatus(double done, const char* file = "/d/f") {
    return QString(
               R"({"message_type":"status","percent_done":%1,"total_files":4,"files_done":1,"total_bytes":100,"bytes_done":%2,"current_files":["%3"]})")
        .arg(done)
        .arg(done * 100)
        .arg(QString::fromUtf8(file));
}

// What a run left in its task, copied out so that it can be compared after the task is gone.
struct ResticSeen {
    ResticProgress progress;
    QString error;
};

// Feeds one run's standard output and error to a reader over a fresh task.
template <typename Task>
ResticSeen readRestic(ResticRun kind, std::shared_ptr<Task> task, const QList<QString>& out,
                      const QList<QString>& err) {
    // kind is passed apart from the Task type, so callers must keep the two in step.
    ResticOutput<Task> reader(kind, task);
    // Interleaved, as the two pipes may be read in any order.
    for (qsizetype i = 0; i < std::max(out.size(), err.size()); ++i) {
        // When one list runs out the other goes on alone. With three pieces of output and one of
        // error the order is output, error, output, output.
        if (i < out.size())
            reader.output(out.at(i));
        if (i < err.size())
            reader.error(err.at(i));
    }
    // Either stream may end without a newline, so its last line can still be waiting until this
    // call.
    reader.finish();
    EXPECT_EQ(task->rxStats.value(), task->stats);
    return {task->stats, task->lastError};
}

} // namespace

TEST(ResticOutput, SameResultForEveryCut) {
    TestEnv env; // a backup's errors also go to the log under HOME
    const QString summaryBackup =
        R"({"message_type":"summary","files_new":4,"files_changed":0,"files_unmodified":0,"dirs_new":1,"dirs_changed":0,"dirs_unmodified":0,"data_blobs":4,"tree_blobs":2,"data_added":100,"data_added_packed":90,"total_files_processed":4,"total_bytes_processed":100,"total_duration":0.5,"backup_start":"2026-12-15T03:40:17.106742604Z","backup_end":"2026-12-15T03:40:17.884470838Z","snapshot_id":"7da8956b"})";
    // The summary has no percentage of its own, yet the progress is expected to read 1 after it,
    // even when no status line came before.
    const QString summaryRestore =
        R"({"message_type":"summary","total_files":4,"files_restored":4,"total_bytes":100,"bytes_restored":100})";
    struct Case {
        const char* name;
        ResticRun kind;
        QString out, err;
        // With nothing read from standard output the type is already "status" and the percentage
        // 0, as the cases with error text alone show. So "status" here does not prove that a
        // status line was read.
        QString type;
        double percent;
        QString file;
        QString error;
    };
    const ResticRun backup = ResticRun::Backup, restore = ResticRun::Restore;
    // The two streams are judged differently: a plain line on standard output is passed over,
    // while on standard error it becomes the error. A message about one item is put together as
    // item, colon, text, giving "/d/x: permission denied". A backup's summary sets the percentage
    // to 1 but leaves the type at "status"; a restore's summary changes the type too.
    const Case cases[] = {
        {"status lines, the last one wins", backup,
         resticStatus(0.1) + "\n" + resticStatus(0.2) + "\n" + resticStatus(0.3) + "\n", "",
         "status", 0.3, "/d/f", ""},
        {"plain line between", backup,
         resticStatus(0.1) + "\nnot json\n" + resticStatus(0.4) + "\n", "", "status", 0.4, "/d/f",
         ""},
        {"escaped names", backup, resticStatus(0.5, R"(/d/new\nline\ttab\\back\"q)") + "\n", "",
         "status", 0.5, "/d/new\nline\ttab\\back\"q", ""},
        {"characters beyond one UTF-16 unit", backup, resticStatus(0.5, "/d/ü日😀") + "\n", "",
         "status", 0.5, QString::fromUtf8("/d/ü日😀"), ""},
        {"last line without newline", backup, resticStatus(0.1) + "\n" + resticStatus(0.6), "",
         "status", 0.6, "/d/f", ""},
        {"other message types are skipped", backup,
         resticStatus(0.2) + "\n" +
             R"({"message_type":"verbose_status","action":"new","item":"/d/x"})" + "\n",
         "", "status", 0.2, "/d/f", ""},
        {"a status that does not read keeps the last progress", backup,
         resticStatus(0.2) + "\n" + R"({"message_type":"status","percent_done":"half"})" + "\n", "",
         "status", 0.2, "/d/f", ""},
        // restic may end on a status well short of 100 %; its summary completes it.
        {"a backup's summary completes its progress", backup,
         resticStatus(0.3) + "\n" + summaryBackup + "\n", "", "status", 1, "", ""},
        {"restore ends on the summary", restore, resticStatus(0.5) + "\n" + summaryRestore + "\n",
         "", "summary", 1, "", ""},
        {"restore with only a summary", restore, summaryRestore + "\n", "", "summary", 1, "", ""},
        {"exit_error on stderr", backup, resticStatus(0.2) + "\n",
         R"({"message_type":"exit_error","code":1,"message":"Fatal: all source directories/files do not exist"})"
         "\n",
         "status", 0.2, "/d/f", "Fatal: all source directories/files do not exist"},
        {"plain stderr text with CRLF", restore, "", "Fatal: unable to open config file\r\n",
         "status", 0, "", "Fatal: unable to open config file"},
        {"error with its item", backup, "",
         R"({"message_type":"error","error":{"message":"permission denied"},"during":"archival","item":"/d/x"})"
         "\n",
         "status", 0, "", "/d/x: permission denied"},
        {"the last error wins", restore, "",
         "Fatal: first\n" +
             QString(R"({"message_type":"exit_error","code":1,"message":"Fatal: second"})"),
         "status", 0, "", "Fatal: second"},
    };
    QuietConsole quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new task for every run, so neither progress nor an error carries over from one
        // cut to the next.
        auto check = [&](const QList<QString>& out, const QList<QString>& err,
                         const std::string& cut) {
            const ResticSeen seen =
                c.kind == ResticRun::Backup
                    ? readRestic(c.kind,
                                 std::make_shared<CloudBackup>("b", "t", QStringList{"/d"}, "",
                                                               Repository{}, ResticProgress{}, 1),
                                 out, err)
                    : readRestic(c.kind,
                                 std::make_shared<CloudRetore>("t", QStringList{}, "", "/tmp/t",
                                                               "r", "4bd6e1c3", ResticProgress{},
                                                               1),
                                 out, err);
            EXPECT_EQ(seen.progress.messageType, c.type) << cut;
            EXPECT_DOUBLE_EQ(seen.progress.percentDone, c.percent) << cut;
            // value(0) gives an empty string when the list is empty, so cases without a current
            // file need no branch.
            EXPECT_EQ(seen.progress.currentFiles.value(0), c.file) << cut;
            EXPECT_EQ(seen.error, c.error) << cut;
        };
        // Only one stream is cut at a time while the other comes whole. Cutting both at every
        // position would multiply the number of runs.
        forEachCut<QString>(c.out, [&](const QList<QString>& out, const std::string& cut) {
            check(out, {c.err}, "stdout " + cut);
        });
        forEachCut<QString>(c.err, [&](const QList<QString>& err, const std::string& cut) {
            check({c.out}, err, "stderr " + cut);
        });
    }
}

namespace {

// What the listing gives when its bytes arrive in these pieces.
ListingReader::Listing decodeInPieces(const QList<QByteArray>& pieces) {
    // The result is known only at finish: a piece may already have decoded some entries, but a
    // later fault in the document still takes them all back.
    ListingReader reader;
    for (const QByteArray& piece : pieces)
        reader.piece(piece);
    return reader.finish();
}

} // namespace

TEST(ListingDecoder, EveryCutGivesTheWholeDocumentsResult) {
    const QByteArray a =
        R"({"Path":"a","Name":"a","Size":-1,"MimeType":"inode/directory","ModTime":"t","IsDir":true})";
    const QByteArray b =
        R"({"Path":"b.txt","Name":"b.txt","Size":3,"MimeType":"text/plain","ModTime":"t","IsDir":false})";
    // Brackets and commas inside names, an escaped newline, several bytes per character.
    const QByteArray odd =
        R"({"Path":"x],\n{ü日","Name":"x],\n{ü日","Size":1,"MimeType":"text/plain","ModTime":"t","IsDir":false})";
    // Lacks MimeType, which is enough to make an element unreadable.
    const QByteArray bad = R"({"Path":"c","Name":"c","Size":3,"ModTime":"t","IsDir":false})";
    struct Case {
        const char* name;
        QByteArray stream;
        QStringList names;
        bool error;
        // rclone's own shape is decoded line by line as it arrives; anything
        // else is left to the whole-document decoder.
        bool decidedAlong;
    };
    // The expected names are in sorted order, not in stream order: b comes before a in the stream
    // but after it in the list. A bad element keeps decidedAlong true, because the lines still
    // have the usual shape; a missing or trailing comma breaks the shape, so the whole document is
    // decoded instead.
    const Case cases[] = {
        {"empty output", "", {}, false, false},
        {"empty array", "[]\n", {}, false, false},
        {"usual shape",
         "[\n" + b + ",\n" + a + ",\n" + odd + "\n]\n",
         {"a", "b.txt", QString::fromUtf8("x],\n{ü日")},
         false,
         true},
        {"indented, CRLF ends",
         "[\r\n  " + b + ",\r\n  " + a + "\r\n]\r\n",
         {"a", "b.txt"},
         false,
         true},
        {"all on one line", "[" + b + "," + a + "]", {"a", "b.txt"}, false, false},
        {"no final newline", "[\n" + a + "\n]", {"a"}, false, true},
        {"one bad element empties all",
         "[\n" + a + ",\n" + bad + ",\n" + b + "\n]\n",
         {},
         true,
         true},
        {"missing comma", "[\n" + a + "\n" + b + "\n]\n", {}, true, false},
        {"trailing comma", "[\n" + a + ",\n]\n", {}, true, false},
        {"cut off listing", "[\n" + a + ",\n", {}, true, false},
        {"only the opening bracket", "[\n", {}, true, false},
        {"something after the end", "[\n" + a + "\n]\n[]\n", {}, true, false},
    };
    QuietConsole quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // parseListing takes the document in one go and serves as the reference. Each cut must
        // match it both in the entries and in the wording of the error, so a change to one decoder
        // has to be made in the other.
        const Result<QList<FsEntity>> parsed =
            KestruneCore::parseListing(QString::fromUtf8(c.stream));
        const QList<FsEntity> whole = parsed ? parsed.value() : QList<FsEntity>{};
        // Read even when parsing worked; the error of a good result is expected to be empty.
        const QString wholeError = parsed.error();
        EXPECT_EQ(entryNames(whole), c.names);
        EXPECT_EQ(!wholeError.isEmpty(), c.error) << wholeError.toStdString();
        EXPECT_EQ(!parsed, c.error);
        forEachCut<QByteArray>(
            c.stream, [&](const QList<QByteArray>& pieces, const std::string& cut) {
                const ListingReader::Listing d = decodeInPieces(pieces);
                EXPECT_EQ(d.entries.ok(), parsed.ok()) << cut;
                EXPECT_EQ(d.entries ? d.entries.value() : QList<FsEntity>{}, whole) << cut;
                EXPECT_EQ(d.entries.error(), wholeError) << cut;
                // Which decoder settles the result must depend on the document alone, not on where
                // the pieces were cut.
                EXPECT_EQ(d.decidedAlong, c.decidedAlong) << cut;
            });
    }
}

// A value nested 200,000 levels deep, within the line limit: no reader of
// tool output runs out of stack on such a line, and each reads on after it.
TEST(EveryReader, SurvivesAValueNestedTooDeepToWalkByRecursion) {
    TestEnv env; // a backup's errors also go to the log under HOME
    constexpr int kLevels = 200000;
    // The brackets alone take 400,000 bytes: 200,000 to open and as many to close.
    const QByteArray deep = QByteArray(kLevels, '[') + QByteArray(kLevels, ']');
    // A tool's own line with one more member, first, holding it.
    auto with = [&](const QByteArray& line) { return "{\"deep\":" + deep + "," + line.mid(1); };
    // with() puts the deep member in place of the line's opening brace, which makes 400,010 bytes
    // for "{}". Staying under the limit matters: a line refused for its length would never put the
    // nesting to the test.
    ASSERT_LT(with("{}").size(), LineBuffer::kLongestLine);
    auto text = [](const QByteArray& b) { return QString::fromUtf8(b); };
    QuietConsole quiet;

    // restic: progress and errors of a backup and of a restore.
    auto readDeep = [&](ResticRun kind, auto task) {
        // element_type is the class the shared pointer points to, so one lambda serves the backup
        // and the restore.
        ResticOutput<typename decltype(task)::element_type> reader(kind, task);
        const QByteArray status = resticStatus(0.25).toUtf8();
        const QByteArray exitError = R"({"message_type":"exit_error","code":1,"message":"m"})";
        // Each deep line is followed by the same line without the deep member. The reader may pass
        // over the first, but it must still be working when the second comes, and that one alone
        // is enough for the values checked below.
        reader.output(text(with(status) + "\n" + status + "\n"));
        reader.error(text(with(exitError) + "\n" + exitError + "\n"));
        reader.finish();
        EXPECT_EQ(task->stats.percentDone, 0.25);
        EXPECT_EQ(task->lastError, "m");
    };
    readDeep(ResticRun::Backup, std::make_shared<CloudBackup>("b", "t", QStringList{"/d"}, "",
                                                              Repository{}, ResticProgress{}, 1));
    readDeep(ResticRun::Restore,
             std::make_shared<CloudRetore>("t", QStringList{}, "", "/tmp/t", "r", "4bd6e1c3",
                                           ResticProgress{}, 1));
    const QByteArray wrongPassword =
        R"({"message_type":"exit_error","code":1,"message":"wrong password"})";
    // Here both lines come in one text, and the message must still be found in the second.
    EXPECT_EQ(KestruneCore::resticErrorText(text(with(wrongPassword) + "\n" + wrongPassword)),
              "wrong password");

    // A value built that deep in memory is described, not written out.
    Json nested = Json::array();
    // Builds from the inside out, moving each value into the next. Copying would walk through all
    // the levels made so far on every turn, which is the very recursion this test is about.
    for (int i = 0; i < kLevels; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(nested));
        nested = std::move(outer);
    }
    // The password stands beside the deep value, to show that giving up on writing the value out
    // does not let the password through.
    Json withPassword = Json::object();
    withPassword["password"] = "x";
    withPassword["deep"] = std::move(nested);
    const QString echoed = consoleText(withPassword);
    EXPECT_TRUE(echoed.contains("not shown")) << echoed.left(200).toStdString();
    // Searched with its quotes, since a bare x could turn up in other words.
    EXPECT_FALSE(echoed.contains("\"x\""));

    // rclone's transfer log and its dry-run log.
    auto task = std::make_shared<CloudTask>(uuid(), "a:", "b:", 0, 0, QStringList{}, Stats{});
    TransferLogReader log(task);
    // The later statistics win, so 8 must be there whether or not the 7 on the deep line was read.
    log.piece(text(with(rcloneStats(7).toUtf8()) + "\n" + rcloneStats(8).toUtf8() + "\n"));
    log.finish();
    EXPECT_EQ(task->stats.bytes, 8);
    const QByteArray skipped =
        R"x({"level":"notice","msg":"Skipped copy as --dry-run is set (size 5)","skipped":"copy","size":5,"object":"a.txt"})x";
    DryRunReader dryRun;
    dryRun.piece(text(with(skipped) + "\n" + skipped + "\n"));
    dryRun.finish();
    // Both lines tell of the same a.txt, and one entry is expected from them.
    EXPECT_EQ(dryRun.takeEntries().size(), 1);

    // Whole documents: the listing, the remote list and the snapshot list
    // fail with an error, as for any other element that does not read.
    const QByteArray entry =
        R"({"Path":"a","Name":"a","Size":1,"MimeType":"text/plain","ModTime":"t","IsDir":false})";
    // A whole document has no next line to go on with, so one deep element makes the listing fail
    // and no entries are given.
    const Result<QList<FsEntity>> listed =
        KestruneCore::parseListing(text("[\n" + with(entry) + "\n]\n"));
    EXPECT_FALSE(listed);
    EXPECT_FALSE(listed.error().isEmpty());
    // The deep member sits inside the settings of the remote r, one level further down than in the
    // other lines.
    const RemoteListResult remotes =
        KestruneCore::parseRemoteDump(text(R"({"r":)" + with(R"({"type":"local"})") + "}"));
    EXPECT_FALSE(remotes);
    EXPECT_FALSE(remotes.error().isEmpty());
    QString error;
    // An empty list could also mean that there are no snapshots, so the failure has to be read
    // from error.
    EXPECT_TRUE(KestruneCore::parseSnapshots(text("[" + with("{}") + "]"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());

    // The snapshot listing's own reader steps over the value.
    SnapshotIndex index;
    // Unlike above, no plain line follows: the deep lines themselves must be read, first the
    // snapshot and then its file.
    index.addLine(with(
        R"({"time":"2024-03-05T08:01:09Z","tree":"ab","paths":["/d"],"id":"0123abcd0123abcd","short_id":"0123abcd","message_type":"snapshot","struct_type":"snapshot"})"));
    index.addLine(with(
        R"({"name":"f","type":"file","path":"/d/f","size":3,"mtime":"2024-03-05T08:01:09Z","message_type":"node","struct_type":"node"})"));
    // 0 is a valid place in the index, so the check is for not negative rather than for not zero.
    EXPECT_GE(index.findPath("/d/f"), 0);
}

// Only nesting counts, and brackets inside strings are no nesting.
TEST(EveryReader, MeasuresNestingOutsideStrings) {
    // nestsDeeperThan works on a range of characters given by its start and its end, so the text
    // must stay alive during the call.
    auto deeper = [](const QByteArray& text, int limit) {
        return json_read::nestsDeeperThan(text.constData(), text.constData() + text.size(), limit);
    };
    // Object, array, object: three levels, which is at the limit and not beyond it.
    EXPECT_FALSE(deeper(R"({"a":[1,{"b":2}]})", 3));
    // The array around the 2 adds a fourth level, one more than the limit.
    EXPECT_TRUE(deeper(R"({"a":[1,{"b":[2]}]})", 3));
    // The escaped quote does not end the second string, so the brackets after it are still text.
    // Only the outer object counts, which is one level.
    EXPECT_FALSE(deeper(R"({"a":"[[[[{{{{","b":"\"[[[["})", 1));
    // Each array closes before the next one opens, so the depth never passes 1. It also shows that
    // brackets are only counted: four arrays in a row are not one JSON value.
    EXPECT_FALSE(deeper("[][][][]", 1));
}
