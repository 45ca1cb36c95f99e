#ifndef TEXT_CONTROL_H
#define TEXT_CONTROL_H

#include <memory>
#include <mutex>
#include <string>

#include <View.h>

class BMessage;

// A one-line text field with a label before it. Each change of the text, by the user or by
// SetText, posts a copy of the modification message to the window.
class BTextControl : public BView
{
public:
    BTextControl(BRect frame, const char* name, const char* label, const char* text,
                 BMessage* message, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                 uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BTextControl() override;

    void AttachedToWindow() override;

    // The control owns the message; null posts nothing.
    void SetModificationMessage(BMessage* message);
    // A copy of the text as it is now.
    std::string Text() const;
    void SetText(const char* text);
    // The grey text the empty field shows.
    void SetPlaceholderText(const char* text);
    // Gives the field the keyboard focus (true) or takes it away.
    void MakeFocus(bool focus = true);
    // The height the field needs in the desktop's font, and a width that shows some text.
    void GetPreferredSize(float* width, float* height) const;

    QWidget* _NativeWidget() const override;

private:
    struct Widget;

    std::unique_ptr<Widget> fWidget;
    mutable std::mutex fLock;
    std::string fText;
    std::unique_ptr<BMessage> fMessage;
    std::unique_ptr<BMessage> fModificationMessage;
};

#endif // TEXT_CONTROL_H
