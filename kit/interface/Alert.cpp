/*
 * Shows an alert as a message box on the display thread, or writes it to stderr when IsHeadless
 * holds. One Go waits for the index of the pressed button; the other returns at once and lets the
 * box's callback finish the work. Both end by deleting the alert, so it must come from new and not
 * be used after the call. While a box is pending, it is counted by a matching pair of calls that
 * add and remove an open window or alert.
 */
#include "Alert.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>

#include "DisplayAnswer.h"
#include "DisplayThread.h"
#include "InterfacePrivate.h"

namespace {

// A value outside the enumeration also ends at the information icon.
QMessageBox::Icon IconFor(alert_type type)
{
    switch (type) {
    case B_EMPTY_ALERT:
        return QMessageBox::NoIcon;
    case B_WARNING_ALERT:
        return QMessageBox::Warning;
    case B_STOP_ALERT:
        return QMessageBox::Critical;
    case B_INFO_ALERT:
    case B_IDEA_ALERT:
        break;
    }
    return QMessageBox::Information;
}

// Display thread: shows the alert as a message box that deletes itself once a button ends it,
// then calls `answered` with the button's index (-1 for none).
void OpenBox(const BAlert& alert, const std::vector<std::string>& labels,
             std::function<void(int32)> answered)
{
    auto* box = new QMessageBox(IconFor(alert.Type()), QString::fromUtf8(alert.Title()),
                                QString::fromUtf8(alert.Text()), QMessageBox::NoButton);
    QList<QAbstractButton*> buttons;
    for (size_t index = 0; index < labels.size(); index++) {
        // The last button is the default one, as on the platform.
        const bool last = index + 1 == labels.size();
        buttons.append(box->addButton(QString::fromUtf8(labels[index].c_str()),
                                      last ? QMessageBox::AcceptRole : QMessageBox::ActionRole));
    }
    // Without labels Qt supplies a button of its own, which is not in the list, so the answer is
    // then -1.
    if (!buttons.isEmpty())
        box->setDefaultButton(qobject_cast<QPushButton*>(buttons.last()));
    // The close box of a one-button alert presses that button, but the box names it only
    // after `finished`, so the answer is read once that has been handled.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered] {
        // The captures are copies because OpenBox has returned by the time a button is pressed.
        QMetaObject::invokeMethod(
            box,
            [box, buttons, answered] {
                answered(static_cast<int32>(buttons.indexOf(box->clickedButton())));
                box->deleteLater();
            },
            Qt::QueuedConnection);
    });
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : fTitle(title != nullptr ? title : ""), fText(text != nullptr ? text : ""),
      fButtonWidth(width), fType(type)
{
    // The first null label ends the list: "Yes", null, "No" gives one button.
    for (const char* label : {button0, button1, button2}) {
        if (label == nullptr)
            break;
        fButtons.emplace_back(label);
    }
}

BAlert::~BAlert() = default;

int32 BAlert::Go()
{
    if (BPrivate::IsHeadless()) {
        _WriteHeadless();
        delete this;
        return 0;
    }
    BPrivate::_AddOpenWindowOrAlert();
    // Shared by the waiting thread and the callback, so it lives until the later of the two lets
    // go.
    auto answer = std::make_shared<BPrivate::DisplayAnswer<int32>>(-1);
    BPrivate::RunOnDisplay([this, answer] {
        OpenBox(*this, fButtons, [answer](int32 button) {
            answer->Set(button);
            answer->Finish();
        });
    });
    const int32 button = answer->Wait();
    BPrivate::_RemoveOpenWindowOrAlert();
    delete this;
    return button;
}

status_t BAlert::Go(BInvoker*)
{
    if (BPrivate::IsHeadless()) {
        _WriteHeadless();
        delete this;
        return B_OK;
    }
    BPrivate::_AddOpenWindowOrAlert();
    BPrivate::RunOnDisplay([this] {
        OpenBox(*this, fButtons, [this](int32) {
            BPrivate::_RemoveOpenWindowOrAlert();
            delete this;
        });
    });
    // The alert may already be deleted here if the box was answered, so no member may be used
    // after RunOnDisplay.
    return B_OK;
}

const char* BAlert::Title() const
{
    return fTitle.c_str();
}

const char* BAlert::Text() const
{
    return fText.c_str();
}

int32 BAlert::CountButtons() const
{
    return static_cast<int32>(fButtons.size());
}

alert_type BAlert::Type() const
{
    return fType;
}

void BAlert::_WriteHeadless() const
{
    std::fprintf(stderr, "%s: %s\n", fTitle.c_str(), fText.c_str());
    std::fflush(stderr);
}
