#pragma once

#include "services/plan_service.h"
#include "services/remote_service.h"
#include "services/repository_service.h"
#include "services/task_service.h"

#include <memory>

class GlobalStateController;

// The services the pages reach the engine through, built once over the
// controller where the program starts and handed to each page that needs them.
struct Services {
    std::shared_ptr<RemoteService> remotes;
    std::shared_ptr<RepositoryService> repositories;
    std::shared_ptr<TaskService> tasks;
    std::shared_ptr<PlanService> plans;

    static Services over(const std::shared_ptr<GlobalStateController>& controller) {
        return {std::make_shared<RemoteService>(controller),
                std::make_shared<RepositoryService>(controller),
                std::make_shared<TaskService>(controller),
                std::make_shared<PlanService>(controller)};
    }
};
