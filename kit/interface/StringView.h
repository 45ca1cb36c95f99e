#ifndef STRING_VIEW_H
#define STRING_VIEW_H

#include <memory>
#include <mutex>
#include <string>

#include <View.h>

// A line of text that the program sets and the user reads. SetText returns at once; the screen
// follows on the display thread. A text wider than the view is shown shortened at its end with
// an ellipsis, and whole in the view's tool tip.
class BStringView : public BView
{
public:
    BStringView(BRect frame, const char* name, const char* text,
                uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW);
    ~BStringView() override;

    void SetText(const char* text);
    // A copy of the text last set, whole.
    std::string Text() const;
    // The height one line of text needs in the desktop's font, and the width of the text.
    void GetPreferredSize(float* width, float* height) const;

    QWidget* _NativeWidget() const override;

private:
    struct Widget;

    std::shared_ptr<Widget> fWidget;
    mutable std::mutex fLock;
    std::string fText;
};

#endif // STRING_VIEW_H
