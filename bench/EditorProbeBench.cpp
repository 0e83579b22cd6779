// One look at a document's editor (probeEditor() on a real copy) with 20 and with 500 windows on the
// desktop: the program's own CPU per probe (getrusage RUSAGE_SELF, every thread of the program; the X
// server and the window manager are other processes). The probe reads the desktop's window list, so
// its cost should hardly grow with the number of windows.
//
// Runs on a virtual display of its own, started again under tests/support/with-xvfb, with two screens:
// 20 windows on the first and 500 on the second, each screen with an openbox window manager that lists
// them (mapped and titled like a text editor's; on each screen one of them names the copy). The probes
// of both take turns of 50 looks, each measured on its own: the probe also reads every process of the
// machine, and what other programs do meanwhile then weighs on both alike. Skipped where Xvfb or
// openbox is missing.
//
// Counters: cpu_us_per_probe_20, cpu_us_per_probe_500 and their ratio (500 / 20); the same for the
// window list alone.
//
//   bench_editor_probe [--benchmark_filter=...]
#include "DesktopWindows.h"
#include "FileUtility.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kFewWindows = 20;
constexpr int kManyWindows = 500;
constexpr int kTimeoutMs = 120000;
constexpr int kLooksPerTurn = 50;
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

// One screen of the display: its openbox, and windows of a client of the benchmark's own.
class Screen {
public:
    ~Screen()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_windowManager.terminate();
            m_windowManager.waitForFinished();
        }
    }

    // Starts the window manager of screen `number` of the display and shows `count` windows there, the
    // first one naming `copyName`. Empty when ready, else why not.
    QString start(int number, int count, const QString& copyName)
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            return QStringLiteral("openbox is not installed");
        QByteArray display = qgetenv("DISPLAY");
        display = display.left(display.indexOf('.') < 0 ? display.size() : display.indexOf('.'));
        m_display = display + '.' + QByteArray::number(number);
        m_connection = xcb_connect(m_display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return QStringLiteral("the display takes no client");
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < number && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem <= 0)
            return QStringLiteral("the display has no screen %1").arg(number);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setProgram(openbox);
        m_windowManager.setArguments({ QStringLiteral("--sm-disable") });
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        m_windowManager.start();
        if (!m_windowManager.waitForStarted() || !waitUntil([this] { return listed().has_value(); }))
            return QStringLiteral("openbox announced no list of windows");

        const xcb_window_t root = screens.data->root;
        const xcb_atom_t netName = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const quint32 pid = quint32(::getpid());
        for (int i = 0; i < count; ++i) {
            const xcb_window_t window = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 60, 40, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            const QByteArray title = (i == 0 ? copyName : QStringLiteral("Report %1.txt").arg(i)).toUtf8()
                + " (~/Documents) - Text Editor";
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, quint32(title.size()),
                                title.constData());
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                quint32(title.size()), title.constData());
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            m_windows.push_back(window);
        }
        int seen = -1;
        int looks = 0;
        if (!waitUntil([this, count, &seen, &looks] {
                // Asked again now and then: openbox announces its list before it has started to manage
                // windows, and drops the requests to map them that come meanwhile.
                if (looks++ % 50 == 0)
                    mapAll();
                const auto windows = listed();
                seen = windows ? int(windows->size()) : -1;
                return seen == count;
            }))
            return QStringLiteral("the window manager lists %1 of the %2 windows shown on screen %3 (-1: no list)")
                .arg(seen)
                .arg(count)
                .arg(number);
        return {};
    }

    // Makes the probes look at this screen.
    void choose() const { qputenv("DISPLAY", m_display); }

private:
    std::optional<QList<DesktopWindow>> listed() const
    {
        choose();
        return DesktopWindows::list();
    }
    void mapAll()
    {
        for (const xcb_window_t window : m_windows)
            xcb_map_window(m_connection, window);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    QByteArray m_display;
    xcb_connection_t* m_connection = nullptr;
    QProcess m_windowManager;
    std::vector<xcb_window_t> m_windows;
};

struct Setting {
    QTemporaryDir folder;
    QString copy;
    Screen few;
    Screen many;
    QString failure;
};
Setting* setting = nullptr;

// Runs `look` on the screen with few windows and on the one with many in turns of kLooksPerTurn looks,
// and reports the program's CPU per look of each (counters cpu_us_per_NAME_20 and cpu_us_per_NAME_500)
// and their ratio. A turn starts with a look at another display than the last one: the window list
// connects anew and reads every window, as a program's first look does; the later looks of the turn
// are those of a program that keeps looking at its desktop.
void lookInTurns(benchmark::State& state, const char* name, const std::function<void()>& look)
{
    if (!setting->failure.isEmpty()) {
        state.SkipWithError(setting->failure.toUtf8().constData());
        return;
    }
    double cpu[2] = {};
    for (auto _ : state) {
        for (const int many : { 0, 1 }) {
            (many ? setting->many : setting->few).choose();
            const double before = cpuSeconds();
            for (int i = 0; i < kLooksPerTurn; ++i)
                look();
            cpu[many] += cpuSeconds() - before;
        }
    }
    const double looks = double(state.iterations()) * kLooksPerTurn;
    state.counters["cpu_us_per_" + std::string(name) + "_20"] = cpu[0] / looks * 1e6;
    state.counters["cpu_us_per_" + std::string(name) + "_500"] = cpu[1] / looks * 1e6;
    state.counters["ratio"] = cpu[1] / cpu[0];
}

void BM_ProbeEditor(benchmark::State& state)
{
    lookInTurns(state, "probe", [] { benchmark::DoNotOptimize(probeEditor(setting->copy, {})); });
}
BENCHMARK(BM_ProbeEditor)->Iterations(1000 / kLooksPerTurn)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The window list alone, every window with its pid.
void BM_ListWindows(benchmark::State& state)
{
    lookInTurns(state, "list", [] { benchmark::DoNotOptimize(DesktopWindows::list()); });
}
BENCHMARK(BM_ListWindows)->Iterations(1000 / kLooksPerTurn)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty(kOwnDisplay)) {
        // Never the user's desktop: a display of the benchmark's own, where it may start window
        // managers and make hundreds of windows.
        if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            qputenv(kOwnDisplay, "1");
            std::vector<char*> arguments { const_cast<char*>(VELMORA_WITH_XVFB), const_cast<char*>("-s"),
                                           const_cast<char*>("-screen 0 1280x1024x24 -screen 1 1280x1024x24") };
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
    if (own.failure.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        own.failure = QStringLiteral("no virtual X display (Xvfb)");
    if (own.failure.isEmpty())
        own.failure = own.few.start(0, kFewWindows, QStringLiteral("Notes.txt"));
    if (own.failure.isEmpty())
        own.failure = own.many.start(1, kManyWindows, QStringLiteral("Notes.txt"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setting = nullptr;
    return 0;
}
