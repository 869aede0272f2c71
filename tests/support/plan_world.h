#pragma once

// A store where the program looks for it under the test's HOME, with one
// repository (its password in the credential store) and a daily backup plan
// of one folder into it: what the whole-program plan tests start from.

#include "await.h"
#include "restic_repo.h"
#include "store_world.h"
#include "system/instance_channel.h"
#include "test_env.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

struct BackupPlanWorld {
    std::optional<StoreWorld> store{std::in_place};
    QString repoDir;
    Repository repo;
    QString data;
    Plan plan;

    BackupPlanWorld() {
        store->storeDir = store->env.home() + "/Documents/Kestrune";
        QDir().mkpath(store->storeDir);
        store->restart();
        repoDir = store->env.makeDir("repo");
        EXPECT_TRUE(copyEmptyRepository(repoDir));
        awaitDone([&](auto done) {
            store->controller->addRepo("Vault", templatePassword(), repoDir, "local",
                                       [done](const Result<void>&) { done(); });
        });
        repo = store->controller->repositories.at(0);
        data = store->env.makeDir("data");
        TestEnv::writeFile(data + "/note.txt", "remember the milk");
        plan.id = uuid();
        plan.name = "Notes nightly";
        plan.kind = Plan::Kind::Backup;
        plan.repoUid = repo.uid;
        plan.paths = {data};
        plan.schedule.kind = PlanSchedule::Kind::Daily;
        plan.schedule.minuteOfDay = 3 * 60;
        EXPECT_EQ(store->controller->savePlan(plan).error(), "");
    }
    const TestEnv& env() const { return store->env; }
    QString home() const { return store->env.home(); }
    QString socketPath() const { return instanceSocketPath(store->storeDir); }
    // Lets go of the store so that another process can take it.
    void release() { TaskStoreManager::instance().close(); }
    // Takes the store again and reads what the other process left.
    void reopen() { store->restart(); }
    std::optional<Plan> stored() const { return store->controller->plan(plan.id); }
    QStringList snapshotIds() const {
        const QJsonArray list =
            QJsonDocument::fromJson(resticOk(repo, {"snapshots", "--json"}).toUtf8()).array();
        QStringList ids;
        for (const auto& s : list)
            ids << s.toObject().value("id").toString();
        return ids;
    }
};
