/*
 * Shows a labelled one-line field built on QLineEdit and keeps a copy of its text in fText, so
 * that Text answers under fLock without going to the display thread. The Qt objects are created,
 * changed and deleted inside RunOnDisplay. Edits come back through textChanged, which refreshes
 * the copy and sends the modification message, if one is set, to the window that AttachedToWindow
 * recorded.
 */
#include "TextControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <Message.h>
#include <Messenger.h>

#include "DisplayThread.h"
#include "Window.h"

struct BTextControl::Widget
{
    // A QPointer turns null when Qt deletes the widget, so the methods can test it before use, and
    // deleting it again does nothing.
    QPointer<QWidget> fBox;
    QPointer<QLineEdit> fField;
    BMessenger fTarget;
};

BTextControl::BTextControl(BRect frame, const char* name, const char* label, const char* text,
                           BMessage* message, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fWidget(new Widget),
      fText(text != nullptr ? text : ""), fMessage(message)
{
    const QString labelText = QString::fromUtf8(label != nullptr ? label : "");
    const QString fieldText = QString::fromStdString(fText);
    BPrivate::RunOnDisplay([&] {
        auto* box = new QWidget;
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(4, 2, 4, 2);
        if (!labelText.isEmpty())
            layout->addWidget(new QLabel(labelText, box));
        auto* field = new QLineEdit(fieldText, box);
        field->setClearButtonEnabled(true);
        layout->addWidget(field, 1);
        fWidget->fBox = box;
        fWidget->fField = field;
        // Connected after the field has received its first text, so that text posts nothing.
        QObject::connect(field, &QLineEdit::textChanged, [this](const QString& changed) {
            BMessage posted;
            bool post = false;
            {
                std::lock_guard<std::mutex> guard(fLock);
                fText = changed.toStdString();
                if (fModificationMessage != nullptr) {
                    posted = *fModificationMessage;
                    post = true;
                }
            }
            // Sent from a copy once fLock is free, so the send does not run with the lock held.
            if (post)
                fWidget->fTarget.SendMessage(&posted);
        });
    });
}

BTextControl::~BTextControl()
{
    BPrivate::RunOnDisplay([this] { delete fWidget->fBox.data(); });
}

void BTextControl::AttachedToWindow()
{
    const BMessenger target(Window());
    // Set on the display thread because the textChanged handler reads fTarget there without a
    // lock.
    BPrivate::RunOnDisplay([&] { fWidget->fTarget = target; });
}

void BTextControl::SetModificationMessage(BMessage* message)
{
    std::lock_guard<std::mutex> guard(fLock);
    fModificationMessage.reset(message);
}

std::string BTextControl::Text() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fText;
}

void BTextControl::SetText(const char* text)
{
    const QString shown = QString::fromUtf8(text != nullptr ? text : "");
    {
        std::lock_guard<std::mutex> guard(fLock);
        // The lock must end with this block: setText below can run the textChanged handler, which
        // takes fLock itself and would deadlock.
        fText = shown.toStdString();
    }
    BPrivate::RunOnDisplay([&] {
        if (fWidget->fField != nullptr)
            fWidget->fField->setText(shown);
    });
}

void BTextControl::SetPlaceholderText(const char* text)
{
    const QString shown = QString::fromUtf8(text != nullptr ? text : "");
    BPrivate::RunOnDisplay([&] {
        if (fWidget->fField != nullptr)
            fWidget->fField->setPlaceholderText(shown);
    });
}

void BTextControl::MakeFocus(bool focus)
{
    BPrivate::RunOnDisplay([&] {
        if (fWidget->fField == nullptr)
            return;
        if (focus) {
            fWidget->fField->setFocus(Qt::ShortcutFocusReason);
            fWidget->fField->selectAll();
        } else {
            fWidget->fField->clearFocus();
        }
    });
}

void BTextControl::GetPreferredSize(float* width, float* height) const
{
    QSize size;
    BPrivate::RunOnDisplay([&] {
        if (fWidget->fBox != nullptr)
            size = fWidget->fBox->sizeHint();
    });
    // A frame counts the distance between its edges, one less than its pixels: a hint 30 pixels
    // high gives 29.
    if (width != nullptr)
        *width = static_cast<float>(size.width() - 1);
    if (height != nullptr)
        *height = static_cast<float>(size.height() - 1);
}

QWidget* BTextControl::_NativeWidget() const
{
    return fWidget->fBox.data();
}
