/*
 * Draws a two-series bar chart in a Qt widget and turns clicks on it into messages. The setters
 * convert their arguments on the caller's thread and post them to the display thread, where they
 * land in the widget's Data and ask for a repaint. Painting and hit testing both derive their
 * geometry from that Data through Plot and ChoiceRects, so a click meets what was drawn. Queries
 * about points wait for the display thread, while the axis maximum is kept a second time under a
 * lock and can be read without waiting.
 */
#include "ChartView.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <mutex>

#include <Message.h>
#include <Messenger.h>
#include <Window.h>

#include "DisplayThread.h"

namespace {

// The smallest of 1, 2, 5 times a power of ten that is at least `value`, and at least 1.
int64 RoundUp(int64 value)
{
    // Steps are tried in rising order, so the first that fits is the smallest: 0 gives 1, 7 gives
    // 10 and 13 passes 1, 2, 5 and 10 to give 20.
    int64 scale = 1;
    for (;;) {
        for (int64 step : {1, 2, 5}) {
            if (step * scale >= value)
                return step * scale;
        }
        // Stops before the next round could overflow: past this check the scale grows to at most a
        // tenth of INT64_MAX, and five times that still fits. Larger values come back unrounded.
        if (scale > INT64_MAX / 100)
            return value;
        scale *= 10;
    }
}

QColor Color(rgb_color color)
{
    return QColor(color.red, color.green, color.blue, color.alpha);
}

// What the chart shows, written and read on the display thread. The vectors may differ in length:
// fTicks names its slots by index, while fTips is matched to fValues by position.
struct Data
{
    QString fSeries[2];
    QColor fColors[2] = {Qt::red, Qt::green};
    QString fHorizontal;
    QString fVertical;
    std::vector<std::pair<int64, int64>> fValues;
    std::vector<std::pair<int32, QString>> fTicks;
    std::vector<QString> fTips;
    std::vector<QString> fChoices;
    int32 fChosen = -1;
};

class ChartWidget : public QWidget
{
public:
    ChartWidget() { setMouseTracking(true); }

    Data fData;
    // Called on the display thread for a click: the choice or the slot, -1 for the other.
    std::function<void(int32 choice, int32 slot)> fPressed;

    QRect Plot() const;
    int32 SlotAt(QPoint point) const;
    int32 ChoiceAt(QPoint point) const;
    // Where each choice is drawn.
    std::vector<QRect> ChoiceRects() const;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent*) override;
};

// At least 1 even with no values or only zeros, so the painting code can divide by it.
int64 TopOf(const Data& data)
{
    int64 largest = 0;
    for (const auto& [first, second] : data.fValues)
        largest = std::max({largest, first, second});
    return RoundUp(largest);
}

// The count axis on the left, its label and the choices above it; the slots' labels and the
// axis label below; the legend at the top right.
QRect ChartWidget::Plot() const
{
    // The left margin grows with the width of the top number. With a line height of 16 and no
    // choices, 22 pixels go above the bars and 40 below, so a view 200 high leaves a plot of 138.
    // With choices, 44 go above. The size never drops below 1 by 1, however small the view.
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const int left = metrics.horizontalAdvance(QString::number(TopOf(fData))) + 10;
    const int above = fData.fChoices.empty() ? line + 6 : 2 * line + 12;
    return QRect(left, above, std::max(1, width() - left - 10),
                 std::max(1, height() - above - 2 * line - 8));
}

std::vector<QRect> ChartWidget::ChoiceRects() const
{
    // Laid out left to right with 6 pixels of padding either side of the text and 4 between boxes:
    // texts 30 and 40 wide give boxes at 0 and 46, 42 and 52 wide.
    std::vector<QRect> rects;
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    int x = 0;
    for (const QString& choice : fData.fChoices) {
        const int textWidth = metrics.horizontalAdvance(choice) + 12;
        rects.emplace_back(x, 2, textWidth, line + 4);
        x += textWidth + 4;
    }
    return rects;
}

int32 ChartWidget::SlotAt(QPoint point) const
{
    const QRect plot = Plot();
    const size_t count = fData.fValues.size();
    if (count == 0 || point.x() < plot.left() || point.x() > plot.right() ||
        point.y() < plot.top() || point.y() > plot.bottom())
        return -1;
    // The slot width stays fractional so that the slots fill the plot exactly. 60 slots in 300
    // pixels are 5 wide each, and a point 12 pixels in falls in slot 2. The clamp keeps rounding
    // at the right edge from yielding an index past the end.
    const double slot = static_cast<double>(plot.width()) / static_cast<double>(count);
    const int32 index = static_cast<int32>((point.x() - plot.left()) / slot);
    return std::clamp<int32>(index, 0, static_cast<int32>(count) - 1);
}

int32 ChartWidget::ChoiceAt(QPoint point) const
{
    const std::vector<QRect> rects = ChoiceRects();
    for (size_t index = 0; index < rects.size(); index++) {
        if (rects[index].contains(point))
            return static_cast<int32>(index);
    }
    return -1;
}

bool ChartWidget::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const int32 slot = SlotAt(help->pos());
    // There may be fewer tips than slots; a slot without one hides whatever tip is still showing.
    if (slot >= 0 && static_cast<size_t>(slot) < fData.fTips.size())
        QToolTip::showText(help->globalPos(), fData.fTips[slot], this);
    else
        QToolTip::hideText();
    return true;
}

void ChartWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !fPressed) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const int32 choice = ChoiceAt(point);
    // A choice wins over a slot, so exactly one of the two is set when the handler is called. A
    // click that hits neither is dropped.
    const int32 slot = choice < 0 ? SlotAt(point) : -1;
    if (choice >= 0 || slot >= 0)
        fPressed(choice, slot);
}

void ChartWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colors = palette();
    painter.fillRect(rect(), colors.base());
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();

    const int64 top = TopOf(fData);
    // Has to match the left margin computed in Plot, since the axis numbers are right-aligned
    // against it.
    const int left = metrics.horizontalAdvance(QString::number(top)) + 10;
    const QRect plot = Plot();
    const std::vector<QRect> choices = ChoiceRects();
    for (size_t index = 0; index < choices.size(); index++) {
        // A fChosen of -1, or one past the last choice, equals no index here and so marks none.
        const bool chosen = static_cast<int32>(index) == fData.fChosen;
        painter.setPen(colors.mid().color());
        painter.setBrush(chosen ? colors.highlight() : colors.button());
        painter.drawRoundedRect(choices[index].adjusted(0, 0, -1, -1), 3, 3);
        painter.setPen(chosen ? colors.highlightedText().color() : colors.buttonText().color());
        painter.drawText(choices[index], Qt::AlignCenter, fData.fChoices[index]);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(colors.text().color());
    // The choice boxes end at line + 6, so the label row starts below them when there are any.
    const int labelTop = choices.empty() ? 2 : line + 10;
    painter.drawText(QRect(0, labelTop, width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                     fData.fVertical);
    painter.drawText(QRect(0, height() - line - 2, width(), line), Qt::AlignHCenter,
                     fData.fHorizontal);
    // The legend is built from the right edge leftwards, so the second series is placed first and
    // the first ends up to its left. Each entry takes its text, a swatch column one line wide and
    // a gap of 12.
    int legend = width() - 10;
    for (int series = 1; series >= 0; series--) {
        const int textWidth = metrics.horizontalAdvance(fData.fSeries[series]);
        legend -= textWidth;
        painter.drawText(QRect(legend, labelTop, textWidth, line), Qt::AlignVCenter,
                         fData.fSeries[series]);
        legend -= line;
        painter.fillRect(QRect(legend, labelTop + line / 4, line / 2 + 2, line / 2 + 2),
                         fData.fColors[series]);
        legend -= 12;
    }

    // Lines at round steps: a fifth of the top (10 by 2), or each whole number below 5.
    const QColor grid = colors.mid().color();
    // A rounded top of 5 or more divides evenly by five: 5 goes by 1, 20 by 4, 50 by 10. The
    // smaller tops, 1 and 2, need the step of 1, as the division would give 0 and the loop would
    // never end.
    const int64 step = top >= 5 ? top / 5 : 1;
    for (int64 value = 0; value <= top; value += step) {
        // Zero lies on the plot's bottom row and larger values move up in proportion: half the top
        // in a plot 138 high is 69 pixels higher.
        const int y =
            plot.bottom() - static_cast<int>(static_cast<double>(plot.height()) *
                                             static_cast<double>(value) / static_cast<double>(top));
        painter.setPen(grid);
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(colors.text().color());
        painter.drawText(QRect(0, y - line / 2, left - 4, line), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(value));
    }
    painter.drawLine(plot.left(), plot.top(), plot.left(), plot.bottom());

    const size_t count = fData.fValues.size();
    // With no slots the axis, grid and legend still stand, and the division below is not reached.
    if (count == 0)
        return;
    const double slot = static_cast<double>(plot.width()) / static_cast<double>(count);
    // Two bars share a slot with half a pixel free at either side: a slot of 10 gives bars of 4.5,
    // from 0.5 to 5 and from 5 to 9.5. Very narrow slots still get bars one pixel wide.
    const double bar = std::max(1.0, slot / 2 - 0.5);
    for (size_t index = 0; index < count; index++) {
        const double x = plot.left() + slot * static_cast<double>(index);
        const int64 values[2] = {fData.fValues[index].first, fData.fValues[index].second};
        for (int series = 0; series < 2; series++) {
            const double height = static_cast<double>(plot.height()) *
                                  static_cast<double>(values[series]) / static_cast<double>(top);
            // Bars are drawn at least one pixel high so that small counts stay visible; without
            // this test a zero would look like a small count.
            if (values[series] == 0)
                continue;
            painter.fillRect(
                QRectF(x + series * bar + 0.5, plot.bottom() - height, bar, std::max(1.0, height)),
                fData.fColors[series]);
        }
    }
    painter.setPen(colors.text().color());
    for (const auto& [index, text] : fData.fTicks) {
        // The half puts the mark at the middle of the slot: index 3 with slots of 10 is 35 pixels
        // in.
        const int x = plot.left() + static_cast<int>(slot * (index + 0.5));
        painter.drawLine(x, plot.bottom(), x, plot.bottom() + 3);
        // For a text wider than the view the upper bound below is held at 0, because std::clamp
        // needs it to be no less than the lower one.
        const int textWidth = metrics.horizontalAdvance(text);
        // Centred under its slot, yet whole inside the view at either end.
        const int textLeft = std::clamp(x - textWidth / 2, 0, std::max(0, width() - textWidth));
        painter.drawText(QRect(textLeft, plot.bottom() + 4, textWidth, line), Qt::AlignCenter,
                         text);
    }
}

} // namespace

// Shared with the tasks posted to the display thread, which may run after the view is gone. fChart
// turns null when the chart is deleted, which is what those tasks test for. fLock guards fTop
// alone.
struct BChartView::Widget
{
    QPointer<ChartWidget> fChart;
    mutable std::mutex fLock;
    int64 fTop = 1;
};

BChartView::BChartView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fWidget(std::make_shared<Widget>())
{
    // Waits for the display thread, so the chart exists before any setter can post to it.
    BPrivate::RunOnDisplay([&] {
        fWidget->fChart = new ChartWidget;
        fWidget->fChart->setAutoFillBackground(false);
    });
}

BChartView::~BChartView()
{
    // Tasks still queued hold their own reference to the Widget; they find fChart null and do
    // nothing.
    BPrivate::RunOnDisplay([this] { delete fWidget->fChart.data(); });
}

void BChartView::SetSeries(const char* first, rgb_color firstColor, const char* second,
                           rgb_color secondColor)
{
    // Converted before posting, because the caller's strings need not outlive this call.
    const QString names[2] = {QString::fromUtf8(first != nullptr ? first : ""),
                              QString::fromUtf8(second != nullptr ? second : "")};
    const QColor colors[2] = {Color(firstColor), Color(secondColor)};
    std::shared_ptr<Widget> widget = fWidget;
    BPrivate::PostToDisplay([widget, names, colors] {
        if (widget->fChart == nullptr)
            return;
        for (int series = 0; series < 2; series++) {
            widget->fChart->fData.fSeries[series] = names[series];
            widget->fChart->fData.fColors[series] = colors[series];
        }
        widget->fChart->update();
    });
}

void BChartView::SetAxisLabels(const char* horizontal, const char* vertical)
{
    const QString across = QString::fromUtf8(horizontal != nullptr ? horizontal : "");
    const QString up = QString::fromUtf8(vertical != nullptr ? vertical : "");
    std::shared_ptr<Widget> widget = fWidget;
    BPrivate::PostToDisplay([widget, across, up] {
        if (widget->fChart == nullptr)
            return;
        widget->fChart->fData.fHorizontal = across;
        widget->fChart->fData.fVertical = up;
        widget->fChart->update();
    });
}

void BChartView::SetValues(const std::vector<std::pair<int64, int64>>& values,
                           const std::vector<std::pair<int32, std::string>>& ticks,
                           const std::vector<std::string>& tips)
{
    int64 largest = 0;
    for (const auto& [first, second] : values)
        largest = std::max({largest, first, second});
    {
        // Set before the values are posted, so AxisMaximum answers for the new values at once,
        // even while the screen still shows the old ones. It has to use the same rounding as
        // TopOf, which the painting goes by.
        std::lock_guard lock(fWidget->fLock);
        fWidget->fTop = RoundUp(largest);
    }
    std::vector<std::pair<int32, QString>> labels;
    for (const auto& [index, text] : ticks)
        labels.emplace_back(index, QString::fromStdString(text));
    std::vector<QString> texts;
    for (const std::string& tip : tips)
        texts.push_back(QString::fromStdString(tip));
    std::shared_ptr<Widget> widget = fWidget;
    // The task keeps its own copies, so the caller may change or free its vectors straight away.
    BPrivate::PostToDisplay([widget, values, labels = std::move(labels), texts = std::move(texts)] {
        if (widget->fChart == nullptr)
            return;
        widget->fChart->fData.fValues = values;
        widget->fChart->fData.fTicks = labels;
        widget->fChart->fData.fTips = texts;
        widget->fChart->update();
    });
}

void BChartView::SetChoices(const std::vector<std::string>& labels, int32 chosen)
{
    std::vector<QString> choices;
    for (const std::string& label : labels)
        choices.push_back(QString::fromStdString(label));
    std::shared_ptr<Widget> widget = fWidget;
    BPrivate::PostToDisplay([widget, choices = std::move(choices), chosen] {
        if (widget->fChart == nullptr)
            return;
        widget->fChart->fData.fChoices = choices;
        widget->fChart->fData.fChosen = chosen;
        widget->fChart->update();
    });
}

void BChartView::SetChoiceMessage(const BMessage* message)
{
    // Stays empty for a null message or a view without a window, and an empty handler is what
    // turns clicks off. The target is fixed here, so a view moved to another window needs this
    // called again.
    std::function<void(int32, int32)> pressed;
    if (message != nullptr && Window() != nullptr) {
        const BMessenger target(Window());
        const BMessage copy(*message);
        pressed = [target, copy](int32 choice, int32 slot) {
            // Each click starts from the untouched copy; adding to one shared message would pile
            // up fields from earlier clicks.
            BMessage posted(copy);
            if (choice >= 0)
                posted.AddInt32("choice", choice);
            else
                posted.AddInt32("slot", slot);
            target.SendMessage(&posted);
        };
    }
    std::shared_ptr<Widget> widget = fWidget;
    // Waits, unlike the other setters, since the lambda moves a local of this call. Once it
    // returns, new clicks go to the new handler.
    BPrivate::RunOnDisplay([&] {
        if (widget->fChart != nullptr)
            widget->fChart->fPressed = std::move(pressed);
    });
}

int32 BChartView::SlotAt(float x, float y) const
{
    int32 slot = -1;
    // Asks on the display thread, where the chart's size and values are current. The answer stays
    // -1 if the chart is gone.
    BPrivate::RunOnDisplay([&] {
        if (fWidget->fChart != nullptr)
            slot = fWidget->fChart->SlotAt(QPoint(static_cast<int>(x), static_cast<int>(y)));
    });
    return slot;
}

int32 BChartView::ChoiceAt(float x, float y) const
{
    int32 choice = -1;
    BPrivate::RunOnDisplay([&] {
        if (fWidget->fChart != nullptr)
            choice = fWidget->fChart->ChoiceAt(QPoint(static_cast<int>(x), static_cast<int>(y)));
    });
    return choice;
}

int64 BChartView::AxisMaximum() const
{
    // Needs only the lock, not the display thread; 1 until values are first set.
    std::lock_guard lock(fWidget->fLock);
    return fWidget->fTop;
}

QWidget* BChartView::_NativeWidget() const
{
    return fWidget->fChart.data();
}
