// One look at a document's editor (probeEditor() on a real copy) with 20 and with 500 windows on the
// desktop: the program's own CPU per probe (getrusage RUSAGE_SELF, every thread of the program; the X
// server and the window manager are other processes). The probe reads the desktop's window list, so
// its cost should hardly grow with the number of windows.
//
// Runs on a virtual display of its own: started again under tests/support/with-xvfb, with an openbox
// window manager that lists the windows the benchmark makes (mapped and titled like a text editor's;
// one of them names the copy). Skipped where Xvfb or openbox is missing.
//
// Counter cpu_us_per_probe per run; at the end the CPU per probe of all runs with 20 and with 500
// windows, and their ratio.
//
//   bench_editor_probe [--benchmark_filter=...]
#include "DesktopWindows.h"
#include "FileUtility.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kMostWindows = 500;
constexpr int kTimeoutMs = 120000;
// Set in the environment of the run on the benchmark's own display.
constexpr char kOwnDisplay[] = "VELMORA_BENCH_OWN_DISPLAY";

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool waitUntil(const std::function<bool()>& done)
{
    for (int waited = 0; !done(); waited += 20) {
        if (waited > kTimeoutMs)
            return false;
        ::usleep(20000);
    }
    return true;
}

// The desktop of the benchmark: openbox, and windows of a client of the benchmark's own.
class Desktop {
public:
    ~Desktop()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_windowManager.terminate();
            m_windowManager.waitForFinished();
        }
    }

    // Empty when ready, else why not.
    QString start(const QString& copyName)
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            return QStringLiteral("openbox is not installed");
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return QStringLiteral("the display takes no client");
        m_windowManager.setProgram(openbox);
        m_windowManager.setArguments({ QStringLiteral("--sm-disable") });
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        m_windowManager.start();
        if (!m_windowManager.waitForStarted()
            || !waitUntil([] { return DesktopWindows::list().has_value(); }))
            return QStringLiteral("openbox announced no list of windows");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_atom_t netName = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const quint32 pid = quint32(::getpid());
        for (int i = 0; i < kMostWindows; ++i) {
            const xcb_window_t window = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 60, 40, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            // Titled as an editor titles its windows, the first one with the copy's name.
            const QByteArray title = (i == 0 ? copyName : QStringLiteral("Report %1.txt").arg(i)).toUtf8()
                + " (~/Documents) - Text Editor";
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, quint32(title.size()),
                                title.constData());
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                quint32(title.size()), title.constData());
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            m_windows.push_back(window);
        }
        sync();
        return {};
    }

    // Shows the first `count` windows and withdraws the others; whether the window manager lists
    // exactly those.
    bool show(int count)
    {
        for (int i = 0; i < int(m_windows.size()); ++i) {
            if (i < count)
                xcb_map_window(m_connection, m_windows[std::size_t(i)]);
            else
                xcb_unmap_window(m_connection, m_windows[std::size_t(i)]);
        }
        sync();
        return waitUntil([count] {
            const auto windows = DesktopWindows::list();
            return windows && windows->size() == count;
        });
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t* m_connection = nullptr;
    QProcess m_windowManager;
    std::vector<xcb_window_t> m_windows;
};

struct Setting {
    QTemporaryDir folder;
    QString copy;
    Desktop desktop;
    QString failure;
};
Setting* setting = nullptr;
// Per number of windows: the CPU seconds of all its probes, and how many.
std::map<int, std::pair<double, qint64>> probed;

void BM_ProbeEditor(benchmark::State& state)
{
    if (!setting->failure.isEmpty()) {
        state.SkipWithError(setting->failure.toUtf8().constData());
        return;
    }
    const int windows = int(state.range(0));
    if (!setting->desktop.show(windows)) {
        state.SkipWithError("the window manager does not list the windows shown");
        return;
    }
    const double before = cpuSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(probeEditor(setting->copy, {}));
    const double cpu = cpuSeconds() - before;
    state.counters["cpu_us_per_probe"] = cpu / double(state.iterations()) * 1e6;
    probed[windows].first += cpu;
    probed[windows].second += state.iterations();
}
// Repeated, and the repetitions of both sizes interleaved (see main()): the probe reads every process
// of the machine, so what other programs run meanwhile weighs on both alike.
BENCHMARK(BM_ProbeEditor)
    ->Arg(20)
    ->Arg(kMostWindows)
    ->Iterations(150)
    ->Repetitions(6)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty(kOwnDisplay)) {
        // Never the user's desktop: a display of the benchmark's own, where it may start a window
        // manager and make hundreds of windows.
        if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            qputenv(kOwnDisplay, "1");
            std::vector<char*> arguments { const_cast<char*>(VELMORA_WITH_XVFB), const_cast<char*>("-s"),
                                           const_cast<char*>("-screen 0 1280x1024x24") };
            // This program by its own path, whatever the folder it was started from.
            char self[4096] = {};
            if (::readlink("/proc/self/exe", self, sizeof self - 1) > 0)
                arguments.push_back(self);
            else
                arguments.push_back(argv[0]);
            for (int i = 1; i < argc; ++i)
                arguments.push_back(argv[i]);
            arguments.push_back(nullptr);
            ::execv(VELMORA_WITH_XVFB, arguments.data());
            std::perror("with-xvfb");
        }
        qunsetenv("DISPLAY");
    }
    QCoreApplication app(argc, argv);
    Setting own;
    setting = &own;
    own.copy = own.folder.path() + QStringLiteral("/Notes.txt");
    QFile copy(own.copy);
    if (!copy.open(QIODevice::WriteOnly) || copy.write("the copy\n") != 9)
        own.failure = QStringLiteral("cannot write the copy");
    copy.close();
    if (own.failure.isEmpty())
        own.failure = qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("no virtual X display (Xvfb)")
                                                              : own.desktop.start(QStringLiteral("Notes.txt"));
    std::vector<char*> arguments(argv, argv + argc);
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleaved);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto perProbe = [](int windows) { return probed[windows].first / double(probed[windows].second); };
    if (probed.count(20) && probed.count(kMostWindows))
        std::printf("CPU per probe: %.0f us with 20 windows, %.0f us with %d; ratio %.3f\n", perProbe(20) * 1e6,
                    perProbe(kMostWindows) * 1e6, kMostWindows, perProbe(kMostWindows) / perProbe(20));
    setting = nullptr;
    return 0;
}
