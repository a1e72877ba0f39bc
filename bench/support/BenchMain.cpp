// The entry point every benchmark program shares: the code under measurement
// uses Qt's event loop, timers and coroutines, so the benchmarks run with a
// QCoreApplication alive. A program that needs more (a GUI application, a
// private desktop session, set-up before the first run) defines its own
// main(); the linker then leaves this one out of the archive.

#include <QCoreApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
