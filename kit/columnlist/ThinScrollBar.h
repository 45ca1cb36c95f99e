#ifndef THIN_SCROLL_BAR_H
#define THIN_SCROLL_BAR_H

#include <QRect>
#include <QScrollBar>

#include <cstdint>

namespace BPrivate {

// The platform's scroll bars are 14 pixels thick whatever the style. A bar is drawn again only
// when what it shows changes: a list that follows a stream of rows moves its value and range
// with every frame while the knob, already at its smallest and at the end, stays where it is.
// Changes of the value, the range and the steps are looked at once the changes of the moment are
// over (the list sets its range, then its value), and compared with what was drawn last.
class ThinScrollBar : public QScrollBar
{
public:
    static constexpr int kThickness = 14;

    explicit ThinScrollBar(Qt::Orientation orientation);

    QSize sizeHint() const override;

    // Times the bar has drawn itself.
    uint64_t CountPaints() const { return fPaints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    struct Look
    {
        QRect fKnob;
        bool fAtStart = false;
        bool fAtEnd = false;

        bool operator==(const Look&) const = default;
    };

    Look _Look() const;
    void _Compare();

    Look fPainted;
    bool fComparePending;
    uint64_t fPaints;
};

} // namespace BPrivate

#endif // THIN_SCROLL_BAR_H
