#ifndef LIST_HEADER_H
#define LIST_HEADER_H

#include <QHeaderView>

#include <vector>

#include <SupportDefs.h>

#include "HeaderModel.h"

class QStyleOptionHeader;

namespace BPrivate {

// The header strip of a ColumnListView. It draws each section itself, with its label shortened
// our way rather than Qt's.
class ListHeader : public QHeaderView
{
public:
    explicit ListHeader(QWidget* parent);

    HeaderModel& Model();
    // The columns' flags, by column index; labels of CLV_HEADER_TRUNCATE columns are shortened.
    void SetFlags(std::vector<uint32> flags);
    // The label that the section shows now.
    QString ShownLabel(int section) const;
    // Marks `section` (-1 for none) as the one the rows are sorted by, in that order.
    void SetSortMark(int section, bool ascending);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int section) const override;

private:
    void _InitOption(int section, const QRect& rect, QStyleOptionHeader* option) const;

    HeaderModel fModel;
    std::vector<uint32> fFlags;
    int fSortSection = -1;
    bool fSortAscending = true;
};

} // namespace BPrivate

#endif // LIST_HEADER_H
