/*
 * Checks how KestruneCore::parseListing turns JSON text into a list of FsEntity, and what makes
 * two entities equal. The entry helper writes one JSON object, and the listing tests join such
 * objects into an array, altering a field by text replacement where a case needs it. A listing is
 * accepted or refused as a whole: one bad item turns the result into an error even when a good
 * item stands before it.
 */
#include "core/kestrune_core.h"
#include "records.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {
QString entry(const char* name, bool dir, const char* extra = "") {
    // extra lands just before the closing brace, so it has to bring its own leading comma.
    return QStringLiteral(
               R"({"Path":"%1","Name":"%1","Size":%2,"MimeType":"%3","ModTime":"2024-01-02T03:04:05Z","IsDir":%4%5})")
        .arg(QString::fromUtf8(name), dir ? "-1" : "12", dir ? "inode/directory" : "text/plain",
             dir ? "true" : "false", QString::fromUtf8(extra));
}
} // namespace

TEST(Listing, FoldersFirstKeepingToolOrder) {
    const QString out = "[\n" + entry("b.txt", false) + ",\n" + entry("a", true) + ",\n" +
                        entry("c", true) + ",\n" + entry("d.jpg", false) + "\n]\n";
    EXPECT_EQ(entryNames(KestruneCore::parseListing(out).value()),
              (QStringList{"a", "c", "b.txt", "d.jpg"}));
}

TEST(Listing, EmptyAndUnreadableOutputs) {
    struct Case {
        // Empty text means an empty folder, not an error; an array that is opened and never closed
        // is an error.
        QString output;
        bool error;
    };
    const Case cases[] = {
        {"", false},
        {"[]", false},
        {"[\n", true}, // what rclone prints for a missing folder
        {"{}", true},
        {"[1]", true},
        {"[" + entry("a", true) + "," +
             entry("x", false).replace(R"("MimeType":"text/plain",)", "") + "]",
         true},
        {"[" + entry("a", true).replace(R"("IsDir":true)", R"("IsDir":"true")") + "]", true},
    };
    for (const auto& c : cases) {
        const Result<QList<FsEntity>> listed = KestruneCore::parseListing(c.output);
        EXPECT_TRUE(!listed || listed.value().isEmpty()) << c.output.toStdString();
        EXPECT_EQ(!listed.error().isEmpty(), c.error) << c.output.toStdString();
        EXPECT_EQ(!listed, c.error) << c.output.toStdString();
    }
}

TEST(Listing, OptionalIdAndRealSize) {
    // A size written as 12.0 still reads as 12, and a null ID reads like an absent one, as an
    // empty string.
    const QString out = "[" + entry("a", false, R"(,"ID":"abc")") + "," +
                        entry("b", false).replace(R"("Size":12)", R"("Size":12.0)") + "," +
                        entry("c", false, R"(,"ID":null)") + "]";
    const QList<FsEntity> list = KestruneCore::parseListing(out).value();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].ID, "abc");
    EXPECT_EQ(list[1].ID, "");
    EXPECT_EQ(list[1].Size, 12);
    EXPECT_EQ(list[2].ID, "");
}

TEST(FsEntityForms, EqualityIgnoresIconAndForms) {
    FsEntity a = FsEntity::rootOf("photos", "google-drive.png");
    FsEntity b = FsEntity::rootOf("photos", "");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(QSet<FsEntity>({a, b}).size(), 1);
    // Size does take part in equality, unlike the icon.
    b.Size = 1;
    EXPECT_NE(a, b);

    EXPECT_EQ(a.Path, "photos:");
    EXPECT_EQ(a.MimeType, "root");
    EXPECT_EQ(a.toJsonText(), R"({"Path":"photos:","Name":"photos","Size":0,"MimeType":"root",)"
                              R"("ModTime":"","IsDir":true,"ID":"photos"})");
    EXPECT_EQ(a.toJson().at("IsDir"), true);
    EXPECT_FALSE(a.toJson().contains("icon"));
}
