#include "ColumnListView.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <algorithm>
#include <atomic>

#include <DisplayThread.h>
#include <Message.h>
#include <Messenger.h>
#include <Window.h>

#include "CLVColumn.h"
#include "CLVContainerView.h"
#include "CLVEasyItem.h"
#include "ListArea.h"
#include "ListFind.h"
#include "ListState.h"
#include "RowFilter.h"
#include "RowRecord.h"

namespace {

constexpr float kScrollBarSize = 14;

std::atomic<int64> gDefaultMaxItems = 0;

QFont QtFont(const BFont* font)
{
    BFont::Role role = font != nullptr ? font->FontRole() : BFont::kPlain;
    if (role == BFont::kFixed)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont qtFont = QApplication::font();
    if (role == BFont::kBold)
        qtFont.setBold(true);
    return qtFont;
}

} // namespace

ColumnListView::ColumnListView(BRect frame, CLVContainerView** containerView, const char* name,
                               uint32 resizingMode, uint32 flags, list_view_type, bool,
                               bool horizontal, bool vertical, bool, border_style,
                               const BFont* labelFont)
    : BView(BRect(0, 0, frame.Width(), frame.Height()), name, B_FOLLOW_ALL_SIDES, flags),
      fState(std::make_shared<BPrivate::ListState>()), fContainer(nullptr),
      fFind(std::make_unique<BPrivate::ListFind>()), fItem(std::make_unique<CLVEasyItem>())
{
    fState->fMaxRows = gDefaultMaxItems;
    BRect containerFrame = frame;
    if (vertical)
        containerFrame.right += kScrollBarSize;
    if (horizontal)
        containerFrame.bottom += kScrollBarSize;

    BPrivate::ListArea* widget = nullptr;
    BPrivate::RunOnDisplay([&] {
        QFont font = QtFont(labelFont);
        float headerHeight = BPrivate::ListArea::HeaderHeightFor(font);
        fState->fRowHeight = BPrivate::ListArea::RowHeightFor(font);
        fState->fHeaderHeight = headerHeight;
        // Until the widget is laid out on screen, the row area is the frame below the header.
        fState->fViewWidth = std::max(0.0f, frame.Width() + 1);
        fState->fViewHeight = std::max(0.0f, frame.Height() + 1 - headerHeight);
        fState->UpdateRanges();
        widget = new BPrivate::ListArea(fState, font, horizontal, vertical);
        widget->resize(static_cast<int>(containerFrame.Width()) + 1,
                       static_cast<int>(containerFrame.Height()) + 1);
    });

    fContainer = new CLVContainerView(containerFrame, this, resizingMode, flags & ~B_NAVIGABLE,
                                      horizontal, vertical, fState, widget);
    fContainer->AddChild(this);
    if (containerView != nullptr)
        *containerView = fContainer;
}

ColumnListView::~ColumnListView()
{
    if (fContainer != nullptr)
        fContainer->fList = nullptr;

    fState->fFilterGeneration++;
    fFind->Wait();
    BPrivate::ListState::Released released;
    {
        std::lock_guard lock(fState->fLock);
        fState->Clear(&released);
    }
    BPrivate::RequestUpdate(fState);
    for (CLVColumn* column : fColumns)
        delete column;
}

bool ColumnListView::AddColumn(CLVColumn* column)
{
    if (column == nullptr || column->Parent() != nullptr)
        return false;
    int32 index = static_cast<int32>(fColumns.size());
    {
        std::lock_guard lock(fState->fLock);
        fState->fColumns.push_back(
            {column->GetLabel(), column->Width(), column->MinWidth(), column->Flags()});
        fState->fOrder.push_back(index);
        fState->UpdateRanges();
    }
    fColumns.push_back(column);
    column->_SetParent(this, index);
    BPrivate::RequestUpdate(fState);
    return true;
}

int32 ColumnListView::CountColumns() const
{
    return static_cast<int32>(fColumns.size());
}

CLVColumn* ColumnListView::ColumnAt(int32 index) const
{
    if (index < 0 || index >= CountColumns())
        return nullptr;
    return fColumns[index];
}

void ColumnListView::SetDisplayOrder(const int32* order)
{
    if (order == nullptr)
        return;
    std::vector<int32> newOrder(order, order + fColumns.size());
    std::vector<int32> sorted = newOrder;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); i++) {
        if (sorted[i] != static_cast<int32>(i))
            return;
    }
    {
        std::lock_guard lock(fState->fLock);
        fState->fOrder = newOrder;
    }
    BPrivate::RequestUpdate(fState);
}

void ColumnListView::GetDisplayOrder(int32* order) const
{
    if (order == nullptr)
        return;
    std::lock_guard lock(fState->fLock);
    std::copy(fState->fOrder.begin(), fState->fOrder.end(), order);
}

void ColumnListView::SetColumnsChangedMessage(const BMessage* message)
{
    std::function<void()> notify;
    if (message != nullptr && Window() != nullptr) {
        const BMessenger target(Window());
        const BMessage copy(*message);
        notify = [target, copy] {
            BMessage posted(copy);
            target.SendMessage(&posted);
        };
    }
    BPrivate::RunOnDisplay([&] { fState->fUserChangedColumns = std::move(notify); });
}

void ColumnListView::SetRowMenuMessage(const BMessage* message)
{
    std::function<void(int32, int, int)> notify;
    if (message != nullptr && Window() != nullptr) {
        const BMessenger target(Window());
        const BMessage copy(*message);
        notify = [target, copy](int32 column, int x, int y) {
            BMessage posted(copy);
            posted.AddInt32("column", column);
            posted.AddInt32("x", x);
            posted.AddInt32("y", y);
            target.SendMessage(&posted);
        };
    }
    BPrivate::RunOnDisplay([&] { fState->fRowMenuRequested = std::move(notify); });
}

bool ColumnListView::AddItem(CLVListItem* item)
{
    if (item == nullptr)
        return false;
    fRecord.clear();
    BPrivate::LabelTable* labels;
    {
        std::lock_guard lock(fState->fLock);
        labels = &fState->fRows.Labels();
    }
    // The labels are written only on this thread.
    BPrivate::RowRecord::Encode(item, *labels, fRecord);
    delete item;
    const std::shared_ptr<const BPrivate::RowFilter> filter = fState->fFilter;
    const bool matches =
        filter != nullptr && filter->Matches(BPrivate::RowRecord(fRecord.data(), labels));

    BPrivate::ListState::Released released;
    {
        std::lock_guard lock(fState->fLock);
        fState->Append(fRecord.data(), fRecord.size(), matches, &released);
    }
    BPrivate::RequestUpdate(fState);
    return true;
}

void ColumnListView::MakeEmpty()
{
    BPrivate::ListState::Released released;
    {
        std::lock_guard lock(fState->fLock);
        fState->Clear(&released);
    }
    BPrivate::RequestUpdate(fState);
    // The rows' blocks go back to the system as `released` goes, outside the lock, unless a
    // search still reads them.
}

int32 ColumnListView::CountItems() const
{
    std::lock_guard lock(fState->fLock);
    return static_cast<int32>(fState->fRows.Count());
}

CLVListItem* ColumnListView::ItemAt(int32 index) const
{
    std::lock_guard lock(fState->fLock);
    if (index < 0 || static_cast<size_t>(index) >= fState->fRows.Count())
        return nullptr;
    BPrivate::RowRecord row = fState->fRows.At(static_cast<size_t>(index));
    fItem->_ClearColumns();
    char buffer[BPrivate::RowRecord::kBufferSize];
    for (int32 column = 0; column < row.CountColumns(); column++) {
        std::string text(row.Text(column, buffer));
        fItem->SetColumnContent(column, text.c_str(), row.Truncates(column),
                                row.RightJustified(column));
    }
    return fItem.get();
}

int32 ColumnListView::CurrentSelection(int32 index) const
{
    std::lock_guard lock(fState->fLock);
    if (index < 0 || static_cast<size_t>(index) >= fState->fSelected.size())
        return -1;
    auto selected = fState->fSelected.begin();
    std::advance(selected, index);
    return static_cast<int32>(*selected - fState->fRows.FirstSerial());
}

void ColumnListView::SetMaxItems(int64 count)
{
    BPrivate::ListState::Released released;
    {
        std::lock_guard lock(fState->fLock);
        fState->fMaxRows = std::max<int64>(0, count);
        fState->Trim(&released);
        fState->UpdateRanges();
    }
    BPrivate::RequestUpdate(fState);
}

int64 ColumnListView::MaxItems() const
{
    std::lock_guard lock(fState->fLock);
    return fState->fMaxRows;
}

void ColumnListView::SetDefaultMaxItems(int64 count)
{
    gDefaultMaxItems = std::max<int64>(0, count);
}

int64 ColumnListView::CountItemsLetGo() const
{
    std::lock_guard lock(fState->fLock);
    return static_cast<int64>(fState->fLetGo);
}

void ColumnListView::SetFilter(const char* text)
{
    fFilterText = text != nullptr ? text : "";
    std::shared_ptr<const BPrivate::RowFilter> filter;
    if (!fFilterText.empty())
        filter = std::make_shared<BPrivate::RowFilter>(fFilterText);

    const uint64 generation = ++fState->fFilterGeneration;
    fFind->Wait();
    BPrivate::RowStore::Snapshot snapshot;
    std::unique_ptr<BMessage> message;
    BMessenger target;
    {
        std::lock_guard lock(fState->fLock);
        fState->fFilter = filter;
        fState->fFilterText = fFilterText;
        fState->fPendingMatches.clear();
        if (filter != nullptr) {
            fState->fFilterPending = true;
            snapshot = fState->fRows.Take();
        } else {
            fState->ShowFound({});
            if (fState->fFilterMessage != nullptr)
                message = std::make_unique<BMessage>(*fState->fFilterMessage);
            target = fState->fFilterTarget;
        }
    }
    if (filter != nullptr) {
        fFind->Start(fState, filter, std::move(snapshot), generation);
        return;
    }
    BPrivate::RequestUpdate(fState);
    if (message != nullptr)
        target.SendMessage(message.get(), static_cast<BHandler*>(nullptr), 0);
}

const char* ColumnListView::Filter() const
{
    return fFilterText.c_str();
}

bool ColumnListView::IsFilterPending() const
{
    std::lock_guard lock(fState->fLock);
    return fState->fFilterPending;
}

int32 ColumnListView::CountShownItems() const
{
    std::lock_guard lock(fState->fLock);
    return static_cast<int32>(fState->CountShown());
}

void ColumnListView::SetFilterMessage(BMessage* message, const BMessenger& target)
{
    std::lock_guard lock(fState->fLock);
    fState->fFilterMessage.reset(message);
    fState->fFilterTarget = target;
}

float ColumnListView::ItemHeight() const
{
    std::lock_guard lock(fState->fLock);
    return fState->fRowHeight;
}

float ColumnListView::ColumnWidthFor(const char* text) const
{
    int width = 0;
    BPrivate::RunOnDisplay([&] {
        QWidget* widget = fContainer != nullptr ? fContainer->_NativeWidget() : nullptr;
        const QFont font = widget != nullptr ? widget->font() : QApplication::font();
        width =
            BPrivate::ListArea::CellWidthFor(font, QString::fromUtf8(text != nullptr ? text : ""));
    });
    return static_cast<float>(width - 1);
}

CLVContainerView* ColumnListView::ContainerView() const
{
    return fContainer;
}

float ColumnListView::_ColumnWidth(int32 index) const
{
    std::lock_guard lock(fState->fLock);
    return fState->fColumns[index].fWidth;
}

void ColumnListView::_SetColumnWidth(int32 index, float width)
{
    {
        std::lock_guard lock(fState->fLock);
        fState->fColumns[index].fWidth = width;
        fState->UpdateRanges();
    }
    BPrivate::RequestUpdate(fState);
}
