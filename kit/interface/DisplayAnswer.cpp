#include "DisplayAnswer.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "DisplayThread.h"

namespace BPrivate {

bool DisplayAnswerBase::_Finish(const std::function<void()>& store)
{
    {
        std::lock_guard<std::mutex> guard(fMutex);
        if (fDone)
            return false;
        store();
        fDone = true;
    }
    fFinished.notify_all();
    // The display thread may wait in its event loop: an event of its own ends that loop. The
    // answer may be gone by the time the event runs.
    if (QCoreApplication::instance() != nullptr) {
        std::weak_ptr<DisplayAnswerBase> self = weak_from_this();
        PostToDisplay([self] {
            if (std::shared_ptr<DisplayAnswerBase> answer = self.lock())
                answer->_QuitLoop();
        });
    }
    return true;
}

void DisplayAnswerBase::_Wait(const std::function<void()>& read)
{
    if (IsDisplayThread() && QCoreApplication::instance() != nullptr) {
        QEventLoop loop;
        fLoop = &loop;
        while (!_IsDone())
            loop.exec();
        fLoop = nullptr;
    }
    std::unique_lock<std::mutex> guard(fMutex);
    fFinished.wait(guard, [this] { return fDone; });
    read();
}

bool DisplayAnswerBase::_IsDone()
{
    std::lock_guard<std::mutex> guard(fMutex);
    return fDone;
}

void DisplayAnswerBase::_QuitLoop()
{
    if (fLoop != nullptr)
        fLoop->quit();
}

} // namespace BPrivate
