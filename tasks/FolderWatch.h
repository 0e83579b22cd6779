#pragma once

#include <QString>

#include <functional>
#include <memory>

// Watches one folder for changes of its entries over inotify: an entry written and closed, modified,
// created, deleted or moved in or out, and the folder itself deleted or moved. All watches share one
// watcher thread, on which `onChanged` runs.
//
// Events come in bursts (a save writes, renames and deletes); a burst gives one call of `onChanged`
// about kQuietMs after its last event, and at most kMaxDelayMs after its first.
class FolderWatch {
public:
    static constexpr int kQuietMs = 250;
    static constexpr int kMaxDelayMs = 2000;

    // Starts watching; nothing (and `error` set) when the folder cannot be watched.
    static std::unique_ptr<FolderWatch> start(const QString& folder, std::function<void()> onChanged,
                                              QString* error);

    // Stops the watch. No call of `onChanged` starts after this returns, unless it is called from
    // within `onChanged` itself.
    ~FolderWatch();

    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

private:
    struct Shared;
    class Watcher;
    explicit FolderWatch(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    Watcher* m_watcher = nullptr;
};
