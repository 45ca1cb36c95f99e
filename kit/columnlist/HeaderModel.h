#ifndef HEADER_MODEL_H
#define HEADER_MODEL_H

#include <QAbstractTableModel>
#include <QStringList>

namespace BPrivate {

// QHeaderView needs a model for its sections: this one holds only the column labels.
class HeaderModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends columns with these labels.
    void AddLabels(const QStringList& labels);
    // The label of the section; empty outside the columns.
    QString Label(int section) const;

private:
    QStringList fLabels;
};

} // namespace BPrivate

#endif // HEADER_MODEL_H
