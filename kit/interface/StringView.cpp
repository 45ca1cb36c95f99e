#include "StringView.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>

#include "DisplayThread.h"
#include "InterfacePrivate.h"

namespace {

// Shows its text shortened at the end with an ellipsis when the text is wider than the label,
// with the whole text as the label's tool tip then; the text is never cut off unmarked. While
// nobody can see it (headless, or its window hidden or minimised) a new text is only kept, and
// laid out once the label is seen again: a status line that changes four times a second costs
// an unseen window nothing.
class ShortenedLabel : public QLabel
{
public:
    explicit ShortenedLabel(const QString& text) : fWholeText(text) { _Shorten(); }

    void SetWholeText(const QString& text)
    {
        fWholeText = text;
        if (_Unseen()) {
            fStale = true;
            return;
        }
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
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == fWatched && event->type() == QEvent::WindowStateChange)
            _CatchUp();
        return QLabel::eventFilter(watched, event);
    }

    void showEvent(QShowEvent* event) override
    {
        QLabel::showEvent(event);
        if (fWatched != window()) {
            if (fWatched != nullptr)
                fWatched->removeEventFilter(this);
            fWatched = window();
            fWatched->installEventFilter(this);
        }
        _CatchUp();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        if (_Unseen())
            fStale = true;
        else
            _Shorten();
    }

private:
    bool _Unseen() const
    {
        return BPrivate::IsHeadless() || !isVisible() || window()->isMinimized();
    }

    void _CatchUp()
    {
        if (fStale && !_Unseen())
            _Shorten();
    }

    void _Shorten()
    {
        fStale = false;
        const QString shown =
            fontMetrics().elidedText(fWholeText, Qt::ElideRight, contentsRect().width());
        if (shown != text())
            setText(shown);
        setToolTip(shown == fWholeText ? QString() : fWholeText);
    }

    QString fWholeText;
    bool fStale = false;
    // The window whose minimising the label follows.
    QPointer<QWidget> fWatched;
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
    // Headless nobody will ever see the label: the text is only kept for Text().
    if (BPrivate::IsHeadless())
        return;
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
