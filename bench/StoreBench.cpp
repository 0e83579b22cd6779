// Reading the stores: indexing 500 and 5,000 cards (one in ten with a 30 KB photo), and the four-month
// window of the calendar among 1,000 and 10,000 events. Both should grow about linearly: the larger
// case within 12x of the smaller one.
//
// Writing the stores: collecting, saving and then deleting 1,000, 10,000 and 100,000 events or
// contacts. Each step should cost the same per item at every size; at 100,000 each stays under 10 s.
// The counters give the seconds of each step and the peak resident size of the process.
//
// Reading the timers file of 10,000 and 100,000 appointments, written as the program writes it and
// in binary form as another tool may, beside libplist's own parse of it.
//
// Reading the worst timers files the bound on the bytes of keys compared admits: dictionaries whose
// keys libplist compares with each other whole, beside the same files without the compares. The
// compares should add at most about a second to each.
//
// Reading each stored file at its bounds as the program reads it from disk: as large as its kind may
// be, with entities that move as many bytes as the bound allows (a few in front of one long string,
// or one string of entities alone), or with as many values as it may hold. Each should read within
// about a second; the counters give its seconds and what the read adds to the peak resident size.
//
// Each case runs in a process of its own (BenchApart.h), so that it pays for the heap it grows.
#include "BenchApart.h"
#include "BenchMemory.h"
#include "BinaryPlist.h"
#include "ContactStore.h"
#include "EventStore.h"
#include "PropertyList.h"
#include "VCard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <functional>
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

double secondsOf(const std::function<void()>& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_EventsCollectSaveDelete(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        BenchSupport::resetPeakResidentSize();
        EventStore store(dir.path());
        const std::optional<EventStore::Calendar> calendar = store.createCalendar("Velmora", "#FF0000");
        QStringList ids;
        state.counters["collect_s"] = secondsOf([&] {
            for (int i = 0; i < count; ++i) {
                CalendarEvent event = store.newEvent(calendar->id);
                ids.append(event.id);
                event.summary = QStringLiteral("Meeting - Topic %1").arg(i);
                event.start = kNow.addSecs(qint64(i) * 900);
                event.end = event.start.addSecs(3600);
                event.notes = "Anna Schmidt - Accepted\n Source: crm.example.test\n";
                event.site = "crm.example.test";
                store.saveEvent(event);
            }
        });
        state.counters["save_s"] = secondsOf([&] { store.commit(); });
        // As the program deletes the events its bindings name: each removed by id, then one commit.
        state.counters["delete_s"] = secondsOf([&] {
            EventStore again(dir.path());
            for (const QString& id : std::as_const(ids))
                again.removeEvent(calendar->id, id);
            again.commit();
        });
        state.counters["left"] = double(QDir(dir.filePath(calendar->id)).entryList({"*.ics"}).size());
        state.counters["peak_MiB"] = BenchSupport::statusMiB("VmHWM:");
    }
}
BENCHMARK(BM_EventsCollectSaveDelete)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContactsCollectSaveDelete(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        BenchSupport::resetPeakResidentSize();
        ContactStore store(dir.path());
        ContactSaveRequest request;
        QStringList ids;
        state.counters["collect_s"] = secondsOf([&] {
            for (int i = 0; i < count; ++i) {
                Contact c = store.newContact();
                ids.append(c.id);
                c.givenName = QStringLiteral("Given%1").arg(i);
                c.familyName = QStringLiteral("Family%1").arg(i);
                c.phones = {{"work", "+49 30 1234567", false}};
                c.emails = {{"work", QStringLiteral("p%1@acme.test").arg(i), false}};
                c.categories = {"Velmora"};
                ContactStore::markSite(c, "crm.example.test");
                request.addContact(c);
                request.updateContact(c);  // touched twice, written once
            }
        });
        state.counters["save_s"] = secondsOf([&] { store.execute(request); });
        // As the program deletes the contacts its bindings name, in a store not read yet: the ids in
        // one call, which removes those still ours and in the group.
        state.counters["delete_s"] = secondsOf([&] { ContactStore(dir.path()).removeOwnMembers(ids, "Velmora"); });
        state.counters["left"] = double(QDir(dir.filePath("default")).entryList({"*.vcf"}).size());
        state.counters["peak_MiB"] = BenchSupport::statusMiB("VmHWM:");
    }
}
BENCHMARK(BM_ContactsCollectSaveDelete)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The timers file of `count` appointments with three persons each: a binding per appointment and per
// person.
QVariantMap timersFile(int count)
{
    QVariantList events;
    QVariantList persons;
    for (int i = 0; i < count; ++i) {
        events.append(QVariantMap { { "EventUID", QStringLiteral("3F2504E0-4F89-41D3-9A0C-%1").arg(i, 12, 10, QChar('0')) },
                                    { "AppointmentId", qint64(i) } });
        for (int p = 0; p < 3; ++p)
            persons.append(QVariantMap { { "ContactUID", QStringLiteral("card-%1-%2").arg(i).arg(p) }, { "PersonId", qint64(i * 3 + p) } });
    }
    return { { "calsync_https://crm.example.test:443/", QVariantMap { { "eventIDs", events } } },
             { "contactsync_https://crm.example.test:443/", QVariantMap { { "personIDs", persons } } } };
}

// Reads `file` as the start reads the timers file: "read_s" is the whole read (the scan that bounds
// the file, libplist's parse and the conversion), "library_s" libplist's parse and free alone, so that
// what the read adds to the library shows. Both should grow linearly. "read_MiB" is what the read
// adds to the peak resident size of the process.
void readTimersFile(benchmark::State& state, const QByteArray& file)
{
    double readSeconds = 0;
    double librarySeconds = 0;
    double readMiB = 0;
    for (auto _ : state) {
        BenchSupport::resetPeakResidentSize();
        const double before = BenchSupport::statusMiB("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        const std::optional<QVariant> read = PropertyList::fromData(file, nullptr, PropertyList::kLargeFile);
        readSeconds = double(timer.nsecsElapsed()) / 1e9;
        // The first read grows the heap; later ones reuse what it kept.
        readMiB = std::max(readMiB, BenchSupport::statusMiB("VmHWM:") - before);
        if (!read)
            qFatal("the timers file did not read");
        timer.restart();
        plist_t root = nullptr;
        plist_from_memory(file.constData(), uint32_t(file.size()), &root);
        plist_free(root);
        librarySeconds = double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["MB"] = double(file.size()) / 1e6;
    state.counters["read_s"] = readSeconds;
    state.counters["library_s"] = librarySeconds;
    state.counters["read_MiB"] = readMiB;
}

// The timers file as the program writes it (XML), at 10,000 and 100,000 appointments.
void BM_ReadTimersFile(benchmark::State& state)
{
    readTimersFile(state, *PropertyList::toXml(timersFile(int(state.range(0)))));
}
BENCHMARK(BM_ReadTimersFile)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file in the binary form another tool writes (here libplist's own writer), which libplist
// reads into lists without an index: 100,000 appointments should read within a second or two.
void BM_ReadBinaryTimersFile(benchmark::State& state)
{
    const QByteArray xml = *PropertyList::toXml(timersFile(int(state.range(0))));
    plist_t root = nullptr;
    plist_from_memory(xml.constData(), uint32_t(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    const QByteArray binary(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    readTimersFile(state, binary);
}
BENCHMARK(BM_ReadBinaryTimersFile)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One dictionary of as many keys as the first argument, each as long as PropertyList::kKeyBytes then
// allows, all in one bucket of libplist's table and alike but for their last bytes: every compare
// reads both keys whole. 5,793 keys stand at the bound on pairs as well; a few keys of megabytes are
// read from memory rather than the processor's cache, the slowest bytes to compare; 6 keys of 36 MB
// are beyond the timers file's bound of 64 MiB (a read from disk refuses them unparsed), 17 of 3.9 MB
// the fewest within it. With a second argument of 0 the keys differ in their first bytes
// instead, so that every compare stops at once: the same file but for the compares, whose reading
// grows with its size alone. The compares should add at most about a second to it.
void BM_ReadKeysComparedAtTheBound(benchmark::State& state)
{
    const qint64 count = state.range(0);
    const int length = int(PropertyList::kKeyBytes / (count * (count - 1)));
    QList<QByteArray> keys = BinaryPlist::keysInOneBucket(int(count), length);
    if (state.range(1) == 0) {
        for (int i = 0; i < keys.size(); ++i) {
            const QByteArray number = QByteArray::number(i);
            keys[i].replace(0, number.size(), number);
        }
    }
    readTimersFile(state, BinaryPlist::xmlDictionary(keys));
    state.counters["key_bytes"] = length;
}
BENCHMARK(BM_ReadKeysComparedAtTheBound)
    ->ArgsProduct({ { 6, 17, 60, 250, 1000, 5793 }, { 1, 0 } })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The program's stored files, each with the bounds it is read within.
const struct StoredFile {
    const char* name;
    PropertyList::Bounds bounds;
} kStoredFiles[] = {
    { "configuration.plist", PropertyList::kSmallFile },
    { "task.plist", PropertyList::kSmallFile },
    { "alarms.plist", PropertyList::kSmallFile },
    { "timers.plist", PropertyList::kLargeFile },
};

enum Shape { EntitiesBeforeALongString, EntitiesAlone, MostValues };

// A file of `bounds.bytes` bytes in the given shape: a dictionary whose "Notes" hold the entities or
// the values, and whose "Padding" string fills the file up to the bound.
QByteArray fileAtTheBounds(Shape shape, const PropertyList::Bounds& bounds)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "\t<key>Domains</key>\n\t<dict/>\n\t<key>Sites</key>\n\t<dict/>\n\t<key>Notes</key>\n";
    const QByteArray padding = "\t<key>Padding</key>\n\t<string>";
    const QByteArray tail = "</string>\n</dict>\n</plist>\n";
    const qint64 room = bounds.bytes - head.size() - padding.size() - tail.size() - 64;
    const quint64 moved = quint64(PropertyList::kEntityBytes);
    QByteArray notes;
    switch (shape) {
    case EntitiesBeforeALongString: {
        // Each entity moves the whole string: as few as fill the room with what they move.
        const qint64 count = qint64(moved / quint64(room - 4096)) + 1;
        notes = "\t<string>" + BinaryPlist::entityText("&amp;", count, moved) + "</string>\n";
        break;
    }
    case EntitiesAlone: {
        // n entities of 5 bytes move about 5n^2/2 bytes, in a string small enough for the cache.
        qint64 count = 1;
        while (5 * quint64(count + 1) * quint64(count) / 2 + quint64(count + 1) < moved)
            ++count;
        notes = "\t<string>" + BinaryPlist::entityText("&amp;", count, moved) + "</string>\n";
        break;
    }
    case MostValues: {
        const QByteArray value = "<string>x</string>";
        // The dictionary, its keys, the two empty ones, the array and the padding take nine of the values.
        const qint64 count = std::min(bounds.values - 9, room / value.size());
        notes = "\t<array>" + value.repeated(count) + "</array>\n";
        break;
    }
    }
    QByteArray file = head + notes + padding;
    file += QByteArray(bounds.bytes - file.size() - tail.size(), 'x') + tail;
    return file;
}

void BM_ReadStoredFileAtItsBounds(benchmark::State& state)
{
    const StoredFile& kind = kStoredFiles[state.range(0)];
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kind.name));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(fileAtTheBounds(Shape(state.range(1)), kind.bounds)) != kind.bounds.bytes)
            qFatal("the file could not be written");
    }
    double seconds = 0;
    for (auto _ : state) {
        BenchSupport::resetPeakResidentSize();
        const double before = BenchSupport::statusMiB("VmRSS:");
        Error error;
        std::optional<QVariant> read;
        seconds = secondsOf([&] { read = PropertyList::read(path, &error, kind.bounds); });
        state.counters["read_MiB"] = BenchSupport::statusMiB("VmHWM:") - before;
        if (!read)
            qFatal("%s did not read: %s", kind.name, qPrintable(error.message));
    }
    state.SetLabel(kind.name);
    state.counters["MB"] = double(kind.bounds.bytes) / 1e6;
    state.counters["read_s"] = seconds;
}
BENCHMARK(BM_ReadStoredFileAtItsBounds)
    ->ArgsProduct({ { 0, 1, 2, 3 }, { EntitiesBeforeALongString, EntitiesAlone, MostValues } })
    ->ArgNames({ "file", "shape" })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const std::optional<int> status = BenchSupport::runCasesApart(argc, argv))
        return *status;
    BenchSupport::runCasesHere();
    return 0;
}
