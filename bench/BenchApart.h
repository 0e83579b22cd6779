#pragma once

// Runs each case of a benchmark program in a process of its own. In one process a case inherits the
// heap the cases before it grew (glibc keeps what is freed): its peak resident size shows theirs, and
// its time misses what growing the heap costs a fresh process, such as the program at its start.
//
// The program lists the cases the command line selects, then starts itself once per case with a
// filter that names that case alone (cases a program lets share a process run in one, where the last
// of them stands in the list). The processes print one console table: the first the context and the
// header, every one its rows, in a name column as wide as the longest name; or with
// --benchmark_format=json one document.
//
//   bench_x [--benchmark_filter=...] [--benchmark_format=json] [--in-this-process]
//
// --in-this-process runs the selected cases one after the other in this process, as a case's own
// process does (also for a tool that follows one process, such as valgrind or heaptrack).
//
//   int main(int argc, char** argv)
//   {
//       QCoreApplication app(argc, argv);
//       if (const std::optional<int> status = BenchSupport::runCasesApart(argc, argv))
//           return *status;
//       // This process runs its cases: set up what they share, then
//       BenchSupport::runCasesHere();
//   }

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace BenchSupport {

namespace Apart {

constexpr char kInThisProcess[] = "--in-this-process";
// What the program gives the process of its cases in a console table: the width of the name column
// (the longest name), and for every process but the first that the table goes on.
constexpr char kNameWidth[] = "--name-width=";
constexpr char kTableGoesOn[] = "--table-goes-on";

struct Row {
    size_t nameWidth = 0;  // 0: the process prints a table of its own
    bool goesOn = false;
};

inline Row& row()
{
    static Row row;
    return row;
}

inline bool startsWith(const char* argument, const char* prefix)
{
    return std::strncmp(argument, prefix, std::strlen(prefix)) == 0;
}

// A filter that matches the names alone.
inline QString filterOf(const QStringList& names)
{
    QStringList patterns;
    for (const QString& name : names) {
        QString pattern;
        for (const QChar c : name) {
            if (QStringLiteral(".[]{}()\\*+?|^$").contains(c))
                pattern += QLatin1Char('\\');
            pattern += c;
        }
        patterns.append(pattern);
    }
    return QStringLiteral("^(") + patterns.join(QLatin1Char('|')) + QStringLiteral(")$");
}

// Runs this program with `arguments`; its standard output when it ended well.
inline std::optional<QByteArray> runProgram(const QStringList& arguments, QProcess::ProcessChannelMode channels)
{
    QProcess process;
    process.setProcessChannelMode(channels);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

} // namespace Apart

// The console reporter of a process of cases: its rows in the table the program prints, the context
// and the header only in the first process. Alone (--in-this-process), a console reporter.
class RowReporter : public benchmark::ConsoleReporter {
public:
    explicit RowReporter(OutputOptions options = OO_None)
        : ConsoleReporter(options)
        , m_row(Apart::row())
    {
    }

    bool ReportContext(const Context& context) override
    {
        if (!m_row.goesOn)
            ConsoleReporter::ReportContext(context);
        m_contextWidth = context.name_field_width;
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        if (m_row.nameWidth > 0 && !m_widened && !runs.empty()) {
            // The context's width is that of the longest name here (at least 10), with room for the
            // names of aggregates when there are repetitions: the same room beside the longest name.
            const size_t ownWidth = std::max<size_t>(10, runs.front().run_name.str().size());
            name_field_width_ = m_row.nameWidth + (m_contextWidth > ownWidth ? m_contextWidth - ownWidth : 0);
            printed_header_ = m_row.goesOn;
            m_widened = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    const Apart::Row m_row;
    size_t m_contextWidth = 0;
    bool m_widened = false;
};

// Starts this program for the cases the command line selects, each in a process of its own but those
// for which `shareOf` gives the same name (they share one), and prints what the processes print as one
// table or document. Needs the QCoreApplication. Returns the exit status then; nothing when this
// process is to run its cases itself (--in-this-process, or a process the program started):
// benchmark::Initialize has then read the command line.
inline std::optional<int> runCasesApart(int& argc, char** argv, const std::function<QString(const QString& name)>& shareOf = {})
{
    using namespace Apart;
    std::vector<char*> kept { argv[0] };
    bool here = false;
    QStringList passed;
    QStringList filter;
    bool json = false;
    // The format the processes would print, and a file they would write, when the program cannot
    // merge what they print.
    const char* unmergedFormat = nullptr;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, kInThisProcess) == 0) {
            here = true;
            continue;
        }
        if (startsWith(argument, kNameWidth)) {
            row().nameWidth = size_t(std::atoi(argument + std::strlen(kNameWidth)));
            continue;
        }
        if (std::strcmp(argument, kTableGoesOn) == 0) {
            row().goesOn = true;
            continue;
        }
        kept.push_back(argv[i]);
        // A list of the cases runs nothing.
        here = here || std::strcmp(argument, "--benchmark_list_tests") == 0 || std::strcmp(argument, "--benchmark_list_tests=true") == 0;
        if (startsWith(argument, "--benchmark_filter=")) {
            filter = QStringList { QString::fromLocal8Bit(argument) };
            continue;
        }
        if (startsWith(argument, "--benchmark_format=")) {
            json = std::strcmp(argument, "--benchmark_format=json") == 0;
            unmergedFormat = json || std::strcmp(argument, "--benchmark_format=console") == 0 ? nullptr : argument;
        }
        if (startsWith(argument, "--benchmark_out"))
            file = argument;
        passed.append(QString::fromLocal8Bit(argument));
    }
    if (here) {
        argc = int(kept.size());
        for (int i = 0; i < argc; ++i)
            argv[i] = kept[size_t(i)];
        argv[argc] = nullptr;
        benchmark::Initialize(&argc, argv);
        return std::nullopt;
    }
    if (const char* unmerged = unmergedFormat ? unmergedFormat : file) {
        std::fprintf(stderr, "%s: with each case in a process of its own the figures go to the standard output, as a "
                             "console table or as JSON; %s needs %s\n", argv[0], unmerged, kInThisProcess);
        return 2;
    }

    const std::optional<QByteArray> list = runProgram(passed + filter + QStringList { QString::fromLatin1(kInThisProcess), QStringLiteral("--benchmark_list_tests=true") },
                                                      QProcess::ForwardedErrorChannel);
    if (!list)
        return 1;
    QStringList names;
    QStringList keys;
    qsizetype longest = 10;
    for (const QByteArray& line : list->split('\n')) {
        const QString name = QString::fromUtf8(line.trimmed());
        if (name.isEmpty())
            continue;
        names.append(name);
        keys.append(shareOf ? shareOf(name) : QString());
        longest = std::max(longest, name.size());
    }
    // The processes in the order of the list, one that cases share where its last case stands.
    QList<QStringList> processes;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (keys.at(i).isEmpty()) {
            processes.append({ names.at(i) });
        } else if (keys.lastIndexOf(keys.at(i)) == i) {
            QStringList cases;
            for (qsizetype j = 0; j <= i; ++j) {
                if (keys.at(j) == keys.at(i))
                    cases.append(names.at(j));
            }
            processes.append(cases);
        }
    }

    QJsonObject document;
    QJsonArray runs;
    bool failed = false;
    for (qsizetype i = 0; i < processes.size(); ++i) {
        QStringList arguments = passed;
        arguments << QString::fromLatin1(kInThisProcess) << QStringLiteral("--benchmark_filter=") + filterOf(processes.at(i));
        if (!json) {
            arguments << QString::fromLatin1(kNameWidth) + QString::number(longest);
            if (i > 0)
                arguments << QString::fromLatin1(kTableGoesOn);
        }
        const std::optional<QByteArray> output = runProgram(arguments, json ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
        if (!output) {
            std::fprintf(stderr, "%s: ended without its figures\n", qPrintable(processes.at(i).join(QStringLiteral(", "))));
            failed = true;
            continue;
        }
        if (json) {
            const QJsonObject one = QJsonDocument::fromJson(*output).object();
            if (!one.value(QStringLiteral("benchmarks")).isArray()) {
                std::fprintf(stderr, "%s: printed no JSON\n", qPrintable(processes.at(i).join(QStringLiteral(", "))));
                failed = true;
                continue;
            }
            if (document.isEmpty())
                document = one;
            for (const QJsonValue& run : one.value(QStringLiteral("benchmarks")).toArray())
                runs.append(run);
        }
    }
    if (json) {
        document.insert(QStringLiteral("benchmarks"), runs);
        const QByteArray text = QJsonDocument(document).toJson();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    return failed ? 1 : 0;
}

// Runs the cases of this process: in the console as rows of the program's table, alone or in another
// format as the command line asks.
inline void runCasesHere()
{
    if (Apart::row().nameWidth > 0) {
        RowReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
}

} // namespace BenchSupport
