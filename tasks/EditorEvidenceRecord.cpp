// The evidence about a copy's editor as a task record keeps it.
#include "EditorEvidence.h"

#include "RecordValues.h"

#include <unistd.h>

namespace {

// The launches made to open the copy, in the record: a list, the latest last, of {"Pid", "StartTime"}
// (the launch's first process: its keeper), "Processes", a list of {"Pid", "StartTime"} of the
// processes seen below it, and "Editor" once it is known to have been the editor. Records of earlier
// versions have no "Processes" and no "Editor".
const QString kEditorLaunchesKey = QStringLiteral("EditorLaunches");
const QString kProcessesKey = QStringLiteral("Processes");
const QString kLaunchWasEditorKey = QStringLiteral("Editor");
// The processes seen holding the copy; the processes whose window tied to the copy named it.
const QString kHoldersKey = QStringLiteral("EditorHolders");
const QString kWindowEditorsKey = QStringLiteral("EditorTiedWindows");
// The processes whose window named the file, tied to the copy or not, as records were written before
// a window needed a tie to count.
const QString kFormerWindowEditorsKey = QStringLiteral("EditorWindows");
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
        if (evidence.launchWasEditor.value(i))
            entry.insert(kLaunchWasEditorKey, true);
        launches.append(entry);
    }
    if (!launches.isEmpty())
        record->insert(kEditorLaunchesKey, launches);
    if (!evidence.holders.isEmpty())
        record->insert(kHoldersKey, processesForRecord(evidence.holders));
    if (!evidence.windowEditors.isEmpty())
        record->insert(kWindowEditorsKey, processesForRecord(evidence.windowEditors));
    if (!evidence.formerWindowEditors.isEmpty())
        record->insert(kFormerWindowEditorsKey, processesForRecord(evidence.formerWindowEditors));
    if (!evidence.handedTo.isEmpty())
        record->insert(kHandedToKey, processesForRecord(evidence.handedTo));
    if (!evidence.applicationProgram.isEmpty())
        record->insert(kApplicationProgramKey, evidence.applicationProgram);
}

EditorEvidence::Recorded EditorEvidence::recordedFrom(const QVariantMap& record)
{
    EditorEvidence::Recorded evidence;
    const QVariant launches = record.value(kEditorLaunchesKey);
    if (launches.typeId() == QMetaType::QVariantList) {
        for (const QVariant& entry : launches.toList()) {
            const std::optional<EditorEvidence::Process> first = processFromRecord(entry);
            if (!first)
                continue;
            EditorEvidence::Launch launch { *first };
            for (const EditorEvidence::Process& process : processesFromRecord(entry.toMap().value(kProcessesKey), kProcessesKept))
                if (!launch.contains(process))
                    launch.append(process);
            const QVariant editor = entry.toMap().value(kLaunchWasEditorKey);
            evidence.launches.append(launch.mid(0, kProcessesKept));
            evidence.launchWasEditor.append(editor.typeId() == QMetaType::Bool && editor.toBool());
        }
        const qsizetype first = qMax<qsizetype>(0, evidence.launches.size() - kLaunchesKept);
        evidence.launches = evidence.launches.mid(first);
        evidence.launchWasEditor = evidence.launchWasEditor.mid(first);
    }
    evidence.holders = processesFromRecord(record.value(kHoldersKey), EditorEvidence::kSightingsKept);
    evidence.windowEditors = processesFromRecord(record.value(kWindowEditorsKey), EditorEvidence::kSightingsKept);
    evidence.formerWindowEditors = processesFromRecord(record.value(kFormerWindowEditorsKey), EditorEvidence::kSightingsKept);
    evidence.handedTo = processesFromRecord(record.value(kHandedToKey), EditorEvidence::kSightingsKept);
    // Only compared with the programs of running processes, never run.
    if (const QVariant program = record.value(kApplicationProgramKey);
        program.typeId() == QMetaType::QString && program.toString().startsWith(u'/'))
        evidence.applicationProgram = program.toString();
    return evidence;
}

