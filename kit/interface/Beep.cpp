#include <canberra.h>

#include <QApplication>
#include <QCoreApplication>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <InterfaceDefs.h>

#include "DisplayThread.h"
#include "InterfacePrivate.h"

namespace {

constexpr int kMaximumFailures = 3;

// Plays the bell on a thread of its own: opening the sound context may wait for the sound
// server, and no caller waits for that. A beep asked for while one is pending is the same beep.
class Bell
{
public:
    static Bell& Instance()
    {
        // Never destroyed: the thread may be inside the sound library when the process ends.
        static Bell* bell = new Bell;
        return *bell;
    }

    void Ring()
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fPending = true;
        }
        fChanged.notify_one();
    }

private:
    Bell()
        : fPending(false), fNoOutput(false), fFailures(0), fContext(nullptr),
          fThread([this] { _Run(); })
    {
        fThread.detach();
    }

    void _Run()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(fMutex);
                fChanged.wait(lock, [this] { return fPending; });
                fPending = false;
            }
            if (!_Play())
                _FallBack();
        }
    }

    // The desktop's bell from its sound theme; false where there is no theme or no output.
    bool _Play()
    {
        if (fNoOutput)
            return false;
        if (fContext == nullptr) {
            if (ca_context_create(&fContext) != CA_SUCCESS) {
                fContext = nullptr;
                fNoOutput = true;
                return false;
            }
            ca_context_change_props(fContext, CA_PROP_APPLICATION_NAME, "Corvane Log Viewer",
                                    nullptr);
            if (ca_context_open(fContext) != CA_SUCCESS) {
                ca_context_destroy(fContext);
                fContext = nullptr;
                fNoOutput = true;
                return false;
            }
        }
        if (ca_context_play(fContext, 0, CA_PROP_EVENT_ID, "bell", CA_PROP_EVENT_DESCRIPTION,
                            "Log entry", nullptr) == CA_SUCCESS) {
            fFailures = 0;
            return true;
        }
        // No bell in the theme or no device to play it on: the sound library reports that on
        // standard error every time, so after a few tries Qt's beep takes over for good.
        fNoOutput = ++fFailures >= kMaximumFailures;
        return false;
    }

    void _FallBack()
    {
        if (QCoreApplication::instance() == nullptr)
            return;
        BPrivate::PostToDisplay([] {
            if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
                QApplication::beep();
        });
    }

    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fPending;
    bool fNoOutput;
    int fFailures;
    ca_context* fContext;
    std::thread fThread;
};

} // namespace

status_t beep()
{
    // Headless nobody sits at the screen, and the sound library would report the missing
    // sound device on standard error.
    if (BPrivate::IsHeadless())
        return B_OK;
    BPrivate::_NotifyEvent("beep");
    Bell::Instance().Ring();
    return B_OK;
}
