/*
 * Opens the store's boxes as one set, turns their records into typed lists and closes them again.
 * init() locks and loads every box in local variables and moves them into the manager only once
 * all have succeeded. Before that, and after close(), the readers find null pointers and return an
 * empty list or 0. Each list is built anew from a box's in-memory index, so it does not gain
 * records written later. A record that cannot be decoded is logged and left out of the list, but
 * stays in its box.
 */
#include "store/task_store_manager.h"

#include "utils/console.h"

#include <QFile>
#include <QStandardPaths>

// Built on the first call, once even if several threads make that call together, and destroyed at
// normal program exit along with any boxes still open.
TaskStoreManager& TaskStoreManager::instance() {
    static TaskStoreManager shared;
    return shared;
}

// Only works out the path; nothing is created here. HOME is consulted only when Qt names no
// documents folder.
QString TaskStoreManager::defaultDirectory() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = qEnvironmentVariable("HOME") + QStringLiteral("/Documents");
    return docs + QStringLiteral("/Kestrune");
}

// Looks for files by name and takes no lock, so it can be asked while another process has the
// store open. For "/d" it checks "/d/planbox.nest", then "/d/planbox.nestc". A plan box that
// exists but has no plans also counts.
bool TaskStoreManager::holdsPlans(const QString& directory) {
    const QString data = directory + QLatin1Char('/') +
                         QString::fromLatin1(kPlanBoxName).toLower() +
                         QLatin1String(Box::kExtension);
    // A compaction cut short leaves only its copy, which the next open restores.
    return QFile::exists(data) || QFile::exists(data + QLatin1Char('c'));
}

Result<void> TaskStoreManager::init(const QString& directory) {
    // Locks this manager already holds must go first, or opening the same folder again would meet
    // them.
    close();
    // Owned locally until the end: an early return destroys the boxes taken so far, which releases
    // their locks and leaves the manager closed.
    std::unique_ptr<Box> boxes[kBoxCount];
    for (int i = 0; i < kBoxCount; ++i) {
        Result<std::unique_ptr<Box>> locked =
            Box::lock(directory, QString::fromLatin1(kBoxNames[i]));
        if (!locked)
            return Result<void>::failure(locked.error());
        boxes[i] = std::move(locked).value();
    }
    // A separate loop, because loading can create or cut data files and may start only when every
    // lock is held.
    for (auto& b : boxes)
        if (Result<void> loaded = b->load(); !loaded)
            return loaded;
    for (int i = 0; i < kBoxCount; ++i) {
        if (std::unique_ptr<Box>* member = memberFor(kBoxNames[i]))
            *member = std::move(boxes[i]);
        else
            others.push_back(std::move(boxes[i]));
    }
    return Result<void>::success();
}

// Returns the address of the member, not of the box, so that init() can move a box into a still
// empty slot. Names are compared by content and case; null tells init() to put the box in others.
std::unique_ptr<Box>* TaskStoreManager::memberFor(const char* name) {
    const std::pair<const char*, std::unique_ptr<Box>*> members[] = {
        {CloudTask::kBoxName, &box},
        {kRepositoryBoxName, &registoryBox},
        {CloudBackup::kBoxName, &backupBox},
        {CloudRetore::kBoxName, &restoreBox},
        {MaintenanceTask::kBoxName, &maintenanceBox},
        {kHealthBoxName, &healthBox},
        {kPlanBoxName, &planBox}};
    for (const auto& [boxName, member] : members)
        if (qstrcmp(boxName, name) == 0)
            return member;
    return nullptr;
}

// Pointers obtained from boxNamed() dangle after this, and init() calls it too. Closing a closed
// store does nothing.
void TaskStoreManager::close() {
    box.reset();
    registoryBox.reset();
    backupBox.reset();
    restoreBox.reset();
    maintenanceBox.reset();
    healthBox.reset();
    planBox.reset();
    others.clear();
}

Box* TaskStoreManager::boxNamed(const QString& name) const {
    // Box names are compared in lower case, so "planBox" finds the box whose name() is "planbox".
    const QString lower = name.toLower();
    // These pointers are null while the store is closed, hence the check; others holds only boxes
    // that were opened.
    for (Box* b : {box.get(), registoryBox.get(), backupBox.get(), restoreBox.get(),
                   maintenanceBox.get(), healthBox.get(), planBox.get()})
        if (b && b->name() == lower)
            return b;
    for (const auto& b : others)
        if (b->name() == lower)
            return b.get();
    return nullptr;
}

QStringList TaskStoreManager::damageReports() const {
    QStringList reports;
    for (const char* name : kBoxNames) {
        const Box* b = boxNamed(QString::fromLatin1(name));
        if (!b || !b->damage())
            continue;
        const char* what = qstrcmp(name, kRepositoryBoxName) == 0 ? "backup repositories"
                           : qstrcmp(name, kHealthBoxName) == 0   ? "repository upkeep records"
                           : qstrcmp(name, kPlanBoxName) == 0     ? "plans"
                                                                  : "";
        // kBoxNames consists of the names in kTaskBoxes plus the three handled above, so a name
        // that left the text empty there gets it here.
        for (const TaskBox& t : kTaskBoxes)
            if (qstrcmp(name, t.name) == 0)
                what = t.what;
        const Box::Damage& d = *b->damage();
        reports << QStringLiteral("The list of %1 (%2) was damaged: its last %3 bytes could not "
                                  "be read. Everything saved before the damage is kept; the "
                                  "damaged bytes were moved to %4.")
                       .arg(QString::fromLatin1(what), b->dataPath())
                       .arg(d.bytes)
                       .arg(d.keptIn);
    }
    return reports;
}

// Keeps the index's order: integer keys first, then text keys. Each record has its own try block,
// so one that throws costs only itself and the rest are still read.
template <typename T, typename Read>
QList<T> TaskStoreManager::readAll(const Box* b, const char* boxName, Read read) {
    QList<T> out;
    if (!b)
        return out;
    for (const auto& [key, entry] : b->entries()) {
        try {
            out << read(entry.value);
        } catch (const std::exception& e) {
            consoleLine(
                QStringLiteral("Skipping unreadable record %1 in %2: %3")
                    .arg(key.toText(), QString::fromLatin1(boxName), QString::fromUtf8(e.what())));
        }
    }
    return out;
}

QList<std::shared_ptr<CloudTask>> TaskStoreManager::getTaskList() const {
    auto list = readAll<std::shared_ptr<CloudTask>>(
        box.get(), CloudTask::kBoxName, [](const Json& v) { return CloudTask::fromJson(v); });
    // readAll delivers key order; this puts the tasks in order of creation.
    sortByCreation(list);
    return list;
}

QList<Repository> TaskStoreManager::getRepository() const {
    return readAll<Repository>(registoryBox.get(), kRepositoryBoxName,
                               [](const Json& v) { return Repository::fromJson(v); });
}

QList<std::shared_ptr<CloudBackup>> TaskStoreManager::getBackupList() const {
    auto list = readAll<std::shared_ptr<CloudBackup>>(
        backupBox.get(), CloudBackup::kBoxName,
        [](const Json& v) { return CloudBackup::fromJson(v); });
    sortByCreation(list);
    return list;
}

QList<std::shared_ptr<CloudRetore>> TaskStoreManager::getRestoreList() const {
    auto list = readAll<std::shared_ptr<CloudRetore>>(
        restoreBox.get(), CloudRetore::kBoxName,
        [](const Json& v) { return CloudRetore::fromJson(v); });
    sortByCreation(list);
    return list;
}

QList<std::shared_ptr<MaintenanceTask>> TaskStoreManager::getMaintenanceList() const {
    auto list = readAll<std::shared_ptr<MaintenanceTask>>(
        maintenanceBox.get(), MaintenanceTask::kBoxName,
        [](const Json& v) { return MaintenanceTask::fromJson(v); });
    sortByCreation(list);
    return list;
}

QList<RepositoryHealth> TaskStoreManager::getHealthList() const {
    return readAll<RepositoryHealth>(healthBox.get(), kHealthBoxName,
                                     [](const Json& v) { return RepositoryHealth::fromJson(v); });
}

QList<Plan> TaskStoreManager::getPlanList() const {
    QList<Plan> out;
    if (!planBox)
        return out;
    for (const auto& [key, entry] : planBox->entries()) {
        // The pause record shares this box, so it is passed over before Plan::fromJson sees it;
        // otherwise it would be treated as a plan.
        if (key.toText() == QLatin1String(kPlansPausedKey))
            continue;
        try {
            out << Plan::fromJson(entry.value);
        } catch (const std::exception& e) {
            consoleLine(QStringLiteral("Skipping unreadable record %1 in %2: %3")
                            .arg(key.toText(), QString::fromLatin1(kPlanBoxName),
                                 QString::fromUtf8(e.what())));
        }
    }
    // Stable, so plans created at the same moment stay in key order: keys a, b, c created at 5, 3,
    // 5 come out as b, a, c.
    std::stable_sort(out.begin(), out.end(),
                     [](const Plan& a, const Plan& b) { return a.createdAt < b.createdAt; });
    return out;
}

int64_t TaskStoreManager::plansPausedUntil() const {
    if (!planBox)
        return 0;
    // The value counts only if it is stored as an integer; text or a floating-point number is
    // ignored. A caller therefore cannot tell a closed store, a missing record or a stored 0
    // apart, as all give 0.
    for (const auto& [key, entry] : planBox->entries())
        if (key.toText() == QLatin1String(kPlansPausedKey) && entry.value.is_number_integer())
            return entry.value.get<int64_t>();
    return 0;
}
