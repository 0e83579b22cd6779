#pragma once

#include "RuzeDerConfigurationManager.h"

#include <QString>

#include <atomic>
#include <memory>

// A configuration store over a folder of the test's choosing, with its own Downloads folder and a
// termination that is only counted.
class TestConfigurationStore : public RuzeDerConfigurationManager {
public:
    explicit TestConfigurationStore(const QString& folder, const QString& downloads = {})
        : RuzeDerConfigurationManager(folder)
        , m_downloads(downloads)
    {
    }

    // Makes a store the shared one; returns it.
    static TestConfigurationStore& install(const QString& folder, const QString& downloads = {})
    {
        auto store = std::make_unique<TestConfigurationStore>(folder, downloads);
        TestConfigurationStore& result = *store;
        setInstance(std::move(store));
        return result;
    }

    int terminations() const { return m_terminations.load(); }

protected:
    QString downloadsFolder() const override { return m_downloads; }
    void terminateApplication() override { ++m_terminations; }

private:
    QString m_downloads;
    std::atomic<int> m_terminations { 0 };
};
