// A program without a QCoreApplication that asks the identity library once and reports whether the
// call returned: "returned <number of keys>". Run under a time limit by the tests.
#include <cstdio>

#include "Orvane.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <login service URL>\n", argv[0]);
        return 2;
    }
    const QVariantMap record = Orvane::sharedInstance().getAuthenticationRequirements(QString::fromLocal8Bit(argv[1]));
    std::printf("returned %d\n", int(record.size()));
    return 0;
}
