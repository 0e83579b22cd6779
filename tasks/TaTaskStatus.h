#pragma once

#include <QtGlobal>

#include <optional>

// The state of a task. The raw values are written to task records and must not change.
enum class TaTaskStatus : int {
    created = 0,
    // Nothing sets it; a document task in this state counts as valid without its local file.
    pending = 1,
    downloading = 2,
    editing = 3,
    uploading = 4,
    // Nothing sets it and nothing reads it.
    spare = 5,
    // A task made from a bare identifier, or from a record that could not be read whole.
    incomplete = 6,
    markedForInvestigation = 7,
    resumed = 8,
};

// The state of a raw value; std::nullopt outside 0...8.
inline std::optional<TaTaskStatus> taTaskStatusFromRaw(qint64 raw)
{
    if (raw < 0 || raw > 8)
        return std::nullopt;
    return static_cast<TaTaskStatus>(raw);
}

inline int rawValue(TaTaskStatus status)
{
    return static_cast<int>(status);
}
