#include "DisplayThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace BPrivate {

bool IsDisplayThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application == nullptr || QThread::currentThread() == application->thread();
}

void RunOnDisplay(const std::function<void()>& work)
{
    if (IsDisplayThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

void PostToDisplay(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        work();
        return;
    }
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

} // namespace BPrivate
