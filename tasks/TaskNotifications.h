#pragma once

// Names of the notifications tasks and the communication center post to the task manager. The
// object of a task notification is the task (TATask::toVariant()).
namespace TaskNotifications {

inline constexpr const char* kTaskChangedState = "TATaskChangedStateNotification";
inline constexpr const char* kTaskEnded = "TATaskEndedNotification";
inline constexpr const char* kTaskStarted = "TATaskStartedNotification";
inline constexpr const char* kTaskCancelled = "TATaskCancelledNotification";
// User information: "Type" (reply code), "Message", "Url".
inline constexpr const char* kNewVersion = "TANewVersionNotification";
// User information: "ProgressPercent" (number), "TaskId".
inline constexpr const char* kTaskChangedProgressState = "TATaskChangedProgressStateNotification";
inline constexpr const char* kUploadAddressesStarted = "TAUploadAddressesStartedNotification";
inline constexpr const char* kUploadAddressesCompleted = "TAUploadAddressesCompletedNotification";

} // namespace TaskNotifications
