/*
 * Keeps the calling thread in Qt's event loop while a worker thread does the work, then hands back
 * the work's result.
 */
#include "TestsBesideTheDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>

#include <thread>

int RunBesideTheDisplay(int argc, char** argv, const std::function<int()>& work)
{
    QApplication application(argc, argv);
    // Work may close its last window and open more later.
    application.setQuitOnLastWindowClosed(false);

    int result = 1;
    std::thread worker([&] {
        result = work();
        // Queued, so the exit runs inside the event loop even if the work ends before exec()
        // begins.
        QMetaObject::invokeMethod(
            &application, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    });
    application.exec();
    worker.join();
    return result;
}

int RunTestsBesideTheDisplay(int argc, char** argv)
{
    return RunBesideTheDisplay(argc, argv, [] { return RUN_ALL_TESTS(); });
}
