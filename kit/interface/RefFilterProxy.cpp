/*
 * Decides whether a row of a file dialog is listed by collecting the entry's ref, node, stat data
 * and type and passing them to a BRefFilter. Without a filter, or over a source that is not a
 * QFileSystemModel, the row is accepted.
 */
#include "RefFilterProxy.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMimeType>

#include <cstring>

#include <Entry.h>
#include <Node.h>
#include <RefFilter.h>

namespace BPrivate {

RefFilterProxy::RefFilterProxy(BRefFilter* filter, QFileDialog* dialog)
    : QSortFilterProxyModel(dialog), fFilter(filter), fDialog(dialog)
{
}

bool RefFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const auto* model = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (fFilter == nullptr || model == nullptr)
        return true;
    const QModelIndex index = model->index(sourceRow, 0, sourceParent);
    const QFileInfo info = model->fileInfo(index);
    const QString path = info.absoluteFilePath();
    QByteArray type;
    if (info.isDir()) {
        const QString shown = fDialog->directory().absolutePath();
        // With /home/docs shown, the folders /, /home and /home/docs pass unasked. /home/do does
        // not, since the added slash keeps a mere name prefix from matching.
        if (shown == path || path == QDir::rootPath() ||
            shown.startsWith(path + QLatin1Char('/'))) {
            return true;
        }
        type = kFolderType;
    } else {
        type = fMimeDatabase.mimeTypeForFile(info).name().toUtf8();
    }
    const QByteArray localPath = QFile::encodeName(path);
    entry_ref ref(localPath.constData());
    BNode node(&ref);
    struct stat status;
    // This fails for a dangling link, for example; the filter then gets zeros instead of
    // uninitialized memory.
    if (::stat(localPath.constData(), &status) != 0)
        std::memset(&status, 0, sizeof(status));
    return fFilter->Filter(&ref, &node, &status, type.isEmpty() ? nullptr : type.constData());
}

} // namespace BPrivate
