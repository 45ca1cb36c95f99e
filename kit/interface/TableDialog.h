#ifndef TABLE_DIALOG_H
#define TABLE_DIALOG_H

#include <memory>
#include <string>
#include <vector>

#include <Message.h>
#include <Messenger.h>

// A window that edits a table: rows of cells under named columns, each cell a text, a choice
// among fixed texts, or a check box, with buttons to add a row, remove the selected one and move
// it up or down, then OK or Cancel. It does not wait: OK posts a copy of the message to the
// target with the table, "columns" (int32) and every cell as a "cell" string row after row
// ("1" or "0" for a check box); Cancel or the close box posts nothing. Only one is open at a time:
// Show while it is open brings it to the front.
class BTableDialog
{
public:
    enum Kind
    {
        kText,
        kChoice,
        kCheck,
    };
    struct Column
    {
        std::string label;
        Kind kind;
        // kChoice: the texts to choose from; a cell holding another text takes the first.
        std::vector<std::string> choices;
    };

    BTableDialog(const char* title, std::vector<Column> columns);
    ~BTableDialog();

    // Shows the rows; a row added takes `blank`. Headless it shows nothing.
    void Show(const std::vector<std::vector<std::string>>& rows,
              const std::vector<std::string>& blank, const BMessage& message,
              const BMessenger& target);
    bool IsShowing() const;

    // Reads a message posted by OK back into rows.
    static std::vector<std::vector<std::string>> Rows(const BMessage* message);

private:
    struct Widget;

    std::string fTitle;
    std::vector<Column> fColumns;
    std::shared_ptr<Widget> fWidget;
};

#endif // TABLE_DIALOG_H
