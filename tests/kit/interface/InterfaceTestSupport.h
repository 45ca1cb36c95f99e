#ifndef INTERFACE_TEST_SUPPORT_H
#define INTERFACE_TEST_SUPPORT_H

// Helpers for the on-screen kit suites: the tests run on a thread of their own, like a looper,
// and look at Qt's state on the display thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <DisplayThread.h>
#include <Looper.h>
#include <Message.h>
#include <Window.h>

#include "TestSupport.h"

// Runs the work on the display thread and hands its result back.
template <typename Work> auto OnDisplay(Work work) -> decltype(work())
{
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        BPrivate::RunOnDisplay(work);
    } else {
        std::optional<Result> result;
        BPrivate::RunOnDisplay([&] { result.emplace(work()); });
        return *result;
    }
}

// The messages a looper received, kept beyond the looper's life.
class Recorder
{
public:
    void Add(const BMessage& message)
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fMessages.push_back(message);
        }
        fChanged.notify_all();
    }

    // Waits for a message with the code; copies the first one into `found`.
    bool WaitFor(uint32 what, BMessage* found = nullptr)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        const bool arrived = fChanged.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const BMessage& message : fMessages) {
                if (message.what == what) {
                    if (found != nullptr)
                        *found = message;
                    return true;
                }
            }
            return false;
        });
        return arrived;
    }

    std::vector<uint32> Codes()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        std::vector<uint32> codes;
        for (const BMessage& message : fMessages)
            codes.push_back(message.what);
        return codes;
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<BMessage> fMessages;
};

// A looper posting to itself a code only to learn that everything before it has been handled.
constexpr uint32 kFlush = 'FLSH';

class RecordingLooper : public BLooper
{
public:
    explicit RecordingLooper(std::shared_ptr<Recorder> recorder)
        : BLooper("recorder"), fRecorder(std::move(recorder))
    {
    }

    void MessageReceived(BMessage* message) override { fRecorder->Add(*message); }

private:
    std::shared_ptr<Recorder> fRecorder;
};

// The viewer window's frame; records what it receives and answers quit requests as told.
class RecordingWindow : public BWindow
{
public:
    RecordingWindow(std::shared_ptr<Recorder> recorder, bool allowQuit)
        : BWindow(BRect(30, 30, 570, 230), "Recording", B_DOCUMENT_WINDOW, 0),
          fRecorder(std::move(recorder)), fAllowQuit(allowQuit)
    {
    }

    ~RecordingWindow() override { fRecorder->Add(BMessage(kDeleted)); }

    void MessageReceived(BMessage* message) override { fRecorder->Add(*message); }

    bool QuitRequested() override
    {
        fRecorder->Add(BMessage(kQuitAsked));
        return fAllowQuit;
    }

    static constexpr uint32 kDeleted = 'DELD';
    static constexpr uint32 kQuitAsked = 'QASK';

private:
    std::shared_ptr<Recorder> fRecorder;
    bool fAllowQuit;
};

#endif // INTERFACE_TEST_SUPPORT_H
