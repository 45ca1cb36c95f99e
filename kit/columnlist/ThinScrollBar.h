#ifndef THIN_SCROLL_BAR_H
#define THIN_SCROLL_BAR_H

#include <QScrollBar>

namespace BPrivate {

// The platform's scroll bars are 14 pixels thick whatever the style.
class ThinScrollBar : public QScrollBar
{
public:
    static constexpr int kThickness = 14;

    explicit ThinScrollBar(Qt::Orientation orientation);

    QSize sizeHint() const override;
};

} // namespace BPrivate

#endif // THIN_SCROLL_BAR_H
