/*
 * Draws a two-series bar chart in a Qt widget that lives on the display thread, behind a view that
 * other threads may call. The setters convert their arguments to Qt values and post them to the
 * display thread, which stores them in the widget's Data and asks for a repaint. paintEvent works
 * out the whole layout from that Data each time. Only the axis maximum is also kept on the
 * caller's side, under a lock, so that it can be read without waiting for the screen.
 */
#include "ChartView.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <mutex>

#include "DisplayThread.h"

namespace {

// The smallest of 1, 2, 5 times a power of ten that is at least `value`, and at least 1.
int64 RoundUp(int64 value)
{
    // 37 fails 1, 2, 5, 10 and 20 and gives 50; 0 gives 1 at the first step.
    int64 scale = 1;
    for (;;) {
        for (int64 step : {1, 2, 5}) {
            if (step * scale >= value)
                return step * scale;
        }
        // Stops before the products can overflow; values above 5 * 10^17 come back unrounded.
        if (scale > INT64_MAX / 100)
            return value;
        scale *= 10;
    }
}

QColor Color(rgb_color color)
{
    return QColor(color.red, color.green, color.blue, color.alpha);
}

struct Data
{
    // All of Data is written by posted calls and read by paintEvent, both on the display thread,
    // so it needs no lock.
    QString fSeries[2];
    QColor fColors[2] = {Qt::red, Qt::green};
    QString fHorizontal;
    QString fVertical;
    std::vector<std::pair<int64, int64>> fValues;
    std::vector<std::pair<int32, QString>> fTicks;
};

class ChartWidget : public QWidget
{
public:
    Data fData;

protected:
    void paintEvent(QPaintEvent*) override;
};

void ChartWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colors = palette();
    painter.fillRect(rect(), colors.base());
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();

    int64 largest = 0;
    for (const auto& [first, second] : fData.fValues)
        largest = std::max({largest, first, second});
    // At least 1 even without values, so the divisions by top below are safe from zero.
    const int64 top = RoundUp(largest);

    // The count axis on the left, its label above it; the slots' labels and the axis label
    // below; the legend at the top right.
    const int left = metrics.horizontalAdvance(QString::number(top)) + 10;
    // Leaves one text line above the plot and two below, for the slot labels and the axis label.
    // The plot keeps a size of at least 1 x 1 in a tiny window.
    const QRect plot(left, line + 6, std::max(1, width() - left - 10),
                     std::max(1, height() - 3 * line - 14));
    painter.setPen(colors.text().color());
    painter.drawText(QRect(0, 2, width(), line), Qt::AlignLeft | Qt::AlignVCenter, fData.fVertical);
    painter.drawText(QRect(0, height() - line - 2, width(), line), Qt::AlignHCenter,
                     fData.fHorizontal);
    int legend = width() - 10;
    // The legend is laid out from the right edge leftwards, so the second series goes first and
    // the first series ends up left of it.
    for (int series = 1; series >= 0; series--) {
        const int textWidth = metrics.horizontalAdvance(fData.fSeries[series]);
        legend -= textWidth;
        painter.drawText(QRect(legend, 2, textWidth, line), Qt::AlignVCenter,
                         fData.fSeries[series]);
        legend -= line;
        painter.fillRect(QRect(legend, 2 + line / 4, line / 2 + 2, line / 2 + 2),
                         fData.fColors[series]);
        legend -= 12;
    }

    // Lines at round steps: a fifth of the top (10 by 2), or each whole number below 5.
    const QColor grid = colors.mid().color();
    // A rounded top of 5 or more divides evenly by 5, so the last line falls on the top itself: 20
    // gives 0, 4, 8, 12, 16, 20. A top of 2 gives 0, 1, 2.
    const int64 step = top >= 5 ? top / 5 : 1;
    for (int64 value = 0; value <= top; value += step) {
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
    // Without values the empty axes stay, but no tick labels are drawn, as there is no slot width
    // to place them by.
    if (count == 0)
        return;
    const double slot = static_cast<double>(plot.width()) / static_cast<double>(count);
    // The two bars of a slot touch and leave a pixel before the next slot: a slot of 10 gives bars
    // of 4.5, from 0.5 to 5 and from 5 to 9.5. With very many slots a bar stays 1 pixel wide and
    // neighbours overlap.
    const double bar = std::max(1.0, slot / 2 - 0.5);
    for (size_t index = 0; index < count; index++) {
        const double x = plot.left() + slot * static_cast<double>(index);
        const int64 values[2] = {fData.fValues[index].first, fData.fValues[index].second};
        for (int series = 0; series < 2; series++) {
            const double height = static_cast<double>(plot.height()) *
                                  static_cast<double>(values[series]) / static_cast<double>(top);
            // Zero draws nothing, while a small count still gets a bar 1 pixel high, so the two
            // can be told apart.
            if (values[series] == 0)
                continue;
            painter.fillRect(
                QRectF(x + series * bar + 0.5, plot.bottom() - height, bar, std::max(1.0, height)),
                fData.fColors[series]);
        }
    }
    painter.setPen(colors.text().color());
    for (const auto& [index, text] : fData.fTicks) {
        // The middle of the slot: index 2 with slots of 10 pixels is 25 pixels from the axis.
        const int x = plot.left() + static_cast<int>(slot * (index + 0.5));
        painter.drawLine(x, plot.bottom(), x, plot.bottom() + 3);
        const int textWidth = metrics.horizontalAdvance(text);
        painter.drawText(QRect(x - textWidth / 2, plot.bottom() + 4, textWidth, line),
                         Qt::AlignCenter, text);
    }
}

} // namespace

struct BChartView::Widget
{
    // Becomes null when the widget is deleted, whoever deletes it; posted calls test it before
    // they touch the chart.
    QPointer<ChartWidget> fChart;
    // Guards fTop only.
    mutable std::mutex fLock;
    // The same as RoundUp(0), the axis of a chart without values.
    int64 fTop = 1;
};

BChartView::BChartView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fWidget(std::make_shared<Widget>())
{
    // Qt widgets may be created and deleted only on the display thread, here and in the
    // destructor.
    BPrivate::RunOnDisplay([&] {
        fWidget->fChart = new ChartWidget;
        fWidget->fChart->setAutoFillBackground(false);
    });
}

BChartView::~BChartView()
{
    // Updates still queued hold their own reference to the Widget struct; they find fChart null
    // and do nothing.
    BPrivate::RunOnDisplay([this] { delete fWidget->fChart.data(); });
}

void BChartView::SetSeries(const char* first, rgb_color firstColor, const char* second,
                           rgb_color secondColor)
{
    // The text is copied before posting, so the caller's strings need not outlive this call. Null
    // counts as empty.
    const QString names[2] = {QString::fromUtf8(first != nullptr ? first : ""),
                              QString::fromUtf8(second != nullptr ? second : "")};
    const QColor colors[2] = {Color(firstColor), Color(secondColor)};
    // The posted call captures this reference instead of `this`, since the view may be gone when
    // it runs.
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
                           const std::vector<std::pair<int32, std::string>>& ticks)
{
    // The same calculation as in paintEvent, so that AxisMaximum matches the new values at once,
    // possibly before they are on screen.
    int64 largest = 0;
    for (const auto& [first, second] : values)
        largest = std::max({largest, first, second});
    {
        std::lock_guard lock(fWidget->fLock);
        fWidget->fTop = RoundUp(largest);
    }
    std::vector<std::pair<int32, QString>> labels;
    for (const auto& [index, text] : ticks)
        labels.emplace_back(index, QString::fromStdString(text));
    std::shared_ptr<Widget> widget = fWidget;
    BPrivate::PostToDisplay([widget, values, labels = std::move(labels)] {
        if (widget->fChart == nullptr)
            return;
        widget->fChart->fData.fValues = values;
        widget->fChart->fData.fTicks = labels;
        widget->fChart->update();
    });
}

int64 BChartView::AxisMaximum() const
{
    std::lock_guard lock(fWidget->fLock);
    return fWidget->fTop;
}

QWidget* BChartView::_NativeWidget() const
{
    // Null once the widget has been deleted.
    return fWidget->fChart.data();
}
