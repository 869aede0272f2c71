#include "system/sleep_guard.h"

namespace {
class NoGuard final : public SleepGuard {
public:
    bool held() const override { return false; }
    QString problem() const override { return QStringLiteral("not available yet"); }
};
} // namespace

std::unique_ptr<SleepGuard> SleepGuard::acquire(const QString&, const QString&) {
    return std::make_unique<NoGuard>();
}
