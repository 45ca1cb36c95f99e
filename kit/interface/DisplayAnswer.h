#ifndef DISPLAY_ANSWER_H
#define DISPLAY_ANSWER_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QEventLoop;

// Kit-internal: an answer handed from one thread to another that waits for it. What the user
// answers on screen (a button, a menu choice) goes from the display thread to the looper that
// waits; the tray host's result goes to the thread that added the item, which may be the display
// thread itself. A wait on the display thread keeps its event loop going.
namespace BPrivate {

// Always held by a std::shared_ptr (std::make_shared): a finish from another thread wakes a
// waiting display thread through it.
class DisplayAnswerBase : public std::enable_shared_from_this<DisplayAnswerBase>
{
public:
    DisplayAnswerBase(const DisplayAnswerBase&) = delete;
    DisplayAnswerBase& operator=(const DisplayAnswerBase&) = delete;

protected:
    DisplayAnswerBase() = default;
    ~DisplayAnswerBase() = default;

    // Runs `store` under the lock and finishes; false, without running it, when finished before.
    bool _Finish(const std::function<void()>& store);
    // Returns once finished; the lock is held while `read` runs.
    void _Wait(const std::function<void()>& read);
    bool _IsDone();

    std::mutex fMutex;
    bool fDone = false;

private:
    void _QuitLoop();

    std::condition_variable fFinished;
    // Display thread only.
    QEventLoop* fLoop = nullptr;
};

// The value may be set until the answer is finished; the first Finish counts.
template <typename Value> class DisplayAnswer : public DisplayAnswerBase
{
public:
    explicit DisplayAnswer(Value initial) : fValue(std::move(initial)) {}

    // False once the answer is finished: the value is kept as it was.
    bool Set(Value value)
    {
        std::lock_guard<std::mutex> guard(fMutex);
        if (fDone)
            return false;
        fValue = std::move(value);
        return true;
    }

    // Any thread. False when it was finished before.
    bool Finish()
    {
        return _Finish([] {});
    }

    // Sets the value and finishes in one step; false, keeping the value, when finished before.
    bool Finish(Value value)
    {
        return _Finish([this, &value] { fValue = std::move(value); });
    }

    // Waits for the answer; on the display thread its event loop goes on meanwhile.
    Value Wait()
    {
        Value value = Value();
        _Wait([this, &value] { value = fValue; });
        return value;
    }

private:
    Value fValue;
};

} // namespace BPrivate

#endif // DISPLAY_ANSWER_H
