// Holds the marker named on the command line until its standard input closes, like a running
// client; prints "held" once the lock is taken.

#include "Platform/RunMarker/RunMarker.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (!RunMarker::CreateMarker(QString::fromLocal8Bit(argv[1])))
        return 1;
    std::puts("held");
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
