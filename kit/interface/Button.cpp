/*
 * Puts a QPushButton behind BView's interface. The widget is made, given its target and deleted
 * inside RunOnDisplay, whose lambdas use the caller's locals by reference and so have to finish
 * before it returns. A click sends only once AttachedToWindow has supplied a valid target.
 */
#include "Button.h"

#include <QPointer>
#include <QPushButton>

#include <Message.h>
#include <Messenger.h>
#include <Window.h>

#include "DisplayThread.h"

struct BButton::Widget
{
    QPointer<QPushButton> fButton;
    BMessenger fTarget;
    // A copy of the button's message, made on the display thread's side.
    std::unique_ptr<BMessage> fMessage;
};

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message,
                 uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fWidget(std::make_shared<Widget>()),
      fMessage(message)
{
    const QString text = QString::fromUtf8(label != nullptr ? label : "");
    std::unique_ptr<BMessage> copy =
        message != nullptr ? std::make_unique<BMessage>(*message) : nullptr;
    // The click handler reads the copy, not fMessage, so the two threads share no message object.
    BPrivate::RunOnDisplay([&] {
        auto* button = new QPushButton(text);
        button->setAutoDefault(false);
        fWidget->fButton = button;
        fWidget->fMessage = std::move(copy);
        Widget* widget = fWidget.get();
        QObject::connect(button, &QPushButton::clicked, button, [widget] {
            if (widget->fMessage != nullptr && widget->fTarget.IsValid())
                widget->fTarget.SendMessage(widget->fMessage.get());
        });
    });
}

BButton::~BButton()
{
    // The click handler holds a raw pointer into fWidget, so the button, and the connection with
    // it, goes before that is released.
    BPrivate::RunOnDisplay([this] { delete fWidget->fButton.data(); });
}

void BButton::AttachedToWindow()
{
    const BMessenger target(Window());
    BPrivate::RunOnDisplay([&] { fWidget->fTarget = target; });
}

void BButton::GetPreferredSize(float* width, float* height) const
{
    QSize size;
    BPrivate::RunOnDisplay([&] {
        if (fWidget->fButton != nullptr)
            size = fWidget->fButton->sizeHint();
    });
    // Sizes follow the kit's inclusive edges: a hint 80 pixels wide gives 79.
    if (width != nullptr)
        *width = static_cast<float>(size.width() - 1);
    if (height != nullptr)
        *height = static_cast<float>(size.height() - 1);
}

QWidget* BButton::_NativeWidget() const
{
    return fWidget->fButton.data();
}
