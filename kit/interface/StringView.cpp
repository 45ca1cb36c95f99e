#include "StringView.h"

#include <QLabel>
#include <QPointer>

#include "DisplayThread.h"

struct BStringView::Widget
{
    QPointer<QLabel> fLabel;
};

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
                         uint32 flags)
    : BView(frame, name, resizingMode, flags), fWidget(std::make_shared<Widget>()),
      fText(text != nullptr ? text : "")
{
    const QString shown = QString::fromStdString(fText);
    BPrivate::RunOnDisplay([&] {
        auto* label = new QLabel(shown);
        label->setContentsMargins(4, 1, 4, 1);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fWidget->fLabel = label;
    });
}

BStringView::~BStringView()
{
    BPrivate::RunOnDisplay([this] { delete fWidget->fLabel.data(); });
}

void BStringView::SetText(const char* text)
{
    const std::string newText = text != nullptr ? text : "";
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (newText == fText)
            return;
        fText = newText;
    }
    std::shared_ptr<Widget> widget = fWidget;
    const QString shown = QString::fromStdString(newText);
    BPrivate::PostToDisplay([widget, shown] {
        if (widget->fLabel != nullptr)
            widget->fLabel->setText(shown);
    });
}

std::string BStringView::Text() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fText;
}

void BStringView::GetPreferredSize(float* width, float* height) const
{
    QSize size;
    BPrivate::RunOnDisplay([&] {
        if (fWidget->fLabel != nullptr)
            size = fWidget->fLabel->sizeHint();
    });
    if (width != nullptr)
        *width = static_cast<float>(size.width() - 1);
    if (height != nullptr)
        *height = static_cast<float>(size.height() - 1);
}

QWidget* BStringView::_NativeWidget() const
{
    return fWidget->fLabel.data();
}
