// Runs a libFuzzer entry point without libFuzzer (for GCC builds): every seed file given on the command
// line as is, then --runs=N inputs made by mutating the seeds with a fixed-seed random generator, so a
// failure reproduces on every run. A crash or an abort in the target fails the test.
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

void addFile(const QString& path, std::vector<Input>* seeds)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    seeds->emplace_back(bytes.begin(), bytes.end());
}

Input mutate(const std::vector<Input>& seeds, std::mt19937_64& random)
{
    auto pick = [&](size_t bound) { return bound ? size_t(random() % bound) : 0; };
    Input input = seeds[pick(seeds.size())];
    const int steps = 1 + int(pick(8));
    for (int step = 0; step < steps; ++step) {
        // Bytes taken from the seeds keep the input close to the grammar under test.
        const Input& donor = seeds[pick(seeds.size())];
        const uint8_t likely = donor.empty() ? uint8_t(random()) : donor[pick(donor.size())];
        const uint8_t byte = pick(4) == 0 ? uint8_t(random()) : likely;
        switch (pick(6)) {
        case 0: // replace a byte
            if (!input.empty())
                input[pick(input.size())] = byte;
            break;
        case 1: // insert a byte
            input.insert(input.begin() + std::ptrdiff_t(pick(input.size() + 1)), byte);
            break;
        case 2: // erase a range
            if (!input.empty()) {
                const size_t at = pick(input.size());
                const size_t length = 1 + pick(std::min<size_t>(8, input.size() - at));
                input.erase(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + length));
            }
            break;
        case 3: // splice a chunk of another seed
            if (!donor.empty()) {
                const size_t from = pick(donor.size());
                const size_t length = 1 + pick(donor.size() - from);
                input.insert(input.begin() + std::ptrdiff_t(pick(input.size() + 1)),
                             donor.begin() + std::ptrdiff_t(from),
                             donor.begin() + std::ptrdiff_t(from + length));
            }
            break;
        case 4: // duplicate a chunk
            if (!input.empty()) {
                const size_t from = pick(input.size());
                const size_t length = 1 + pick(std::min<size_t>(16, input.size() - from));
                const Input chunk(input.begin() + std::ptrdiff_t(from),
                                  input.begin() + std::ptrdiff_t(from + length));
                input.insert(input.begin() + std::ptrdiff_t(pick(input.size() + 1)), chunk.begin(),
                             chunk.end());
            }
            break;
        default: // truncate
            input.resize(pick(input.size() + 1));
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    long runs = 10000;
    std::vector<Input> seeds{Input{}};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::strtol(argv[i] + 7, nullptr, 10);
            continue;
        }
        const QString path = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(path).isDir()) {
            for (const QString& name : QDir(path).entryList(QDir::Files, QDir::Name))
                addFile(QDir(path).filePath(name), &seeds);
        } else {
            addFile(path, &seeds);
        }
    }

    for (const Input& seed : seeds)
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    std::mt19937_64 random(0x5eed);
    for (long run = 0; run < runs; ++run) {
        const Input input = mutate(seeds, random);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu seeds and %ld mutated inputs passed\n", seeds.size(), runs);
    return 0;
}
