#include "test_env.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Fails a test that leaves HOME, the rclone variables, the tool paths or the
// registered settings other than it found them, and puts them back, so that
// the next test starts from the same state whether it runs alone, after this
// one or in another order.
class SharedStateCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { m_before = SharedState::capture(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const QStringList changed = SharedState::capture().differencesFrom(m_before);
        if (changed.isEmpty())
            return;
        ADD_FAILURE() << "the test left changed: " << changed.join(", ").toStdString();
        m_before.restore();
    }
    SharedState m_before;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Appended after the result printer: gtest calls OnTestEnd in reverse
    // order, so a failure added here is still reported with its test.
    ::testing::UnitTest::GetInstance()->listeners().Append(new SharedStateCheck);
    return RUN_ALL_TESTS();
}
