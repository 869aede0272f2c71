#include "await.h"
#include "core/kestrune_core.h"
#include "test_env.h"

#include <gtest/gtest.h>

namespace {

struct Listing {
    QList<FsEntity> entries;
    QString error;
};

Listing list(const QString& location) {
    Listing l;
    EXPECT_TRUE(awaitDone([&](auto done) {
        KestruneCore::lsdPath(location, nullptr,
                              [&, done](const QList<FsEntity>& e, const QString& err) {
                                  l.entries = e;
                                  l.error = err;
                                  done();
                              });
    }));
    return l;
}

QStringList names(const QList<FsEntity>& list) {
    QStringList out;
    for (const auto& e : list)
        out << e.Name;
    return out;
}

const char* kA =
    R"({"Path":"a","Name":"a","Size":-1,"MimeType":"inode/directory","ModTime":"t","IsDir":true})";
const char* kB =
    R"({"Path":"b.txt","Name":"b.txt","Size":3,"MimeType":"text/plain","ModTime":"t","IsDir":false})";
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
    ASSERT_EQ(l.entries.size(), 306);
    const QList<FsEntity> whole =
        KestruneCore::parseListing(rcloneOk({"lsjson", dir, "--max-depth", "1"}));
    EXPECT_EQ(l.entries, whole);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(l.entries.at(i).IsDir);
    // rclone shows control characters as their Unicode pictures.
    EXPECT_TRUE(names(l.entries).contains(QStringLiteral("new␊line␉tab\\back\"q.txt")));
}

TEST(Browsing, OutputShapesAndCuts) {
    // A stand-in prints exactly the bytes each case needs, cut where it says.
    struct Case {
        const char* name;
        QString script;
        QStringList names;
        bool error;
    };
    const QString a = kA, b = kB, bad = kBad;
    const Case cases[] = {
        {"empty output", "exit 0", {}, false},
        {"empty array one line", "printf '[]\\n'", {}, false},
        {"usual shape",
         "printf '[\\n%s,\\n%s\\n]\\n' '" + b + "' '" + a + "'",
         {"a", "b.txt"},
         false},
        {"element cut between writes",
         "printf '[\\n%s' '" + b.left(30) + "'; sleep 0.2; printf '%s,\\n%s\\n]\\n' '" + b.mid(30) +
             "' '" + a + "'",
         {"a", "b.txt"},
         false},
        {"all on one line", "printf '[%s,%s]' '" + b + "' '" + a + "'", {"a", "b.txt"}, false},
        {"no final newline", "printf '[\\n%s\\n]' '" + a + "'", {"a"}, false},
        {"one bad element empties all",
         "printf '[\\n%s,\\n%s,\\n%s\\n]\\n' '" + a + "' '" + bad + "' '" + b + "'",
         {},
         true},
        {"missing comma", "printf '[\\n%s\\n%s\\n]\\n' '" + a + "' '" + b + "'", {}, true},
        {"trailing comma", "printf '[\\n%s,\\n]\\n' '" + a + "'", {}, true},
        {"cut off listing", "printf '[\\n%s,\\n' '" + a + "'", {}, true},
        {"failed listing", "printf '[\\n'; echo 'directory not found' >&2; exit 3", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        KestruneCore::rclonePath = env.writeScript("rclone", c.script + "\n");
        const Listing l = list("x:");
        EXPECT_EQ(names(l.entries), c.names);
        EXPECT_EQ(!l.error.isEmpty(), c.error) << l.error.toStdString();
    }
}
