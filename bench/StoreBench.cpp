// Reading the stores: indexing 500 and 5,000 cards (one in ten with a 30 KB photo), and the four-month
// window of the calendar among 1,000 and 10,000 events. Both should grow about linearly: the larger
// case within 12x of the smaller one.
#include "ContactStore.h"
#include "EventStore.h"
#include "VCard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

QString contactsFolder(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[count];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(dir->filePath("default"));
        QByteArray photo(30 * 1024, '\x5A');
        photo.prepend("\xFF\xD8\xFF");
        for (int i = 0; i < count; ++i) {
            Contact c;
            c.uid = QStringLiteral("card-%1").arg(i);
            c.givenName = QStringLiteral("Given%1").arg(i);
            c.familyName = QStringLiteral("Family%1").arg(i);
            c.organization = "Acme";
            c.phones = {{"work", "+49 30 1234567", false}, {"mobile", "+49 170 7654321", false}};
            c.emails = {{"work", QStringLiteral("p%1@acme.test").arg(i), true}};
            c.addresses = {{"work", "", "", "Hauptstraße 1", "Berlin", "", "10115", "Germany", false}};
            c.categories = {"Velmora"};
            if (i % 10 == 0)
                c.photo = photo;
            QFile file(dir->filePath(QStringLiteral("default/%1.vcf").arg(c.uid)));
            file.open(QIODevice::WriteOnly);
            file.write(VCard::write(c, kNow));
        }
    }
    return dir->path();
}

QString calendarFolder(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[count];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        EventStore store(dir->path());
        const std::optional<EventStore::Calendar> calendar = store.createCalendar("Velmora", "#FF0000");
        // Spread over two years, so the four-month window holds about a sixth of them.
        for (int i = 0; i < count; ++i) {
            CalendarEvent event = store.newEvent(calendar->id);
            event.summary = QStringLiteral("Appointment %1").arg(i);
            event.start = kNow.addMonths(-12).addSecs(qint64(i) * (2 * 365 * 86400LL / count));
            event.end = event.start.addSecs(3600);
            event.notes = "Anna Schmidt - Accepted\n Source: https://crm.example.test/\n";
            store.saveEvent(event);
        }
        store.commit();
    }
    return dir->path();
}

void BM_IndexCards(benchmark::State& state)
{
    const QString root = contactsFolder(int(state.range(0)));
    for (auto _ : state) {
        ContactStore store(root);
        benchmark::DoNotOptimize(store.contacts().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexCards)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_FourMonthWindow(benchmark::State& state)
{
    const QString root = calendarFolder(int(state.range(0)));
    for (auto _ : state) {
        EventStore store(root);
        benchmark::DoNotOptimize(store.eventsBetween({"velmora"}, kNow.addMonths(-1), kNow.addMonths(3)).size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FourMonthWindow)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
