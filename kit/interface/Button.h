#ifndef BUTTON_H
#define BUTTON_H

#include <memory>

#include <View.h>

class BMessage;

// A push button with a label. A click, or Space or Enter while it has the focus, posts a copy
// of its message to the window it is in.
class BButton : public BView
{
public:
    // The button owns the message; null posts nothing.
    BButton(BRect frame, const char* name, const char* label, BMessage* message,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BButton() override;

    void AttachedToWindow() override;

    // The size the button needs in the desktop's font for its label.
    void GetPreferredSize(float* width, float* height) const;

    QWidget* _NativeWidget() const override;

private:
    struct Widget;

    std::shared_ptr<Widget> fWidget;
    std::unique_ptr<BMessage> fMessage;
};

#endif // BUTTON_H
