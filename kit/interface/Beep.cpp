#include <canberra.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <QApplication>
#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <InterfaceDefs.h>

#include "DisplayThread.h"
#include "InterfacePrivate.h"

namespace {

constexpr int kMaximumFailures = 3;

// The sound library plays through ALSA where no sound server runs, and ALSA writes every step of
// a failed open to standard error, eight lines a beep on a machine without a sound card. Its
// error handler is set to one that says nothing, in the library the sound library loads (the
// same copy, by its name), before the sound library first opens a device; the bell itself
// reports once that no sound can be played.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa()
{
    using SetErrorHandler = int (*)(decltype(&IgnoreAlsaError) handler);
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr)
        return;
    const auto setHandler =
        reinterpret_cast<SetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr)
        setHandler(IgnoreAlsaError);
}

// Plays the bell on a thread of its own: opening the sound context may wait for the sound
// server, and no caller waits for that. A beep asked for while one is pending is the same beep.
class Bell
{
public:
    // Made at the first beep; at the process's end the thread finishes the beep it plays and
    // is joined.
    static Bell& Instance()
    {
        static Bell bell;
        return bell;
    }

    ~Bell()
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fQuitting = true;
        }
        fChanged.notify_one();
        fThread.join();
        if (fContext != nullptr)
            ca_context_destroy(fContext);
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
        : fPending(false), fQuitting(false), fNoOutput(false), fFailures(0), fContext(nullptr),
          fThread([this] { _Run(); })
    {
    }

    void _Run()
    {
        pthread_setname_np(pthread_self(), "bell");
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(fMutex);
                fChanged.wait(lock, [this] { return fPending || fQuitting; });
                if (fQuitting)
                    return;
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
            SilenceAlsa();
            int error = ca_context_create(&fContext);
            if (error != CA_SUCCESS) {
                fContext = nullptr;
                _GiveUp(error);
                return false;
            }
            ca_context_change_props(fContext, CA_PROP_APPLICATION_NAME, "Corvane Log Viewer",
                                    nullptr);
            if ((error = ca_context_open(fContext)) != CA_SUCCESS) {
                ca_context_destroy(fContext);
                fContext = nullptr;
                _GiveUp(error);
                return false;
            }
        }
        const int error = ca_context_play(fContext, 0, CA_PROP_EVENT_ID, "bell",
                                          CA_PROP_EVENT_DESCRIPTION, "Log entry", nullptr);
        if (error == CA_SUCCESS) {
            fFailures = 0;
            return true;
        }
        // No bell in the theme or no device to play it on: after a few tries Qt's beep takes
        // over for good.
        if (++fFailures >= kMaximumFailures)
            _GiveUp(error);
        return false;
    }

    void _GiveUp(int error)
    {
        fNoOutput = true;
        fprintf(stderr, "%s: no sound can be played (%s); the display's bell rings instead\n",
                program_invocation_short_name, ca_strerror(error));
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
    bool fQuitting;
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
