#include "BenchSupport.h"

#include <QApplication>
#include <QMetaObject>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int RunBesideDisplay(int argc, char** argv, const std::function<int()>& benchmark)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);

    int result = 1;
    std::thread bench([&] {
        result = benchmark();
        QMetaObject::invokeMethod(
            &application, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    });
    application.exec();
    bench.join();
    return result;
}

long ResidentBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr)
        return 0;
    long size = 0;
    long resident = 0;
    if (std::fscanf(file, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    std::fclose(file);
    return resident * sysconf(_SC_PAGESIZE);
}
