// The clipboard of kit/app, shown to the desktop through Qt's clipboard on the display thread.
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <String.h>

#include "DisplayThread.h"

namespace {
const char* kTextField = "text/plain";
// The name is ignored by the constructor.
BClipboard gClipboard("system");
} // namespace

BClipboard* be_clipboard = &gClipboard;

BClipboard::BClipboard(const char*) : fData(new BMessage) {}

BClipboard::~BClipboard()
{
    delete fData;
}

// Takes the lock, then replaces the message with the desktop's current text, so changes that were
// not committed under an earlier lock are lost. Each Lock needs an Unlock.
bool BClipboard::Lock()
{
    fLock.lock();
    QString text;
    BPrivate::RunOnDisplay([&text] {
        if (QGuiApplication::instance() != nullptr)
            text = QGuiApplication::clipboard()->text();
    });
    *fData = BMessage();
    // An empty clipboard gives a message without the text field.
    if (!text.isEmpty())
        fData->AddString(kTextField, text.toUtf8().constData());
    return true;
}

void BClipboard::Unlock()
{
    fLock.unlock();
}

// Empties only the message; the desktop keeps its text until Commit.
status_t BClipboard::Clear()
{
    *fData = BMessage();
    return B_OK;
}

// Passes on the text field alone. Without a Qt application `done` stays false and the result is
// B_ERROR.
status_t BClipboard::Commit()
{
    BString text;
    fData->FindString(kTextField, &text);
    const QString shown = QString::fromUtf8(text.String(), text.Length());
    bool done = false;
    BPrivate::RunOnDisplay([&] {
        if (QGuiApplication::instance() == nullptr)
            return;
        QGuiApplication::clipboard()->setText(shown);
        done = true;
    });
    return done ? B_OK : B_ERROR;
}

BMessage* BClipboard::Data() const
{
    return fData;
}
