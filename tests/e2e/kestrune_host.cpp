// Kestrune itself, started the same way and ended the same way, with one
// addition: once the window shows, it starts the transfer or backup handed to
// it in the environment, as the pages would. The end-to-end tests signal it
// while that work runs.

#include "app/startup.h"
#include "state/global_state.h"

#include <cstdio>

namespace {

Json recordFrom(const char* variable) {
    const QByteArray text = qgetenv(variable);
    return text.isEmpty() ? Json() : Json::parse(text.toStdString());
}

} // namespace

int main(int argc, char* argv[]) {
    return runKestrune(argc, argv, [](GlobalStateController& controller) {
        if (const Json transfer = recordFrom("KESTRUNE_HOST_TRANSFER"); !transfer.is_null())
            controller.addAndRunCloudTask(CloudTask::fromJson(transfer));
        if (const Json backup = recordFrom("KESTRUNE_HOST_BACKUP"); !backup.is_null()) {
            auto task = CloudBackup::fromJson(backup);
            task->repo.password = qEnvironmentVariable("KESTRUNE_HOST_PASSWORD");
            controller.addAndRunCloudBackup(task);
        }
        std::printf("host: work started\n");
        std::fflush(stdout);
    });
}
