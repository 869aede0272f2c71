/*
 * Leads the user on a message bar from a locked repository to who holds it and how to free it.
 * explainLock starts from a failed run, showLocks from a plain question; both make one shared
 * LockTalk, which the callbacks and the bar's actions pass along and keep alive. The listing leads
 * to the remove actions, a removal to its result, and a result with locks left to the same actions
 * again. Answers arrive later through callbacks, so each one tests alive() before it touches the
 * bar.
 */
#include "pages/backup/lock_panel.h"

#include "components/alert_utils.h"
#include "components/message_bar.h"
#include "services/repository_service.h"
#include "utils/format.h"

#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace {

// One conversation about a repository's locks on one bar. Every step checks
// that the bar and the caller's context still live.
struct LockTalk {
    QPointer<MessageBar> bar;
    // Not owned: the service has to outlive every action and callback that still holds this talk.
    RepositoryService* repositories = nullptr;
    Repository repository;
    QPointer<QObject> context;
    // Tells "no context was given" from "the context has died": the pointer above is null in both
    // cases, and only the second must end the talk.
    bool hasContext = false;
    QString what;
    QString toolText;
    std::function<void()> retry;
    // The locks as last read, or as left by the last removal; the confirmation names their hosts.
    // Stays empty when the first listing fails.
    QList<RepositoryLock> known;

    bool alive() const { return bar && (!hasContext || context); }
    QString name() const {
        return repository.name.isEmpty() ? repository.showPath() : repository.name;
    }
};
using Talk = std::shared_ptr<LockTalk>;

QString holders(const QList<RepositoryLock>& locks) {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    QStringList lines;
    for (const RepositoryLock& lock : locks)
        lines << lockHolderText(lock, now);
    return lines.join(QLatin1Char('\n'));
}

// Takes the singular for exactly 1: 0 and 3 both take the plural, as in "Removed 0 locks" and
// "Removed 3 locks".
QString counted(qsizetype n, const QString& one, const QString& many) {
    return n == 1 ? one : many.arg(n);
}

// what, then more: one sentence after the other, or more alone.
QString after(const QString& what, const QString& more) {
    return what.isEmpty() ? more : what + QLatin1Char('\n') + more;
}

// Declared ahead because the calls form a ring: the actions call removeLocks, its answer goes to
// removed, and that may add the actions again.
void removeLocks(const Talk& t, bool all);

void addLockActions(const Talk& t) {
    t->bar->addAction(QStringLiteral("Remove stale locks"), [t] { removeLocks(t, false); })
        ->setAccessibleName(QStringLiteral("Remove stale locks"));
    t->bar
        ->addAction(QStringLiteral("Remove all locks\u2026"),
                    [t] {
                        // The dialog takes the bar as its parent, so the talk is tested here, and
                        // once more in removeLocks, as the user may take long to confirm.
                        if (!t->alive())
                            return;
                        confirmRemoveAllLocks(t->bar, t->repository, t->known,
                                              [t] { removeLocks(t, true); });
                    })
        ->setAccessibleName(QStringLiteral("Remove all locks"));
}

void addRetry(const Talk& t) {
    // showLocks sets no retry, so a talk it began ends without this action.
    if (!t->retry)
        return;
    t->bar->addAction(QStringLiteral("Retry"), [t] {
        if (!t->alive())
            return;
        t->bar->dismiss();
        t->retry();
    });
}

void listed(const Talk& t, const Result<QList<RepositoryLock>>& locks) {
    if (!t->alive())
        return;
    const QString title = QStringLiteral("Repository locked");
    if (!locks) {
        t->bar->say(MessageBar::Kind::Error, title,
                    after(t->what, QStringLiteral("Who holds the lock could not be read.")));
        // Removing does not need the list, so both ways out are offered even though the holders
        // are unknown.
        addLockActions(t);
        t->bar->setDetails(t->toolText.isEmpty() ? locks.error()
                                                 : t->toolText + QLatin1Char('\n') + locks.error());
        return;
    }
    t->known = locks.value();
    if (t->known.isEmpty()) {
        // Its holder ended between the failure and now.
        t->bar->say(MessageBar::Kind::Warning, title,
                    after(t->what, QStringLiteral("No lock is left now.")));
        addRetry(t);
    } else {
        t->bar->say(MessageBar::Kind::Error, title, after(t->what, holders(t->known)));
        addLockActions(t);
    }
    t->bar->setDetails(t->toolText);
}

// Says how a removal went. With all false, 2 removed and 1 left, the bar reads "Removed 2 stale
// locks", then "1 lock is left:" and its holder. With none left, the caller's retry is offered
// instead of more removing.
void removed(const Talk& t, bool all, const Result<LockRemoval>& removal) {
    if (!t->alive())
        return;
    if (!removal) {
        t->bar->say(MessageBar::Kind::Error, QStringLiteral("Locks not removed"),
                    QStringLiteral("restic could not remove the %1locks of %2.")
                        .arg(all ? QString() : QStringLiteral("stale "), t->name()));
        t->bar->addAction(QStringLiteral("Retry"), [t, all] { removeLocks(t, all); });
        t->bar->setDetails(removal.error());
        return;
    }
    const LockRemoval& r = removal.value();
    // Replaces the older list, so that a confirmation opened from here names only hosts that still
    // hold a lock.
    t->known = r.left;
    const QString title = all ? counted(r.removed, QStringLiteral("Removed 1 lock"),
                                        QStringLiteral("Removed %1 locks"))
                          : r.removed == 0
                              ? QStringLiteral("No stale lock")
                              : counted(r.removed, QStringLiteral("Removed 1 stale lock"),
                                        QStringLiteral("Removed %1 stale locks"));
    if (r.left.isEmpty()) {
        t->bar->say(MessageBar::Kind::Success, title,
                    QStringLiteral("No lock is left on %1.").arg(t->name()));
        addRetry(t);
        return;
    }
    // A living process still holds it: restic unlock leaves its lock alone.
    t->bar->say(MessageBar::Kind::Warning, title,
                counted(r.left.size(), QStringLiteral("1 lock is left:"),
                        QStringLiteral("%1 locks are left:")) +
                    QLatin1Char('\n') + holders(r.left));
    addLockActions(t);
}

void removeLocks(const Talk& t, bool all) {
    if (!t->alive())
        return;
    t->bar->say(MessageBar::Kind::Warning,
                all ? QStringLiteral("Removing all locks") : QStringLiteral("Removing stale locks"),
                QStringLiteral("restic is unlocking %1\u2026").arg(t->name()));
    t->repositories->removeLocks(t->repository, all, t->bar,
                                 [t, all](const Result<LockRemoval>& r) { removed(t, all, r); });
}

Talk makeTalk(MessageBar* bar, RepositoryService& repositories, const Repository& repository,
              QObject* context) {
    auto t = std::make_shared<LockTalk>();
    t->bar = bar;
    t->repositories = &repositories;
    t->repository = repository;
    t->context = context;
    t->hasContext = context != nullptr;
    return t;
}

} // namespace

// Says the failure at once, before restic has listed anything; listed then says the same failure
// again with the holders in place of the waiting line.
void explainLock(MessageBar* bar, RepositoryService& repositories, const Repository& repository,
                 QObject* context, const QString& what, const QString& toolText,
                 std::function<void()> retry) {
    if (!bar)
        return;
    Talk t = makeTalk(bar, repositories, repository, context);
    t->what = what;
    t->toolText = toolText;
    t->retry = std::move(retry);
    bar->say(MessageBar::Kind::Error, QStringLiteral("Repository locked"),
             after(what, QStringLiteral("Reading who holds the lock\u2026")));
    bar->setDetails(toolText);
    repositories.listLocks(repository, bar,
                           [t](const Result<QList<RepositoryLock>>& locks) { listed(t, locks); });
}

void showLocks(MessageBar* bar, RepositoryService& repositories, const Repository& repository,
               QObject* context) {
    if (!bar)
        return;
    Talk t = makeTalk(bar, repositories, repository, context);
    bar->say(MessageBar::Kind::Warning, QStringLiteral("Reading locks"),
             QStringLiteral("restic is listing the locks of %1\u2026").arg(t->name()));
    repositories.listLocks(repository, bar, [t](const Result<QList<RepositoryLock>>& locks) {
        if (!t->alive())
            return;
        if (!locks) {
            t->bar->say(MessageBar::Kind::Error, QStringLiteral("Locks not read"),
                        QStringLiteral("The locks of %1 could not be read.").arg(t->name()));
            t->bar->addAction(QStringLiteral("Retry"), [t] {
                // The new talk gets the same context: null if none was given. alive() has to come
                // first, because a context that died would also be passed as null and be taken for
                // none.
                if (t->alive())
                    showLocks(t->bar, *t->repositories, t->repository, t->context);
            });
            t->bar->setDetails(locks.error());
            return;
        }
        t->known = locks.value();
        if (t->known.isEmpty()) {
            t->bar->say(MessageBar::Kind::Success, QStringLiteral("No locks"),
                        QStringLiteral("Nothing holds %1 locked.").arg(t->name()));
            return;
        }
        t->bar->say(MessageBar::Kind::Warning,
                    counted(t->known.size(), QStringLiteral("1 lock"), QStringLiteral("%1 locks")) +
                        QStringLiteral(" on ") + t->name(),
                    holders(t->known));
        addLockActions(t);
    });
}

QDialog* confirmRemoveAllLocks(QWidget* parent, const Repository& repository,
                               const QList<RepositoryLock>& known,
                               std::function<void()> removeAll) {
    // Names each host once and leaves out stale locks and those without a host name. Live locks
    // from "nas" and "nas" and a stale one from "old" give "on nas"; if no host remains, the
    // wording stays general.
    QStringList hosts;
    for (const RepositoryLock& lock : known)
        if (!lock.stale && !lock.hostname.isEmpty() && !hosts.contains(lock.hostname))
            hosts << lock.hostname;
    const QString where = hosts.isEmpty()
                              ? QStringLiteral("on another computer or here")
                              : QStringLiteral("on ") + hosts.join(QStringLiteral(", "));
    const QString name = repository.name.isEmpty() ? repository.showPath() : repository.name;
    // Both values go into one arg call: a host name containing "%2" is then shown as it is, where
    // a second call would fill it in.
    auto* text = new QLabel(
        QStringLiteral("Another backup may be running %1. Removing its lock can damage the "
                       "repository %2. Remove every lock only when you are sure no restic is "
                       "using it.")
            .arg(where, name));
    text->setWordWrap(true);
    // Host and repository names are data: a "<b>" in one of them is shown as typed, not taken as
    // markup.
    text->setTextFormat(Qt::PlainText);
    QDialog* dialog = createDialog(parent, QStringLiteral("Remove all locks?"), text);
    auto* cancel = addDialogAction(dialog, QStringLiteral("Cancel"), ButtonKind::Secondary);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* remove =
        addDialogAction(dialog, QStringLiteral("Remove all locks"), ButtonKind::Destructive);
    // Cancel is the default here: Enter alone must not break someone's backup.
    remove->setDefault(false);
    cancel->setDefault(true);
    QObject::connect(remove, &QPushButton::clicked, dialog, [dialog, removeAll] {
        dialog->accept();
        // Calling an empty std::function would throw; without one the dialog just closes.
        if (removeAll)
            removeAll();
    });
    dialog->open();
    // Space presses the button that has the focus, so Cancel gets that too.
    cancel->setFocus(Qt::OtherFocusReason);
    return dialog;
}
