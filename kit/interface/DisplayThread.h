#ifndef DISPLAY_THREAD_H
#define DISPLAY_THREAD_H

#include <condition_variable>
#include <functional>
#include <mutex>

// Kit-internal: every Qt object lives on the display thread, the process's main thread, which
// runs the Qt event loop. Loopers reach it only through these calls; it never waits for them.
namespace BPrivate {

// Runs the work on the display thread and waits for it; runs it at once when called there.
void RunOnDisplay(const std::function<void()>& work);
// Queues the work for the display thread and returns.
void PostToDisplay(std::function<void()> work);
bool IsDisplayThread();
// Runs the display thread's event loop until the condition holds; for a wait on that thread.
void ProcessDisplayEventsUntil(const std::function<bool()>& condition);

// What the user answers on screen (a button, a menu choice), handed from the display thread to
// the thread that waits for it. The value may be set until the answer is finished; the first
// Finish counts.
template <typename Value> class DisplayAnswer
{
public:
    explicit DisplayAnswer(Value initial) : fValue(initial) {}

    // False once the answer is finished: the value is kept as it was.
    bool Set(Value value)
    {
        std::lock_guard<std::mutex> guard(fMutex);
        if (fDone)
            return false;
        fValue = value;
        return true;
    }

    // False when it was finished before.
    bool Finish()
    {
        {
            std::lock_guard<std::mutex> guard(fMutex);
            if (fDone)
                return false;
            fDone = true;
        }
        fFinished.notify_all();
        return true;
    }

    // Waits for the answer; on the display thread its event loop goes on meanwhile.
    Value Wait()
    {
        if (IsDisplayThread()) {
            ProcessDisplayEventsUntil([this] {
                std::lock_guard<std::mutex> guard(fMutex);
                return fDone;
            });
        }
        std::unique_lock<std::mutex> guard(fMutex);
        fFinished.wait(guard, [this] { return fDone; });
        return fValue;
    }

private:
    std::mutex fMutex;
    std::condition_variable fFinished;
    bool fDone = false;
    Value fValue;
};

} // namespace BPrivate

#endif // DISPLAY_THREAD_H
