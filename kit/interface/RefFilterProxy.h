#ifndef REF_FILTER_PROXY_H
#define REF_FILTER_PROXY_H

#include <QMimeDatabase>
#include <QSortFilterProxyModel>

class BRefFilter;
class QFileDialog;

namespace BPrivate {

// The platform's type of a folder.
inline constexpr const char kFolderType[] = "application/x-vnd.Be-directory";

// Between a file dialog's file-system model and its views: asks a BRefFilter about every entry
// the dialog would list, with the entry's type (its MIME type from the freedesktop database, the
// folder type for a folder). The folders on the way to the one shown are always let through, so
// the dialog can show it at all.
class RefFilterProxy : public QSortFilterProxyModel
{
public:
    RefFilterProxy(BRefFilter* filter, QFileDialog* dialog);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    BRefFilter* fFilter;
    QFileDialog* fDialog;
    QMimeDatabase fMimeDatabase;
};

} // namespace BPrivate

#endif // REF_FILTER_PROXY_H
