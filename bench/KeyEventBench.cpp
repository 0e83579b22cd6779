// What a key costs the program: a key press and its release as the window system hands them over
// (through the shortcut check, the window and on to the focused widget), typed into a line edit deep
// in a window's layout, as into the preferences. The held-key filter follows every key of the
// program, so every key pays for it, whether or not its window is one the filter protects.
//
// Cases: an ordinary window while a protected one (an alert) exists; a protected window typed into
// with fresh presses. Each iteration types a letter and takes it back with Backspace: two keys, four
// events.
//
//   QT_QPA_PLATFORM=offscreen bench_key_events [--benchmark_filter=...]
//
// The instructions a key costs, and the filter's share of them:
//
//   QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --toggle-collect='*typeALetterAndTakeItBack*'
//       bench_key_events --benchmark_filter=<case> --benchmark_min_time=5
//   callgrind_annotate --inclusive=yes callgrind.out.<pid> | grep -E 'typeALetter|HeldKeyFilter::eventFilter'
//
// (one command line). The instructions of both, divided by the keys typed: two for each call of
// typeALetterAndTakeItBack, which `callgrind_annotate --tree=caller` counts.
#include "HeldKeyFilter.h"
#include "HeldKeys.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A window with a line edit four layouts deep, shown and focused; none when it could not be activated.
std::unique_ptr<QWidget> windowWithAnEditor(QLineEdit** editor)
{
    auto window = std::make_unique<QWidget>();
    QWidget* parent = window.get();
    for (int depth = 0; depth < 4; ++depth) {
        auto* inner = new QWidget;
        (new QVBoxLayout(parent))->addWidget(inner);
        parent = inner;
    }
    *editor = new QLineEdit;
    (new QVBoxLayout(parent))->addWidget(*editor);
    window->show();
    window->activateWindow();
    (*editor)->setFocus();
    if (!QTest::qWaitForWindowActive(window.get()))
        return nullptr;
    return window;
}

// Two keys; on its own for callgrind's figures.
[[gnu::noinline]] void typeALetterAndTakeItBack(QWindow* window)
{
    HeldKeys::click(window, Qt::Key_A);
    HeldKeys::click(window, Qt::Key_Backspace);
}

void typeAndTakeBack(benchmark::State& state, QWidget* window, QLineEdit* editor)
{
    if (!window) {
        state.SkipWithError("the window was not activated");
        return;
    }
    QWindow* handle = window->windowHandle();
    // What the first keys cost once (fonts, caches) stays out of the figures.
    for (int i = 0; i < 50; ++i)
        typeALetterAndTakeItBack(handle);
    for (auto _ : state)
        typeALetterAndTakeItBack(handle);
    if (!editor->text().isEmpty())
        state.SkipWithError("the keys did not reach the line edit");
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_KeyIntoAnOrdinaryWindow(benchmark::State& state)
{
    QWidget alert;
    HeldKeyFilter::protect(&alert);
    QLineEdit* editor = nullptr;
    const auto window = windowWithAnEditor(&editor);
    typeAndTakeBack(state, window.get(), editor);
}
BENCHMARK(BM_KeyIntoAnOrdinaryWindow);

void BM_KeyIntoAProtectedWindow(benchmark::State& state)
{
    QLineEdit* editor = nullptr;
    const auto window = windowWithAnEditor(&editor);
    if (window)
        HeldKeyFilter::protect(window.get());
    typeAndTakeBack(state, window.get(), editor);
}
BENCHMARK(BM_KeyIntoAProtectedWindow);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
