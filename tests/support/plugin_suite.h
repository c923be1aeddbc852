#pragma once
// The real Pinvale.so, loaded once per suite through the host's own loader, as a host
// loads it. Link lintaro_test_plugin for the path and the build order.
#include "PluginLoader.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

namespace testsupport {

// Base is ::testing::Test or a ::testing::TestWithParam<T>.
template <class Base = ::testing::Test>
class PluginSuite : public Base {
protected:
    static void SetUpTestSuite()
    {
        plugin = new PluginLoader;
        ASSERT_TRUE(plugin->load(QStringLiteral(PINVALE_PATH))) << plugin->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete plugin;
        plugin = nullptr;
    }
    // A freed page goes by deferred delete; it must be gone before the next test and
    // before the library is unloaded.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    static inline PluginLoader *plugin = nullptr;
};

} // namespace testsupport
