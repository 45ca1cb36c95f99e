/*
 * Shows a text in a Qt label and keeps its own copy in fText, so Text() needs no trip to the
 * display thread. SetText changes that copy under the lock and then posts the change to the label.
 * The label in turn keeps the whole text beside the shortened one it displays, and shortens it
 * afresh on every resize.
 */
#include "StringView.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>

#include "DisplayThread.h"

namespace {

// Shows its text shortened at the end with an ellipsis when the text is wider than the label,
// with the whole text as the label's tool tip then; the text is never cut off unmarked.
class ShortenedLabel : public QLabel
{
public:
    explicit ShortenedLabel(const QString& text) { SetWholeText(text); }

    void SetWholeText(const QString& text)
    {
        fWholeText = text;
        _Shorten();
    }

    // As wide as the whole text, however narrow the label may become.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        // QLabel's own hint would measure the shortened text, so the width is taken from the whole
        // one.
        return QSize(fontMetrics().horizontalAdvance(fWholeText) + margins.left() + margins.right(),
                     QLabel::sizeHint().height());
    }

    // A minimum width of 0 lets a layout make the label narrower than its text; the shortening
    // depends on that.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        _Shorten();
    }

private:
    void _Shorten()
    {
        const QString shown =
            fontMetrics().elidedText(fWholeText, Qt::ElideRight, contentsRect().width());
        if (shown != text())
            setText(shown);
        // elidedText returns a text that fits unchanged, so equality means nothing was cut and no
        // tool tip is needed.
        setToolTip(shown == fWholeText ? QString() : fWholeText);
    }

    QString fWholeText;
};

} // namespace

struct BStringView::Widget
{
    // Turns null when Qt deletes the label along with a parent, so the code below tests it before
    // use.
    QPointer<ShortenedLabel> fLabel;
};

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
                         uint32 flags)
    : BView(frame, name, resizingMode, flags), fWidget(std::make_shared<Widget>()),
      fText(text != nullptr ? text : "")
{
    const QString shown = QString::fromStdString(fText);
    BPrivate::RunOnDisplay([&] {
        auto* label = new ShortenedLabel(shown);
        label->setContentsMargins(4, 1, 4, 1);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fWidget->fLabel = label;
    });
}

BStringView::~BStringView()
{
    // The label is deleted on the thread it lives on; if Qt has already deleted it, this deletes
    // null, which does nothing.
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
    // The posted call holds the Widget and not the view, so it may run after the view is gone; it
    // then finds fLabel null and does nothing.
    std::shared_ptr<Widget> widget = fWidget;
    const QString shown = QString::fromStdString(newText);
    BPrivate::PostToDisplay([widget, shown] {
        if (widget->fLabel != nullptr)
            widget->fLabel->SetWholeText(shown);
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
    // One less than the pixel count, as in BRect: a text 100 pixels wide with margins of 4 on both
    // sides makes 108, reported as 107.
    if (width != nullptr)
        *width = static_cast<float>(size.width() - 1);
    if (height != nullptr)
        *height = static_cast<float>(size.height() - 1);
}

QWidget* BStringView::_NativeWidget() const
{
    return fWidget->fLabel.data();
}
