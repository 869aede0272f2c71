#pragma once

#include "model/fs_entity.h"
#include "statekit/observable.h"

#include <QString>

// The loading state of one folder page, held by the page; it controls
// nothing, whatever its name says: its entries as last listed, whether the
// listing runs, and why it failed ("" when it did not).
class FolderStateController {
public:
    ObservableList<FsEntity> entries;
    Observable<bool> isLoading{false};
    Observable<QString> error;

    void setIsLoading(bool value) { isLoading.set(value); }
};
