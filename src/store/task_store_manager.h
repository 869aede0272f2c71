#pragma once

#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/maintenance_task.h"
#include "model/plan.h"
#include "model/repository_health.h"
#include "store/box.h"

#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <vector>

// The program's own records across restarts: a box per task kind and three
// of its own, in the user's documents folder + "/Kestrune". One shared
// instance for the whole run.
class TaskStoreManager {
public:
    static TaskStoreManager& instance();

    // Opens the boxes: every lock first, so that a second instance
    // stops before it touches any data file.
    Result<void> init(const QString& directory = defaultDirectory());
    bool isOpen() const { return box != nullptr; }
    // Closes the boxes and releases the locks (tests, and a fresh manager
    // over the same folder).
    void close();

    static QString defaultDirectory();
    // Whether directory holds a store with plans (its plan box's file), so
    // that a plan run finds none without making an empty store.
    static bool holdsPlans(const QString& directory);
    // The store's own boxes, beside the task kinds' (kTaskBoxes).
    static constexpr const char* kRepositoryBoxName = "registoryBox";
    static constexpr const char* kHealthBoxName = "repoHealthBox";
    static constexpr const char* kPlanBoxName = "planBox";
    static constexpr int kBoxCount = kTaskBoxCount + 3;
    // Every box, in the order they are locked and opened: the transfers' box,
    // the repositories', the other kinds' boxes, then upkeep and plans.
    static constexpr std::array<const char*, kBoxCount> kBoxNames = [] {
        std::array<const char*, kBoxCount> names{};
        int n = 0;
        names[n++] = kTaskBoxes[0].name;
        names[n++] = kRepositoryBoxName;
        for (int i = 1; i < kTaskBoxCount; ++i)
            names[n++] = kTaskBoxes[i].name;
        names[n++] = kHealthBoxName;
        names[n++] = kPlanBoxName;
        return names;
    }();
    // The plan box's one record that is no plan: when every plan is held until.
    static constexpr const char* kPlansPausedKey = "~paused";

    // Repositories in key order; the three task lists oldest first by
    // creation time, those without one first (in key order), so that a
    // newest-first list shows them last. A record its reader rejects is
    // skipped with a console line naming its box and key.
    QList<std::shared_ptr<CloudTask>> getTaskList() const;
    QList<Repository> getRepository() const;
    QList<std::shared_ptr<CloudBackup>> getBackupList() const;
    QList<std::shared_ptr<CloudRetore>> getRestoreList() const;
    QList<std::shared_ptr<MaintenanceTask>> getMaintenanceList() const;
    QList<RepositoryHealth> getHealthList() const;
    // Plans oldest first.
    QList<Plan> getPlanList() const;
    // kPlansPausedKey's value (0 when not set).
    int64_t plansPausedUntil() const;

    Box* boxNamed(const QString& name) const;

    // For each box whose damaged end was cut when it was opened, a message
    // for the user: which records, how many bytes, and where they are kept.
    QStringList damageReports() const;

    std::unique_ptr<Box> box; // cloudTaskBox
    // The repositories' box. The spelling is kept: the stored box file carries this name.
    std::unique_ptr<Box> registoryBox;
    std::unique_ptr<Box> backupBox;      // backupTaskBox
    std::unique_ptr<Box> restoreBox;     // restoreTaskBox
    std::unique_ptr<Box> maintenanceBox; // maintenanceTaskBox: clean-ups and checks
    std::unique_ptr<Box> healthBox;      // repoHealthBox: each repository's upkeep, by uid
    std::unique_ptr<Box> planBox;        // planBox: saved jobs with their schedules, by id

private:
    TaskStoreManager() = default;
    // The members above by box name; the boxes none of them holds (a kind's
    // that is listed only in kTaskBoxes) are kept in others.
    std::unique_ptr<Box>* memberFor(const char* name);
    std::vector<std::unique_ptr<Box>> others;
    template <typename T, typename Read>
    static QList<T> readAll(const Box* box, const char* boxName, Read read);
};
