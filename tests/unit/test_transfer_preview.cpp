// The reader of a --dry-run log, over real rclone output saved in the
// fixtures and over lines written for the cases rclone rarely shows.

#include "core/kestrune_core.h"
#include "core/transfer_preview.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <limits>

#include <ostream>

namespace {

using A = PreviewEntry::Action;

// Builds an expected entry in one line. A size of -1 stands for a size the log does not give, as
// for the deleted folders below, while 0 is a real size of an empty file.
PreviewEntry entry(A action, const QString& path, qint64 size, bool folder = false,
                   const QString& what = {}) {
    PreviewEntry e;
    e.action = action;
    e.path = path;
    e.size = size;
    e.folder = folder;
    e.what = what;
    return e;
}

// The log is decoded from UTF-8 as a whole, before any test cuts it, so a cut can split a line or
// a name but not the bytes of one character. KESTRUNE_FIXTURES_DIR has to be a string literal,
// because it is joined to the slash at compile time.
QString fixture(const char* name) {
    return QString::fromUtf8(TestEnv::readFile(QStringLiteral(KESTRUNE_FIXTURES_DIR "/") + name));
}

struct Read {
    QList<PreviewEntry> entries;
    QString failure;
};

// Feeds one reader piece by piece and drains it after each piece. The lists are added up, so an
// entry handed out by two calls of takeEntries() would show up twice and fail the comparison.
Read readPieces(const QStringList& pieces) {
    DryRunReader reader;
    Read read;
    for (const QString& piece : pieces) {
        reader.piece(piece);
        read.entries += reader.takeEntries();
    }
    // A last line without a newline has nothing else to mark its end, so finish() comes before the
    // final takeEntries() and before the failure text is read. Without that second drain, an entry
    // completed by finish() would be lost.
    reader.finish();
    read.entries += reader.takeEntries();
    read.failure = reader.failureText();
    return read;
}

} // namespace

// Lets GoogleTest print an entry readably when a comparison fails. It stands outside the unnamed
// namespace so that lookup by argument type can find it from inside the library's templates. The
// action is printed as its number.
std::ostream& operator<<(std::ostream& os, const PreviewEntry& e) {
    return os << "{" << int(e.action) << ", " << e.path.toStdString() << ", " << e.size << ", "
              << e.folder << ", " << e.what.toStdString() << "}";
}

// rclone 1.75's own log of a sync with --metadata: copies, an updated time
// stamp, deleted files and folders, the folder upkeep that is left out, and
// the closing statistics.
TEST(DryRunReader, RealSyncLogForEveryCut) {
    const QString log = fixture("dry-run-sync.jsonl");
    ASSERT_FALSE(log.isEmpty());
    // List equality is ordered, so the entries must come in the order of the log, not merely be
    // the same set.
    const QList<PreviewEntry> expected{
        entry(A::Copy, "c.tmp", 1),
        entry(A::Copy, "a.txt", 5),
        entry(A::Other, "same.txt", 4, false, "update modification time"),
        entry(A::Copy, QString::fromUtf8("фото/ü.jpg"), 6),
        entry(A::Copy, "sub/b.bin", 7),
        entry(A::Delete, "extra.txt", 3),
        entry(A::Delete, "old/gone.txt", 2),
        entry(A::Delete, "old", -1, true),
        entry(A::Delete, "extradir", -1, true),
    };
    QList<QStringList> cuts{{log}};
    // Two-piece cuts after 1, 8, 15 and so on characters, landing at varied places within the
    // lines. Each cut reads the whole log again, so the step of 7 keeps the running time down.
    for (qsizetype at = 1; at < log.size(); at += 7)
        cuts.append({log.left(at), log.mid(at)});
    // The extreme cut: every character is a piece of its own, so the reader has to keep an
    // unfinished line across many calls.
    QStringList single;
    for (QChar c : log)
        single << QString(c);
    cuts.append(single);
    for (const QStringList& pieces : cuts) {
        const Read read = readPieces(pieces);
        // A wrong list ends the test here, since the remaining cuts would probably repeat the same
        // long output. The message identifies the cut: "2 pieces, first 8 long" means it fell
        // after the eighth character.
        ASSERT_EQ(read.entries, expected)
            << pieces.size() << " pieces, first " << pieces.first().size() << " long";
        EXPECT_EQ(read.failure, "");
    }
}

TEST(DryRunReader, LinesOfEveryKind) {
    struct Case {
        const char* name;
        QString lines;
        QList<PreviewEntry> entries;
        QString failure;
    };
    // The raw strings need the delimiter j because the message contains a bracket followed by a
    // quote, which would end a plain raw string. There is no newline at the end: the cases add
    // their own, and the last one leaves it out on purpose.
    const QString copy =
        R"j({"level":"notice","msg":"Skipped copy as --dry-run is set (size 5)",)j"
        R"j("skipped":"copy","size":5,"object":"a.txt","objectType":"*local.Object"})j";
    // Inside the raw strings \n stays a backslash and an n, a JSON escape within one log line; the
    // ordinary "\n" literals are what end a line. The oversized number is 2^64 - 1, which a plain
    // cast to qint64 would turn into -1, the same value as an unknown size.
    const Case cases[] = {
        {"a line that is not JSON does not stop the reading",
         "Some plain words\n" + copy + "\n",
         {entry(A::Copy, "a.txt", 5)},
         "Some plain words"},
        {"broken JSON is passed over",
         R"j({"level":"notice","skipped":"copy","object":)j"
         "\n" +
             copy + "\n",
         {entry(A::Copy, "a.txt", 5)},
         ""},
        {"statistics lines list nothing",
         R"j({"level":"notice","msg":"\nTransferred: 13 B\n","stats":{"bytes":13,"transfers":3}})j"
         "\n",
         {},
         ""},
        {"folder creation and time stamps are left out",
         R"j({"level":"notice","skipped":"make directory","object":"new","objectType":"string"})j"
         "\n"
         R"j({"level":"notice","skipped":"set directory modification time","object":"new","objectType":"string"})j"
         "\n",
         {},
         ""},
        {"a move per file and a move of the whole folder",
         R"j({"level":"notice","skipped":"move","size":0,"object":"e.txt","objectType":"*webdav.Object"})j"
         "\n"
         R"j({"level":"notice","skipped":"server-side directory move","object":"Local file system at /d","objectType":"*local.Fs"})j"
         "\n",
         {entry(A::Move, "e.txt", 0), entry(A::Move, "", -1, true)},
         ""},
        {"a size rclone does not know stays unknown",
         R"j({"level":"notice","skipped":"copy","object":"s.bin","objectType":"*s3.Object"})j"
         "\n",
         {entry(A::Copy, "s.bin", -1)},
         ""},
        {"a size past 64 bits is clamped, never read as negative",
         R"j({"level":"notice","skipped":"copy","size":18446744073709551615,"object":"h.bin","objectType":"*local.Object"})j"
         "\n",
         {entry(A::Copy, "h.bin", std::numeric_limits<qint64>::max())},
         ""},
        {"errors without their retry notes, each once, with the object",
         R"j({"level":"error","msg":"error reading source root directory: directory not found","object":"Local file system at /x","objectType":"*local.Fs"})j"
         "\n"
         R"j({"level":"error","msg":"Attempt 1/3 failed with 1 errors and: directory not found"})j"
         "\n"
         R"j({"level":"error","msg":"error reading source root directory: directory not found","object":"Local file system at /x","objectType":"*local.Fs"})j"
         "\n"
         R"j({"level":"notice","msg":"Failed to copy: directory not found"})j"
         "\n",
         {},
         "Local file system at /x: error reading source root directory: directory not found"},
        {"a fatal start-up error",
         R"j({"level":"critical","msg":"Failed to create file system for \"nosuch:\": didn't find section in config file (\"nosuch\")"})j"
         "\n",
         {},
         R"j(Failed to create file system for "nosuch:": didn't find section in config file ("nosuch"))j"},
        {"the closing notice when no error line came",
         R"j({"level":"notice","msg":"Failed to sync: not deleting files as there were IO errors"})j"
         "\n",
         {},
         "Failed to sync: not deleting files as there were IO errors"},
        {"a usage error in plain text, without the usage",
         "Error: unknown flag: --nosuchflag\nUsage:\n  rclone copy source:path dest:path [flags]\n",
         {},
         "Error: unknown flag: --nosuchflag"},
        {"a last line without its newline", copy, {entry(A::Copy, "a.txt", 5)}, ""},
    };
    // Each case goes in as a single piece, as cutting is covered by the test above. The trace adds
    // the case's name to a failure, which would otherwise point to the same line for all of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readPieces({c.lines});
        EXPECT_EQ(read.entries, c.entries);
        EXPECT_EQ(read.failure, c.failure);
    }
}

TEST(DryRunReader, RealFailureLog) {
    const Read read = readPieces({fixture("dry-run-missing-source.jsonl")});
    EXPECT_TRUE(read.entries.isEmpty());
    EXPECT_EQ(read.failure,
              "Local file system at nosuch: error reading source root directory: directory not "
              "found");
}

// The 50 errors name different objects, f0 to f49, so leaving out repeats cannot shorten the text;
// only the limit can. Eleven lines are the first ten errors and the closing note.
TEST(DryRunReader, ManyFailuresAreCut) {
    QString lines;
    for (int i = 0; i < 50; ++i)
        lines += QStringLiteral(R"j({"level":"error","msg":"permission denied","object":"f%1"})j"
                                "\n")
                     .arg(i);
    const QStringList failure = readPieces({lines}).failure.split('\n');
    ASSERT_EQ(failure.size(), 11);
    EXPECT_EQ(failure.first(), "f0: permission denied");
    EXPECT_EQ(failure.last(), "… and more errors");
}

// The preview must run what the transfer runs, with --dry-run added and
// nothing taken away: a dropped filter would list files the transfer skips.
TEST(PreviewArguments, TheTransfersOwnArgumentsWithDryRun) {
    for (int type : {0, 1, 2}) {
        // The order of the filters matters, since rclone applies the first rule that matches: with
        // "- *" moved to the front, no jpg would get through. The ordered comparison below catches
        // such a change too.
        for (const QStringList& filters :
             {QStringList{}, QStringList{"- *.tmp", "+ *.jpg", "- *"}}) {
            CloudTask task("u", "photos:/2020", "backup:/archive", 0, type, filters, Stats{});
            // The flag is appended to the transfer's own list, so the preview must have it as the
            // very last argument.
            EXPECT_EQ(previewArguments(task), KestruneCore::transferArguments(task) << "--dry-run")
                << type;
        }
    }
}
