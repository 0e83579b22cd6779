// A program that opens through the launch keeper as the installed program does: the keeper is looked
// up beside this program's own file. Prints "READY", waits for a line on standard input (meanwhile a
// test replaces or removes this program's file, as a package upgrade does), then starts PROGRAM below
// the keeper and prints "KEEPER <path>", then "STARTED" or "FAILED <reason>".
//
//   velmora_keeper_lookup_child PROGRAM [ARGUMENT...]
#include "LaunchKeeper.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::printf("READY\n");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    std::printf("KEEPER %s\n", LaunchKeeper::keeperProgram().toLocal8Bit().constData());
    QString error;
    if (LaunchKeeper::start(QString::fromLocal8Bit(argv[1]), arguments, &error))
        std::printf("STARTED\n");
    else
        std::printf("FAILED %s\n", error.toLocal8Bit().constData());
    return 0;
}
