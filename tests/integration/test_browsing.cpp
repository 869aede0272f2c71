#include "await.h"
#include "core/kestrune_core.h"
#include "output_cuts.h"
#include "records.h"
#include "test_env.h"

#include <gtest/gtest.h>

namespace {

struct Listing {
    QList<FsEntity> entries;
    QString error;
};

// Turns the callback into a plain return value by waiting for done. The check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
Listing list(const QString& location) {
    Listing l;
    EXPECT_TRUE(awaitDone([&](auto done) {
        KestruneCore::lsdPath(location, nullptr, [&, done](const Result<QList<FsEntity>>& r) {
            if (r)
                l.entries = r.value();
            l.error = r.error();
            done();
        });
    }));
    return l;
}

const char* kA =
    R"({"Path":"a","Name":"a","Size":-1,"MimeType":"inode/directory","ModTime":"t","IsDir":true})";
const char* kB =
    R"({"Path":"b.txt","Name":"b.txt","Size":3,"MimeType":"text/plain","ModTime":"t","IsDir":false})";
// Like the entries above but without MimeType, which is enough to make the listing fail.
const char* kBad = R"({"Path":"c","Name":"c","Size":3,"ModTime":"t","IsDir":false})";

} // namespace

TEST(Browsing, RealListingMatchesWholeDocumentDecode) {
    TestEnv env;
    const QString dir = env.makeDir("many");
    for (int i = 0; i < 300; ++i)
        TestEnv::writeFile(dir + QString("/f%1.txt").arg(i, 4, 10, QChar('0')), "x");
    for (int i = 0; i < 5; ++i)
        env.makeDir(QString("many/dir%1").arg(i));
    TestEnv::writeFile(dir + "/new\nline\ttab\\back\"q.txt", "1");

    const Listing l = list(dir);
    EXPECT_TRUE(l.error.isEmpty()) << l.error.toStdString();
    // 300 numbered files, 5 directories and the one oddly named file make 306.
    ASSERT_EQ(l.entries.size(), 306);
    const QList<FsEntity> whole =
        KestruneCore::parseListing(rcloneOk({"lsjson", dir, "--max-depth", "1"})).value();
    EXPECT_EQ(l.entries, whole);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(l.entries.at(i).IsDir);
    // rclone shows control characters as their Unicode pictures.
    EXPECT_TRUE(entryNames(l.entries).contains(QStringLiteral("new␊line␉tab\\back\"q.txt")));
}

TEST(Browsing, OutputShapesAndCuts) {
    // A stand-in prints exactly the bytes each case needs, in pieces whose
    // cuts are exact: a piece is written only after the program has read the
    // one before. The cuts every reader must survive are shared; these cases
    // are the listing's own.
    using Piece = PiecewiseStandIn::Piece;
    auto out = [](const QByteArray& bytes) { return Piece{bytes, 1}; };
    struct Case {
        std::string name;
        QList<Piece> pieces;
        QString tail;
        QStringList names;
        bool error;
        QString errorSays = {}; // the error text, where the tool gives it
    };
    // QByteArray copies, so that + joins the pieces and left() and mid() can cut inside an
    // element.
    const QByteArray a = kA, b = kB, bad = kBad;
    QList<Case> cases = {
        {"empty output", {}, "", {}, false},
        {"empty array one line", {out("[]\n")}, "", {}, false},
        {"all on one line", {out("[" + b + "," + a + "]")}, "", {"a", "b.txt"}, false},
        {"one bad element empties all",
         {out("[\n" + a + ",\n" + bad.left(20)), out(bad.mid(20) + ",\n" + b + "\n]\n")},
         "",
         {},
         true},
        {"missing comma", {out("[\n" + a + "\n" + b + "\n]\n")}, "", {}, true},
        {"trailing comma", {out("[\n" + a + ",\n]\n")}, "", {}, true},
        {"cut off listing", {out("[\n" + a + ",\n")}, "", {}, true},
        {"failed listing",
         {out("[\n"), Piece{"directory not found\n", 2}},
         "exit 3",
         {},
         true,
         "directory not found"},
    };
    // The file b.txt is sent before the directory a, yet a is expected first: the order comes from
    // the program, not from the output.
    for (const OutputCut& cut : outputCuts()) {
        QList<Piece> pieces;
        for (const QByteArray& bytes : cut.writes({"[", b + ",", a, "]"}))
            pieces << out(bytes);
        cases.append({cut.name, pieces, "", {"a", "b.txt"}, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        PiecewiseStandIn standIn(env, "rclone", c.pieces, c.tail);
        KestruneCore::rclonePath = standIn.path();
        Listing l;
        bool finished = false;
        // list() does not fit here, as the pieces must be released between starting the listing
        // and waiting for its end.
        KestruneCore::lsdPath("x:", nullptr, [&](const Result<QList<FsEntity>>& r) {
            if (r)
                l.entries = r.value();
            l.error = r.error();
            finished = true;
        });
        ASSERT_TRUE(standIn.release());
        ASSERT_TRUE(spinUntil([&] { return finished; }, 30000));
        EXPECT_EQ(entryNames(l.entries), c.names);
        // Only the presence of an error is compared; the exact text is checked below, for cases
        // that give one.
        EXPECT_EQ(!l.error.isEmpty(), c.error) << l.error.toStdString();
        if (!c.errorSays.isEmpty()) {
            EXPECT_EQ(l.error, c.errorSays);
        }
    }
}
