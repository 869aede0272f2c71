#include "utils/format.h"
#include "utils/natural_order.h"
#include "utils/path_utils.h"

#include <QRegularExpression>

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

TEST(Format, Bytes) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {1, "1.00 B"},
        {1023, "1023.00 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1.00 MB"},
        {1048575, "1024.00 KB"},
        {1LL << 40, "1.00 TB"},
        {1073741824, "1.00 GB"},
        {1029, "1.00 KB"}, // 1.0048828125 rounds down
        {1034, "1.01 KB"}, // 1.009765625
        {1152, "1.13 KB"}, // exactly 1.125: a half, away from zero
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
    EXPECT_EQ(formatBytesDouble(1536.0), "1.50 KB");
    EXPECT_EQ(formatBytesDouble(0.0), "0 B");
    EXPECT_EQ(formatBytesDouble(-3.0), "0 B");
}

TEST(Format, TwoDecimalsUseTheExactBinaryValue) {
    const std::pair<double, const char*> cases[] = {
        {1.005, "1.00"}, {1.125, "1.13"},  {0.125, "0.13"},       {2.675, "2.67"},
        {9.995, "9.99"}, {9.999, "10.00"}, {1023.999, "1024.00"}, {0.0, "0.00"},
    };
    for (const auto& [x, text] : cases)
        EXPECT_EQ(twoDecimals(x), text) << x;
}

TEST(Format, Speed) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 B/s"},
        {1023, "1023 B/s"},
        {1024, "1.00 KB/s"},
        {1048575, "1024.00 KB/s"},
        {1048576, "1.00 MB/s"},
        {1572864, "1.50 MB/s"},
        {1073741824, "1.00 GB/s"},
    };
    for (const auto& [speed, text] : cases)
        EXPECT_EQ(formatSpeed(speed), text) << speed;
}

TEST(Format, TimeNowPattern) {
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$").match(timeNow()).hasMatch())
        << timeNow().toStdString();
}

TEST(Format, IsFilePath) {
    const std::pair<const char*, bool> cases[] = {
        {"remote:photos/a.jpg", true},
        {"remote:backup.2024", true}, // as stored before folders were marked
        {"remote:photos", false},
        {"remote:photos.d/", false},
        {"", false},
        {"/Users/me/Pictures", false},
        {"/Users/me/notes.txt", true},
        // The remote's name and the folders above never count.
        {"ann.box:Photos", false},
        {"ann.box:", false},
        {"me@mail.com-drive:2020", false},
        {"nas:v1.2/summer", false},
        {"nas:2020/a:b", false},
        {"nas:2020/a:b.txt", true},
        {"/home/u.name/Pictures", false},
    };
    for (const auto& [path, file] : cases)
        EXPECT_EQ(isFilePath(path), file) << path;
}

// A location split at its first ":" only, and names joined below a folder:
// a child of a remote's root stays relative to it.
TEST(Format, LocationsSplitAndJoin) {
    const std::pair<const char*, const char*> inside[] = {
        {"nas:2020/a:b", "2020/a:b"}, {"nas:", ""},
        {"nas:/abs", "/abs"},         {"ann.box:Photos", "Photos"},
        {"/data/a:b", "/data/a:b"},   {"plain", "plain"},
    };
    for (const auto& [location, path] : inside)
        EXPECT_EQ(pathInside(location), path) << location;
    const std::tuple<const char*, const char*, const char*> joins[] = {
        {"nas:", "Docs", "nas:Docs"},
        {"ann.box:", "Photos", "ann.box:Photos"},
        {"nas:Docs", "2024", "nas:Docs/2024"},
        {"nas:Docs/", "2024", "nas:Docs/2024"},
        {"nas:/", "etc", "nas:/etc"},
        {"nas:/srv", "x", "nas:/srv/x"},
        {"nas:2020/a:", "b", "nas:2020/a:/b"},
        {"/data/x:", "b", "/data/x:/b"},
        {"/", "tmp", "/tmp"},
        // A path inside a remote, with no remote in front.
        {"", "Docs", "Docs"},
        {"Docs", "2024", "Docs/2024"},
        {"Docs/", "2024", "Docs/2024"},
    };
    for (const auto& [folder, name, joined] : joins)
        EXPECT_EQ(joinLocation(folder, name), joined) << folder << " + " << name;
}

// Every file list sorts names this way; the pairs are in the order shown.
TEST(Format, NaturalOrderOfNames) {
    const std::pair<const char*, const char*> before[] = {
        {"file2", "file10"},
        {"file10", "File11"},      // case does not count...
        {"apple", "Banana"},
        {"Report", "report"},      // ...except between names equal without it
        {"img9.jpg", "img09b.jpg"},
        {"7", "007"},
        {"v1.2", "v1.10"},
        {"2024", "Photos"},        // numbers before words
        {"a", "a1"},
        {"photo.jpg", "photo2.jpg"},
        {"photo2.jpg", "photoA.jpg"},
        {"x99999999999999999999", "x100000000000000000000"}, // beyond any integer type
        {"Ärger", "Zebra"},
        {"\U0001F600 smile", "\U0001F601 grin"}, // beyond the first plane
    };
    for (const auto& [a, b] : before) {
        // Names as text and as the UTF-8 the snapshot index keeps.
        EXPECT_LT(naturalCompare(QString(a), QString(b)), 0) << a << " / " << b;
        EXPECT_GT(naturalCompare(QString(b), QString(a)), 0) << b << " / " << a;
        EXPECT_LT(naturalCompare(std::string_view(a), std::string_view(b)), 0) << a << " / " << b;
        EXPECT_GT(naturalCompare(std::string_view(b), std::string_view(a)), 0) << b << " / " << a;
    }
    EXPECT_EQ(naturalCompare(QString("same"), QString("same")), 0);
    EXPECT_EQ(naturalCompare(std::string_view("same"), std::string_view("same")), 0);
    // Broken UTF-8 still orders, byte by byte.
    EXPECT_LT(naturalCompare(std::string_view("a\xC3"), std::string_view("a\xC3\xA4x")), 0);

    QStringList names{"file10", "File1", "file2", "file1", "readme", "File20"};
    std::sort(names.begin(), names.end(), naturalLess);
    EXPECT_EQ(names.join(' ').toStdString(), "File1 file1 file2 file10 File20 readme");
}
