#include "DisplayThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "DisplayApplication.h"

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
    if (application != nullptr) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
        return;
    }
    // No application yet, or no more: the main thread is the one that becomes or was the
    // display thread, so its work runs at once. Another thread's work is dropped: with no
    // display there is nothing to show, and what the work would touch belongs to the main
    // thread, which may be tearing it down.
    if (IsMainThread())
        work();
}

} // namespace BPrivate
