#pragma once

#include "store/box.h"

#include <gtest/gtest.h>

#include <memory>

// A box of the store opened and loaded as the program opens it; a failure to
// lock or read it fails the test.
inline std::unique_ptr<Box> openBox(const QString& dir, const QString& name = "cloudTaskBox") {
    QString error;
    auto box = Box::lock(dir, name, &error);
    EXPECT_TRUE(box) << error.toStdString();
    if (box) {
        EXPECT_TRUE(box->load(&error)) << error.toStdString();
    }
    return box;
}
