/*
 * Builds a modeless Qt dialog around a table, and turns the table into a flat message and back.
 * Show copies all it needs into handlers that run on the display thread long after it has
 * returned. The Qt cells are the only store while the dialog is open: PutCell writes them by
 * column kind, CellValue reads them back as strings, and moving a row or pressing OK goes through
 * that pair. OK sends the column count with the cells row by row, which Rows needs to cut the list
 * into rows again.
 */
#include "TableDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <DisplayThread.h>
#include <InterfacePrivate.h>

// Shared between the BTableDialog and the Qt handler that notices the dialog's end, so the pointer
// can still be cleared there whichever of the two goes first.
struct BTableDialog::Widget
{
    // Display thread only; null while closed.
    QDialog* fDialog = nullptr;
};

namespace {

QString Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Column `column` of `row` made as its kind wants, holding `value`.
void PutCell(QTableWidget* table, int row, int column, const BTableDialog::Column& kind,
             const std::string& value)
{
    switch (kind.kind) {
    case BTableDialog::kText:
        table->setItem(row, column, new QTableWidgetItem(Text(value)));
        break;
    case BTableDialog::kChoice: {
        auto* box = new QComboBox;
        for (const std::string& choice : kind.choices)
            box->addItem(Text(choice));
        // findText gives -1 for a text that is not among the choices, which becomes index 0. The
        // original text is then lost: OK posts the first choice in its place.
        box->setCurrentIndex(std::max(0, box->findText(Text(value))));
        table->setCellWidget(row, column, box);
        break;
    }
    case BTableDialog::kCheck: {
        auto* item = new QTableWidgetItem;
        // Without the editable flag the user can toggle the box but not type a text beside it.
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(value == "1" ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, column, item);
        break;
    }
    }
}

// The inverse of PutCell, so both must agree on what each kind stores: a kChoice cell lives in a
// cell widget, the others in a table item. A check box comes back as "1" or "0" whatever string it
// was made from; "yes" returns as "0".
std::string CellValue(QTableWidget* table, int row, int column, BTableDialog::Kind kind)
{
    switch (kind) {
    case BTableDialog::kChoice: {
        auto* box = qobject_cast<QComboBox*>(table->cellWidget(row, column));
        return box != nullptr ? box->currentText().toStdString() : std::string();
    }
    case BTableDialog::kCheck: {
        QTableWidgetItem* item = table->item(row, column);
        return item != nullptr && item->checkState() == Qt::Checked ? "1" : "0";
    }
    default: {
        QTableWidgetItem* item = table->item(row, column);
        return item != nullptr ? item->text().toStdString() : std::string();
    }
    }
}

std::vector<std::string> RowValues(QTableWidget* table, int row,
                                   const std::vector<BTableDialog::Column>& columns)
{
    std::vector<std::string> values;
    for (size_t column = 0; column < columns.size(); column++)
        values.push_back(CellValue(table, row, static_cast<int>(column), columns[column].kind));
    return values;
}

void PutRow(QTableWidget* table, int row, const std::vector<BTableDialog::Column>& columns,
            const std::vector<std::string>& values)
{
    // The columns decide the width of a row, not the values: with three columns, two values leave
    // the third cell empty, and a fourth value is ignored.
    for (size_t column = 0; column < columns.size(); column++)
        PutCell(table, row, static_cast<int>(column), columns[column],
                column < values.size() ? values[column] : std::string());
}

// Swaps two rows by their values, the selection going with the row moved.
void SwapRows(QTableWidget* table, int from, int to,
              const std::vector<BTableDialog::Column>& columns)
{
    // Covers the ends of the table and a missing selection. Move Up on row 0 asks for row -1; with
    // nothing selected currentRow is -1, so Move Down asks to swap -1 with 0 and stops here too.
    if (from < 0 || to < 0 || from >= table->rowCount() || to >= table->rowCount())
        return;
    // Both rows are read before either is written, since PutRow replaces the items and combo boxes
    // that hold the values.
    const std::vector<std::string> moved = RowValues(table, from, columns);
    const std::vector<std::string> other = RowValues(table, to, columns);
    PutRow(table, from, columns, other);
    PutRow(table, to, columns, moved);
    table->selectRow(to);
}

} // namespace

BTableDialog::BTableDialog(const char* title, std::vector<Column> columns)
    : fTitle(title != nullptr ? title : ""), fColumns(std::move(columns)),
      fWidget(std::make_shared<Widget>())
{
}

BTableDialog::~BTableDialog()
{
    std::shared_ptr<Widget> widget = fWidget;
    // Deleting an open dialog this way posts nothing, because only the OK handler sends. The
    // dialog's handlers work on their own copies and never on this object.
    BPrivate::RunOnDisplay([widget] {
        delete widget->fDialog;
        widget->fDialog = nullptr;
    });
}

void BTableDialog::Show(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<std::string>& blank, const BMessage& message,
                        const BMessenger& target)
{
    if (BPrivate::IsHeadless())
        return;
    // Local copies keep `this` out of the lambdas below, whose button handlers may run at any time
    // until the dialog is gone.
    std::shared_ptr<Widget> widget = fWidget;
    const std::vector<Column> columns = fColumns;
    const std::string title = fTitle;
    const BMessage posted(message);
    BPrivate::RunOnDisplay([=] {
        // An open dialog keeps its own rows, blank row, message and target; those passed to this
        // call are dropped.
        if (widget->fDialog != nullptr) {
            widget->fDialog->raise();
            widget->fDialog->activateWindow();
            return;
        }
        auto* dialog = new QDialog;
        widget->fDialog = dialog;
        dialog->setWindowTitle(Text(title));
        // Closing by OK, Cancel or the close box therefore deletes the dialog, and the destroyed
        // handler below resets fDialog so that Show can build a new one.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QObject::destroyed, [widget, dialog] {
            // The comparison keeps a late signal of an old dialog from clearing the pointer to a
            // newer one.
            if (widget->fDialog == dialog)
                widget->fDialog = nullptr;
        });

        auto* table =
            new QTableWidget(static_cast<int>(rows.size()), static_cast<int>(columns.size()));
        table->setObjectName(QStringLiteral("table"));
        QStringList labels;
        for (const Column& column : columns)
            labels << Text(column.label);
        table->setHorizontalHeaderLabels(labels);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->verticalHeader()->hide();
        for (size_t row = 0; row < rows.size(); row++)
            PutRow(table, static_cast<int>(row), columns, rows[row]);
        table->resizeColumnsToContents();
        table->horizontalHeader()->setStretchLastSection(false);
        for (size_t column = 0; column < columns.size(); column++) {
            // Must follow resizeColumnsToContents, which would overwrite these widths. A text
            // column that fits its contents at 90 pixels is widened to 160 to leave room for
            // typing; one at 220 stays.
            if (columns[column].kind == kText)
                table->setColumnWidth(static_cast<int>(column),
                                      std::max(table->columnWidth(static_cast<int>(column)), 160));
        }

        auto* add = new QPushButton(QStringLiteral("Add"));
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        auto* up = new QPushButton(QStringLiteral("Move Up"));
        auto* down = new QPushButton(QStringLiteral("Move Down"));
        QObject::connect(add, &QPushButton::clicked, table, [=] {
            // The row count before the insertion is the index of the new last row, so a row is
            // appended wherever the selection is.
            const int row = table->rowCount();
            table->insertRow(row);
            PutRow(table, row, columns, blank);
            table->selectRow(row);
            table->editItem(table->item(row, 0));
        });
        QObject::connect(remove, &QPushButton::clicked, table, [=] {
            if (table->currentRow() >= 0)
                table->removeRow(table->currentRow());
        });
        QObject::connect(up, &QPushButton::clicked, table, [=] {
            SwapRows(table, table->currentRow(), table->currentRow() - 1, columns);
        });
        QObject::connect(down, &QPushButton::clicked, table, [=] {
            SwapRows(table, table->currentRow(), table->currentRow() + 1, columns);
        });
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=] {
            // Starts from the caller's message, so its command and fields reach the target beside
            // the table. A "columns" or "cell" field already in it would come before the ones
            // added here and confuse Rows, which reads from the first.
            BMessage answer(posted);
            // Added even when no row is left, so an emptied table still arrives as an answer, with
            // a column count and no cells.
            answer.AddInt32("columns", static_cast<int32>(columns.size()));
            for (int row = 0; row < table->rowCount(); row++) {
                for (const std::string& value : RowValues(table, row, columns))
                    answer.AddString("cell", value.c_str());
            }
            target.SendMessage(&answer);
            dialog->accept();
        });

        auto* side = new QVBoxLayout;
        for (QPushButton* button : {add, remove, up, down})
            side->addWidget(button);
        side->addStretch();
        auto* middle = new QHBoxLayout;
        middle->addWidget(table, 1);
        middle->addLayout(side);
        auto* layout = new QVBoxLayout(dialog);
        layout->addLayout(middle);
        layout->addWidget(buttons);
        int width = 0;
        for (int column = 0; column < table->columnCount(); column++)
            width += table->columnWidth(column);
        dialog->resize(width + add->sizeHint().width() + 60, 320);
        dialog->show();
        dialog->activateWindow();
    });
}

bool BTableDialog::IsShowing() const
{
    bool showing = false;
    std::shared_ptr<Widget> widget = fWidget;
    // Capturing `showing` by reference relies on RunOnDisplay having finished the lambda when it
    // returns.
    BPrivate::RunOnDisplay([&] { showing = widget->fDialog != nullptr; });
    return showing;
}

// An empty result has two meanings: the table was empty, or the message is null or lacks a
// positive column count. A caller that must tell them apart has to look at "columns" itself.
std::vector<std::vector<std::string>> BTableDialog::Rows(const BMessage* message)
{
    std::vector<std::vector<std::string>> rows;
    int32 columns = 0;
    if (message == nullptr || message->FindInt32("columns", &columns) != B_OK || columns <= 0)
        return rows;
    const char* cell = nullptr;
    for (int32 index = 0; message->FindString("cell", index, &cell) == B_OK; index++) {
        // Each multiple of the column count opens a row. With 3 columns, cells 0, 3 and 6 do;
        // index 0 always does, so back() below has a row to add to.
        if (index % columns == 0)
            rows.emplace_back();
        rows.back().push_back(cell);
    }
    // Drops an incomplete last row, so that each row returned has exactly `columns` cells: 7 cells
    // in 3 columns give two rows, and the seventh cell is discarded.
    if (!rows.empty() && static_cast<int32>(rows.back().size()) != columns)
        rows.pop_back();
    return rows;
}
