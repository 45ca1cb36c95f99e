#include "TestsBesideTheDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>

#include <thread>

int RunTestsBesideTheDisplay(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);

    int result = 1;
    std::thread tests([&] {
        result = RUN_ALL_TESTS();
        QMetaObject::invokeMethod(
            &application, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    });
    application.exec();
    tests.join();
    return result;
}
