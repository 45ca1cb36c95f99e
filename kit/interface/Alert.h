#ifndef ALERT_H
#define ALERT_H

#include <string>
#include <vector>

#include <InterfaceDefs.h>
#include <Invoker.h>
#include <SupportDefs.h>

// A small window with a message and up to three buttons. It deletes itself once answered.
class BAlert
{
public:
    BAlert(const char* title, const char* text, const char* button0, const char* button1 = nullptr,
           const char* button2 = nullptr, button_width width = B_WIDTH_AS_USUAL,
           alert_type type = B_INFO_ALERT);
    virtual ~BAlert();

    // Shows the alert and waits on the caller's thread until a button is pressed; returns the
    // button's index (-1 when the alert went away without one). The alert is deleted on return.
    // Without a display the alert is written to standard error and counts as answered with 0.
    int32 Go();
    // Shows the alert and returns at once; the alert deletes itself when answered. Only a null
    // invoker is supported.
    status_t Go(BInvoker* invoker);

    const char* Title() const;
    const char* Text() const;
    int32 CountButtons() const;
    alert_type Type() const;

private:
    void _WriteHeadless() const;

    std::string fTitle;
    std::string fText;
    std::vector<std::string> fButtons;
    button_width fButtonWidth;
    alert_type fType;
};

#endif // ALERT_H
