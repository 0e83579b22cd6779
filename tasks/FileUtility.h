#pragma once

#include "Workspace.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Opens documents, makes their file URLs and finds the running program that would open them. One
// shared instance, made on first use from any thread. Every member is synchronous on the caller's
// thread.
class FileUtility {
public:
    static FileUtility& shared();

    // A process started to open a file (see Workspace::launchFile()).
    using Launched = Workspace::Launch;
    // Opens the file in its default application (or brings it to the front). Returns the processes
    // started for it (the keeper first), when they are known.
    std::optional<QList<Launched>> openFile(const QString& path);

    // The file URL of the path.
    QUrl getUrlForFile(const QString& path) const;

    // The first running process (in pid order) of the program that opens the file by default;
    // nothing, with a log line, when the file does not exist or no application opens it; nothing when
    // that program does not run.
    std::optional<Workspace::RunningApplication> getAppForPath(const QString& path) const;

    // The processes of the program that opens the file by default, matched by their program image,
    // a launcher script run by an interpreter, or a binary beside a launcher that bears its name (a
    // script "soffice" that starts "soffice.bin"); only those of the user's own graphical session
    // count (Workspace::isInOwnSession()): the same program running for another display or user is
    // another editor. Nothing when no application opens the file.
    std::optional<QList<Workspace::RunningApplication>> applicationProcesses(
        const QString& path, const QList<Workspace::RunningApplication>& running) const;
    // The same for the application whose program is `program` (a canonical path).
    static QList<Workspace::RunningApplication> processesOfProgram(const QString& program,
                                                                   const QList<Workspace::RunningApplication>& running);
    // The canonical path of the program that opens the file by default; empty when none does.
    static QString applicationProgram(const QString& path);

    FileUtility(const FileUtility&) = delete;
    FileUtility& operator=(const FileUtility&) = delete;

private:
    FileUtility() = default;
};

// A window of the user's desktop: the process that shows it and its title.
struct DesktopWindowSeen {
    qint64 pid = 0;
    QString title;
};
// Lists the desktop's top-level windows; nothing when the desktop tells nothing of its windows (no X
// display, no window manager that lists them).
using DesktopWindowSource = std::function<std::optional<QList<DesktopWindowSeen>>()>;
// Installs the window source the probes use (tests); an empty function restores the desktop's.
void setDesktopWindowSource(DesktopWindowSource source);

// An open descriptor of a file, as lsof tells it.
struct FileHold {
    qint64 pid = 0;
    // The descriptor ("3"; "mem" for a mapping), its access mode ('r', 'w' or 'u'; a blank where lsof
    // gives none) and its offset (none where lsof gives none, as for a mapping).
    QString descriptor;
    QChar access;
    std::optional<qint64> offset;
    bool operator==(const FileHold&) const = default;
};

// What the editor of a copy is doing. The editor's processes are those of the application that opens
// the copy by default (in the user's own session), the launches made to open it with all their
// descendants, whatever their program, and those seen with the copy before (holding it, or handed
// it); no other process counts. A window counts only when tied to the copy: by its process (the
// editor's own window), or, as a sign of editing and no proof of its editor, by its title naming the
// copy's folder besides its file.
struct EditorProbe {
    // The launches looked at (those known when the probe began).
    QList<QList<FileUtility::Launched>> launches;
    // An editor process holds the copy open; which ones, and their descriptors of it.
    bool held = false;
    QList<FileUtility::Launched> holders;
    QList<FileHold> holds;
    // lsof gave no answer (it could not start, was stopped after kLsofTimeoutMs, or crashed): `held`
    // and `holders` tell nothing, least of all that no editor holds the copy.
    bool lookFailed = false;
    // Of the holders given, the ones that live.
    QList<FileUtility::Launched> holdersAlive;
    // The default application is known and one of its processes runs; its processes that run.
    bool applicationRuns = false;
    QList<FileUtility::Launched> applicationProcesses;
    // Of the processes the copy was handed to given, the ones that live.
    QList<FileUtility::Launched> handedToAlive;
    // A process of a launch lives (see launchProcesses).
    bool launchRuns = false;
    // For each launch given, in its order: its processes that live now (not zombies), the ones given
    // and all their descendants, however deep. Empty for a launch that has ended.
    QList<QList<FileUtility::Launched>> launchProcesses;
    // For each launch given: those of its living processes that run the default application's own
    // program (not a launcher script that starts another).
    QList<QList<FileUtility::Launched>> launchApplicationProcesses;
    // The user's processes (never this program's) whose window names the copy's file and that are
    // tied to the copy: of a launch, the one the copy was handed to, one that held it. A window of any
    // other process, the default application's included, is not the editor's own (a browser's tab, a
    // viewer, an editor's window titled by the file's name alone). Nothing when the desktop tells
    // nothing of its windows.
    std::optional<QList<FileUtility::Launched>> ownWindows;
    // The user's other processes whose window's title names the copy, its folder besides its file
    // (EditorEvidence::titleNamesCopy()): a terminal titled by a command on the copy's path does too.
    QList<FileUtility::Launched> titledWindows;
    // Of the processes with a titled window given, the ones that live.
    QList<FileUtility::Launched> titledWindowsAlive;
};
// A launch made to open a copy: the processes known to belong to it (the keeper, the program it
// started, and those seen below them), each named by pid and start time. A launch lives while one of
// them lives or has a living descendant; its keeper may have ended before the editor did. Only the
// user's own processes count, never pid 1 nor this program.
using EditorLaunch = QList<FileUtility::Launched>;
// What is known of a copy's editor before a probe.
struct EditorKnown {
    QList<EditorLaunch> launches;
    // Whose window named the copy by its title alone: looked at only for whether they live.
    QList<FileUtility::Launched> titledWindows;
    QList<FileUtility::Launched> holders;
    QList<FileUtility::Launched> handedTo;
    // The program of the application that opened the copy by default when it was launched: its
    // processes are the application's. Empty: the program that opens it by default now.
    QString applicationProgram;
    // Whether the desktop's windows are looked at (not needed to tell whether the copy is held).
    bool lookAtWindows = true;
};
EditorProbe probeEditor(const QString& path, const EditorKnown& known);
// For each launch, in its order, its processes that live now with all their descendants (as in
// EditorProbe::launchProcesses), from the processes given.
QList<QList<FileUtility::Launched>> liveLaunchProcesses(const QList<EditorLaunch>& launches,
                                                        const QList<Workspace::RunningApplication>& running);

// Whether a file is open, asked of lsof (started with an argument list, never a shell; output
// discarded). Exit status 0 means open; anything else, or a tool that cannot start or does not end
// in time, means not open. These block the calling thread until the tool exits, for at most
// kLsofTimeoutMs (then it is killed, with the processes it started, and reaped).

// How long one lsof run may take. One that takes longer is stopped and tells nothing.
constexpr int kLsofTimeoutMs = 10000;
// How long a stopped run is waited for to end.
constexpr int kLsofReapMs = 2000;

// Whether the application's process holds the file open.
bool isFileOpenByApp(const Workspace::RunningApplication& app, const QString& path);
// Whether one of the processes holds the file open (false for none).
bool isFileOpenByPIDs(const QList<qint64>& pids, const QString& path);
// Which of the processes hold the file open (none for none).
QList<qint64> processesHoldingFile(const QList<qint64>& pids, const QString& path);
// The same, telling a look that failed from one that found no holder: nothing when lsof gave no
// answer (it could not start, did not end in time, or did not end with its own status 0 or 1). A
// change between answer and silence is logged once.
std::optional<QList<qint64>> lookForHolders(const QList<qint64>& pids, const QString& path);
// The descriptors of the file that the processes hold, as lookForHolders() asks (one run of lsof):
// only those of the processes asked about.
std::optional<QList<FileHold>> lookForHolds(const QList<qint64>& pids, const QString& path);
// Whether process `pid` holds the file open ("lsof -w -a -p PID -- path": both conditions at once).
bool isFileOpenByPID(qint64 pid, const QString& path);
// Whether any process holds the file open ("lsof -w -- path"). A tool that cannot start is reported
// on standard output as "Failed to run lsof: " and the error.
bool isFileOpen(const QString& path);

// The lsof program; tests point it elsewhere. An empty path restores "/usr/bin/lsof".
void setLsofPath(const QString& path);
QString lsofPath();
// The bound of one run (tests shorten it); 0 restores kLsofTimeoutMs.
void setLsofTimeoutMs(int milliseconds);
