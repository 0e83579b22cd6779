// The evidence about a copy's editor as a task record keeps it.
#include "EditorEvidence.h"

#include "RecordValues.h"

#include <unistd.h>

namespace {

// The launches made to open the copy, in the record: a list, the latest last, of {"Pid", "StartTime"}
// (the launch's first process: its keeper), "Processes", a list of {"Pid", "StartTime"} of the
// processes seen below it, "Edited" once a process of it was seen editing the copy, and
// "ApplicationRanBefore", whether a process of the default application's program ran when it was
// made. Records of earlier versions have no "Processes", no "Edited" and no "ApplicationRanBefore"
// (an instance may have run); their "Editor" (the launch ran long enough) proves nothing and is not
// read.
const QString kEditorLaunchesKey = QStringLiteral("EditorLaunches");
const QString kProcessesKey = QStringLiteral("Processes");
const QString kLaunchEditedKey = QStringLiteral("Edited");
const QString kApplicationRanBeforeKey = QStringLiteral("ApplicationRanBefore");
// The processes seen holding the copy; those of them whose hold lasted.
const QString kHoldersKey = QStringLiteral("EditorHolders");
const QString kKeepersKey = QStringLiteral("EditorKeepers");
// The processes whose window named the copy by its title alone.
const QString kTitledWindowsKey = QStringLiteral("EditorTitledWindows");
// Of records of earlier versions: the processes whose window named the copy, tied by its title or by
// its process ("EditorTiedWindows"), and those whose window named the file, tied or not
// ("EditorWindows"). Which tie it was is not known: read as titled windows.
const QString kTiedWindowsKey = QStringLiteral("EditorTiedWindows");
const QString kFileWindowsKey = QStringLiteral("EditorWindows");
// The processes of the default application the copy was handed to.
const QString kHandedToKey = QStringLiteral("EditorApplication");
// The program of the application that opened the copy by default when it was launched.
const QString kApplicationProgramKey = QStringLiteral("EditorApplicationProgram");
constexpr qsizetype kLaunchesKept = EditorEvidence::kLaunchesKept;
constexpr qsizetype kProcessesKept = EditorEvidence::kProcessesKept;

QVariantMap processForRecord(const EditorEvidence::Process& process)
{
    return { { QStringLiteral("Pid"), process.pid }, { QStringLiteral("StartTime"), process.startTime } };
}

std::optional<EditorEvidence::Process> processFromRecord(const QVariant& value)
{
    const QVariantMap process = value.toMap();
    const QVariant pid = process.value(QStringLiteral("Pid"));
    const QVariant startTime = process.value(QStringLiteral("StartTime"));
    // Never the first process nor this program: everything of the machine descends from the one,
    // and the other is no editor. Whose process it is, is checked when it is looked at.
    if (!RecordValues::isNumber(pid) || !RecordValues::isNumber(startTime) || pid.toLongLong() <= 1
        || pid.toLongLong() == qint64(::getpid()))
        return std::nullopt;
    return EditorEvidence::Process { pid.toLongLong(), startTime.toLongLong() };
}

QVariantList processesForRecord(const QList<EditorEvidence::Process>& processes)
{
    QVariantList list;
    for (const EditorEvidence::Process& process : processes)
        list.append(processForRecord(process));
    return list;
}

QList<EditorEvidence::Process> processesFromRecord(const QVariant& value, qsizetype kept)
{
    QList<EditorEvidence::Process> processes;
    if (value.typeId() != QMetaType::QVariantList)
        return processes;
    for (const QVariant& entry : value.toList())
        if (const std::optional<EditorEvidence::Process> known = processFromRecord(entry); known && !processes.contains(*known))
            processes.append(*known);
    return processes.mid(qMax<qsizetype>(0, processes.size() - kept));
}

} // namespace

void EditorEvidence::writeRecorded(const Recorded& evidence, QVariantMap* record)
{
    QVariantList launches;
    const qsizetype first = qMax<qsizetype>(0, evidence.launches.size() - kLaunchesKept);
    for (qsizetype i = first; i < evidence.launches.size(); ++i) {
        const EditorEvidence::Launch& launch = evidence.launches.at(i);
        if (launch.isEmpty())
            continue;
        QVariantMap entry = processForRecord(launch.first());
        if (launch.size() > 1)
            entry.insert(kProcessesKey, processesForRecord(launch.mid(1)));
        if (evidence.launchEdited.value(i))
            entry.insert(kLaunchEditedKey, true);
        entry.insert(kApplicationRanBeforeKey, evidence.applicationRanBefore.value(i, true));
        launches.append(entry);
    }
    if (!launches.isEmpty())
        record->insert(kEditorLaunchesKey, launches);
    const auto insertProcesses = [record](const QString& key, const QList<EditorEvidence::Process>& processes) {
        if (!processes.isEmpty())
            record->insert(key, processesForRecord(processes));
    };
    insertProcesses(kHoldersKey, evidence.holders);
    insertProcesses(kKeepersKey, evidence.keepers);
    insertProcesses(kTitledWindowsKey, evidence.titledWindows);
    insertProcesses(kHandedToKey, evidence.handedTo);
    if (!evidence.applicationProgram.isEmpty())
        record->insert(kApplicationProgramKey, evidence.applicationProgram);
}

EditorEvidence::Recorded EditorEvidence::recordedFrom(const QVariantMap& record)
{
    EditorEvidence::Recorded evidence;
    const QVariant launches = record.value(kEditorLaunchesKey);
    if (launches.typeId() == QMetaType::QVariantList) {
        const auto flag = [](const QVariantMap& entry, const QString& key) -> std::optional<bool> {
            const QVariant value = entry.value(key);
            return value.typeId() == QMetaType::Bool ? std::optional<bool>(value.toBool()) : std::nullopt;
        };
        for (const QVariant& value : launches.toList()) {
            const std::optional<EditorEvidence::Process> first = processFromRecord(value);
            if (!first)
                continue;
            const QVariantMap entry = value.toMap();
            EditorEvidence::Launch launch { *first };
            for (const EditorEvidence::Process& process : processesFromRecord(entry.value(kProcessesKey), kProcessesKept))
                if (!launch.contains(process))
                    launch.append(process);
            evidence.launches.append(launch.mid(0, kProcessesKept));
            evidence.launchEdited.append(flag(entry, kLaunchEditedKey).value_or(false));
            evidence.applicationRanBefore.append(flag(entry, kApplicationRanBeforeKey).value_or(true));
        }
        const qsizetype first = qMax<qsizetype>(0, evidence.launches.size() - kLaunchesKept);
        evidence.launches = evidence.launches.mid(first);
        evidence.launchEdited = evidence.launchEdited.mid(first);
        evidence.applicationRanBefore = evidence.applicationRanBefore.mid(first);
    }
    constexpr qsizetype kept = EditorEvidence::kSightingsKept;
    evidence.holders = processesFromRecord(record.value(kHoldersKey), kept);
    evidence.keepers = processesFromRecord(record.value(kKeepersKey), kept);
    for (const QString& key : { kFileWindowsKey, kTiedWindowsKey, kTitledWindowsKey })
        for (const EditorEvidence::Process& process : processesFromRecord(record.value(key), kept))
            if (!evidence.titledWindows.contains(process))
                evidence.titledWindows.append(process);
    evidence.titledWindows = evidence.titledWindows.mid(qMax<qsizetype>(0, evidence.titledWindows.size() - kept));
    evidence.handedTo = processesFromRecord(record.value(kHandedToKey), kept);
    // Only compared with the programs of running processes, never run.
    if (const QVariant program = record.value(kApplicationProgramKey);
        program.typeId() == QMetaType::QString && program.toString().startsWith(u'/'))
        evidence.applicationProgram = program.toString();
    return evidence;
}
