/*
 * Serves a growing list of column labels to a header view, as a table that has columns but no
 * rows.
 */
#include "HeaderModel.h"

namespace BPrivate {

int HeaderModel::rowCount(const QModelIndex&) const
{
    return 0;
}

int HeaderModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(fLabels.size());
}

QVariant HeaderModel::data(const QModelIndex&, int) const
{
    return QVariant();
}

QVariant HeaderModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= fLabels.size())
        return QVariant();
    return fLabels.at(section);
}

void HeaderModel::AddLabels(const QStringList& labels)
{
    if (labels.isEmpty())
        return;
    // Qt wants the inclusive range announced before fLabels grows: with 3 labels held and 2 added
    // it is 3 to 4. An empty list would give 3 to 2, hence the return above.
    beginInsertColumns(QModelIndex(), static_cast<int>(fLabels.size()),
                       static_cast<int>(fLabels.size() + labels.size() - 1));
    fLabels.append(labels);
    endInsertColumns();
}

QString HeaderModel::Label(int section) const
{
    return section >= 0 && section < fLabels.size() ? fLabels.at(section) : QString();
}

} // namespace BPrivate
