/*
 * Checks how the program finds its bundled tools and judges them, using fixed paths and captured
 * tool output, so neither rclone nor restic has to be installed. The two problem functions share a
 * convention: an empty string means the tool is usable, other text is the message.
 */
#include "core/kestrune_core.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

struct BinPathCase {
    const char* executable;
    const char* resources;
};

TEST(ToolPaths, ResourcesFolderFromExecutable) {
    // The result is the executable's folder with "/MacOS" replaced as plain text, not as a whole
    // folder name. That is why /Users/me/MacOSX becomes /Users/me/ResourcesX and the later
    // Contents/MacOS stays. A bare name has no folder and gives an empty string.
    const BinPathCase cases[] = {
        {"/Applications/X.app/Contents/MacOS/X", "/Applications/X.app/Contents/Resources"},
        {"/opt/kestrune/bin/kestrune", "/opt/kestrune/bin"},
        // Only the first "/MacOS" is replaced.
        {"/a/MacOS/b/MacOS/k", "/a/Resources/b/MacOS"},
        {"/Users/me/MacOSX/Kestrune.app/Contents/MacOS/kestrune",
         "/Users/me/ResourcesX/Kestrune.app/Contents/MacOS"},
        {"kestrune", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KestruneCore::getBinPathFor(QString::fromUtf8(c.executable)),
                  QString::fromUtf8(c.resources))
            << c.executable;
}

TEST(ToolPaths, BinPathOfThisProcessIsItsOwnFolder) {
    // A test binary lies outside any bundle: its own folder is the answer,
    // with symlinks resolved and no slash at the end.
    const QString own = QDir(QCoreApplication::applicationDirPath()).canonicalPath();
    // canonicalPath() is empty for a folder that does not exist, and two empty strings would
    // compare as equal below.
    ASSERT_FALSE(own.isEmpty());
    EXPECT_EQ(KestruneCore::getBinPath(), own);
}

TEST(ToolPaths, ExtractFilePath) {
    // The cases fit one rule: the last line that is ended by a newline, with blanks trimmed. Text
    // after the final newline is ignored, and without a newline there is no path.
    const std::pair<const char*, const char*> cases[] = {
        {"Configuration file is stored at:\n  /home/ann/.config/rclone/rclone.conf  \n",
         "/home/ann/.config/rclone/rclone.conf"},
        {"no newline at all", ""},
        {"", ""},
        {"first line\nsecond line", "first line"},
        {"Configuration file doesn't exist, but rclone will use this path:\n/x/rclone.conf\n",
         "/x/rclone.conf"},
    };
    for (const auto& [output, path] : cases)
        EXPECT_EQ(KestruneCore::extractFilePath(QString::fromUtf8(output)), QString::fromUtf8(path))
            << output;
}

TEST(ToolPaths, ToolProblemNamesToolAndFolder) {
    const QString problem = KestruneCore::toolProblem(QStringLiteral("/nowhere/Resources/restic"));
    EXPECT_TRUE(problem.contains("restic"));
    EXPECT_TRUE(problem.contains("/nowhere/Resources"));
    EXPECT_TRUE(KestruneCore::toolProblem(QStringLiteral("/bin/sh")).isEmpty());
}

TEST(RcloneVersion, OlderThanTheCatalogueNeedsIsRefused) {
    struct Case {
        const char* output;
        bool accepted;
    };
    // The limit is 1.65, and the major number counts first, so 2.0.0-beta.1 passes although its
    // minor number is 0. The 12.5 in the debian line must not be taken for rclone's version.
    // Output without a version is refused too, with a message that still names 1.65.
    const Case cases[] = {
        {"rclone v1.75.2\n- os/version: debian\n", true},
        {"rclone v1.65.0\n", true},
        {"rclone v2.0.0-beta.1\n", true},
        {"rclone v1.64.2\n", false},
        {"rclone v1.60.1-DEV\n- os/version: debian 12.5\n", false},
        {"something else entirely\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const QString problem = KestruneCore::rcloneVersionProblem(QString::fromUtf8(c.output));
        EXPECT_EQ(problem.isEmpty(), c.accepted) << c.output << problem.toStdString();
        if (!c.accepted) {
            EXPECT_TRUE(problem.contains("1.65")) << problem.toStdString();
        }
    }
}
