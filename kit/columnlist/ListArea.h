#ifndef LIST_AREA_H
#define LIST_AREA_H

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

#include <SupportDefs.h>

#include "CellTextCache.h"

class QHeaderView;

namespace BPrivate {

class ListHeader;
class ListState;

// The widget of a ColumnListView, on the display thread: the header over the rows and the two
// scroll bars. It paints only the rows in view, reading them from the list's state.
class ListArea : public QAbstractScrollArea
{
    Q_OBJECT

public:
    ListArea(std::shared_ptr<ListState> state, const QFont& font, bool horizontal, bool vertical,
             QWidget* parent = nullptr);
    ~ListArea() override;

    // Height of the header strip and of one row for the font, before any widget exists.
    static int HeaderHeightFor(const QFont& font);
    static int RowHeightFor(const QFont& font);
    // The pixels a column must cover for a cell to show the text whole.
    static int CellWidthFor(const QFont& font, const QString& text);

    // Takes over rows, ranges, values and columns from the state, and repaints.
    void SyncFromState();
    // SyncFromState for a change of the state: nothing while nobody sees the list (the window
    // is hidden or minimised, or the program runs headless), which the list makes up for once
    // it is seen again, and at most once a frame while it is seen.
    void ScheduleSync();
    // Whether a change of the state is still to be taken over while the list is seen.
    bool SyncPending() const;
    QHeaderView* Header() const;
    // The text that the cell shows as it is painted now: shortened or whole.
    QString ShownText(int32 row, int32 column) const;
    // The label that the header shows for the column now.
    QString ShownLabel(int32 column) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    // A double click on a row invokes it, as Enter or Return does with a row selected.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Up, Down, Page Up, Page Down, Home and End move the selection through the rows shown and
    // keep it in view; End scrolls to the very bottom. With Shift they extend the selection from
    // the row it started from to the row they move to.
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void _SectionResized(int column, int oldSize, int newSize);
    void _SectionMoved(int column, int oldVisual, int newVisual);
    void _SectionClicked(int column);

private:
    struct CellText
    {
        QString fText;
        bool fTruncate;
        bool fRightJustified;
    };

    bool _Unseen() const;
    QString _CellText(const CellText& cell, int columnWidth) const;
    void _LayoutHeader();
    void _ApplyOrder(const std::vector<int32>& order);
    // Calls the state's fRowInvoked for the selected row; false when there is none to call.
    bool _InvokeSelection();

    std::shared_ptr<ListState> fState;
    ListHeader* fHeader;
    int fHeaderHeight;
    // Set while the widgets take over the state, so that their signals do not write it back.
    bool fSyncing;
    // The state's columns as the header last took them over.
    std::vector<uint32> fColumnFlags;
    std::vector<float> fMinWidths;
    std::vector<int32> fOrder;
    std::vector<CellText> fCells;
    CellTextCache fTexts;
    // The state changed while nobody saw the list.
    bool fStale = false;
    QElapsedTimer fLastSync;
    QTimer fSyncTimer;
    // The window whose minimising the list follows.
    QPointer<QWidget> fWatched;
    // The serial of the row the keys move on from: the end of a Shift range away from the
    // state's fSelection, where it started. It counts only while that row is selected and shown.
    int64 fSelectionEnd = -1;
};

} // namespace BPrivate

#endif // LIST_AREA_H
