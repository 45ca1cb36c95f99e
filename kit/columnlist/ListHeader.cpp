/*
 * Paints the sections of a column header through the widget's style, from an option that
 * _InitOption fills in. Painting and ShownLabel share that step, so the text reported is the one
 * drawn at the section's current size. Flags and sort mark are stored and read when a section is
 * next drawn or asked about; SetSortMark also requests a repaint, SetFlags does not.
 */
#include "ListHeader.h"

#include <QStyle>
#include <QStyleOptionHeader>

#include "CLVColumn.h"
#include "ShortenText.h"

namespace BPrivate {

ListHeader::ListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // The model is a member, constructed after the base class, so it is attached here in the body.
    setModel(&fModel);
}

HeaderModel& ListHeader::Model()
{
    return fModel;
}

void ListHeader::SetFlags(std::vector<uint32> flags)
{
    fFlags = std::move(flags);
}

QString ListHeader::ShownLabel(int section) const
{
    QStyleOptionHeader option;
    _InitOption(section, QRect(0, 0, sectionSize(section), height()), &option);
    return option.text;
}

void ListHeader::SetSortMark(int section, bool ascending)
{
    if (section == fSortSection && ascending == fSortAscending)
        return;
    fSortSection = section;
    fSortAscending = ascending;
    viewport()->update();
}

void ListHeader::paintSection(QPainter* painter, const QRect& rect, int section) const
{
    if (!rect.isValid())
        return;
    QStyleOptionHeader option;
    _InitOption(section, rect, &option);
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
}

void ListHeader::_InitOption(int section, const QRect& rect, QStyleOptionHeader* option) const
{
    initStyleOption(option);
    option->rect = rect;
    option->section = section;
    option->state |= QStyle::State_Raised;
    if (isEnabled())
        option->state |= QStyle::State_Enabled;
    if (window()->isActiveWindow())
        option->state |= QStyle::State_Active;
    option->textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option->selectedPosition = QStyleOptionHeader::NotAdjacent;
    // As Qt's own header marks an ascending order.
    option->sortIndicator = section != fSortSection ? QStyleOptionHeader::None
                            : fSortAscending        ? QStyleOptionHeader::SortDown
                                                    : QStyleOptionHeader::SortUp;

    // Hidden sections at either end do not count, so the outermost visible ones get the end
    // shapes: of four with visual 0 hidden, visual 1 is Beginning and visual 3 is End.
    int visual = visualIndex(section);
    int first = 0;
    while (first < count() && isSectionHidden(logicalIndex(first)))
        first++;
    int last = count() - 1;
    while (last > 0 && isSectionHidden(logicalIndex(last)))
        last--;
    if (first == last)
        option->position = QStyleOptionHeader::OnlyOneSection;
    else if (visual == first)
        option->position = QStyleOptionHeader::Beginning;
    else if (visual == last)
        option->position = QStyleOptionHeader::End;
    else
        option->position = QStyleOptionHeader::Middle;

    QString label = fModel.Label(section);
    option->text = label;
    // A section with no stored flags keeps its whole label.
    bool truncate = section >= 0 && static_cast<size_t>(section) < fFlags.size() &&
                    (fFlags[section] & CLV_HEADER_TRUNCATE) != 0;
    if (truncate) {
        // The style derives the label's room from the option, so the rect, position and sort mark
        // have to be filled in first.
        QRect labelRect = style()->subElementRect(QStyle::SE_HeaderLabel, option, this);
        option->text = ShortenText(label, fontMetrics(), labelRect.width());
    }
}

} // namespace BPrivate
