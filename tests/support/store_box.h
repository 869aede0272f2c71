#pragma once

#include "store/box.h"

#include <gtest/gtest.h>

#include <memory>

// A box of the store opened and loaded as the program opens it; a failure to
// lock or read it fails the test.
inline std::unique_ptr<Box> openBox(const QString& dir, const QString& name = "cloudTaskBox") {
    auto locked = Box::lock(dir, name);
    EXPECT_TRUE(locked) << locked.error().toStdString();
    if (!locked)
        return nullptr;
    auto box = std::move(locked).value();
    const Result<void> loaded = box->load();
    EXPECT_TRUE(loaded) << loaded.error().toStdString();
    return box;
}
