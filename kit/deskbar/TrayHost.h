#ifndef TRAY_HOST_H
#define TRAY_HOST_H

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <DisplayAnswer.h>
#include <Looper.h>
#include <View.h>

#include "TrayAddOn.h"

namespace BPrivate {

struct TrayItem;

// What AddItem waits for: the item's id once it is in the tray, or why it is not.
struct AddResult
{
    status_t status = B_ERROR;
    int32 id = -1;
};
typedef DisplayAnswer<AddResult> AddAnswer;

struct PendingAdd
{
    TrayAddOn addOn;
    // Set for an add to a host that already runs: it is answered once the item is built.
    std::shared_ptr<AddAnswer> built;
};

// The tray host that BDeskbar stands for (see DeskbarPrivate.h): a looper that builds the items'
// views from their add-ons, pulses them, draws them into pictures for the display and hands
// them their clicks. Its one wait also watches the bound endpoints' readiness descriptors, so
// a datagram is pulsed in at once, and times the pulse at the rate, which runs only while an
// item is away from its resting tint or a datagram waits. It deletes itself once its last item
// has gone and no window or alert of the process is open.
class TrayHost : public BLooper, public ViewHost
{
public:
    TrayHost();
    ~TrayHost() override;

    // BLooper
    void MessageReceived(BMessage* message) override;

    // ViewHost
    void Invalidate(BView* view) override;
    void DrawBitmap(BView* view, const BBitmap* bitmap, BPoint where) override;
    void SetToolTip(BView* view, const char* text) override;
    void GetMouse(BView* view, BPoint* location, uint32* buttons) override;
    BPoint ConvertToScreen(const BView* view, BPoint point) override;
    // The host's thread only: the tooltip the item has, whether or not a screen shows it.
    std::string ToolTip(const BView* view) const;

    // Any thread.
    std::shared_ptr<AddAnswer> Done() const { return fDone; }
    void QueueAdd(PendingAdd add);
    status_t QueueWork(int32 id, std::function<void(BView*)> work);
    status_t RequestRemoval(const char* name, int32 id);
    bool HasItem(const char* name) const;
    int32 CountItems() const;
    int32 FindLiveItem(const char* name) const;

protected:
    void _ThreadStarted() override;
    void _DescriptorsReady(const std::vector<int>& ready) override;

private:
    void _AddItem();
    void _FinishAdd(const PendingAdd& add, status_t status, int32 id);
    void _Pulse();
    // The pulse at the rate: none while every item rests and no datagram waits.
    void _TimedPulse();
    // The rate set, or while that is 0 the default rate for endpoints that wait for a pulse
    // at the rate; 0: none.
    bigtime_t _TimedPulseRate() const;
    // Starts the pulse at the rate when an item needs it; host thread.
    void _UpdateTimedPulse();
    void _StopTimedPulse();
    // Whether every item shows its resting tint, has had its first pulse, and no bound endpoint
    // has a datagram waiting.
    bool _Resting() const;
    void _Draw(int32 id);
    void _Show(TrayItem* item);
    void _Click(BMessage* message);
    void _Remove(int32 id);
    void _CheckDone();
    void _RunOnItem(BMessage* message);
    bool _OnHostThread() const;
    // Host thread only.
    TrayItem* _Find(int32 id) const;
    TrayItem* _FindByView(const BView* view) const;

    mutable std::mutex fLock;
    std::vector<std::unique_ptr<TrayItem>> fItems;
    std::deque<PendingAdd> fPendingAdds;
    // Work for RunOnTrayItem, by the number that its message carries.
    std::map<int64, std::function<void(BView*)>> fWork;
    int64 fNextWork;

    std::thread::id fHostThread;
    // Host thread only: whether the pulse at the rate runs, and the readiness descriptors left
    // unwatched until the next pulse at the rate because the views took nothing from them.
    bool fTimedPulse;
    std::set<int> fParked;
    std::shared_ptr<AddAnswer> fDone;
    status_t fFirstStatus;
    int32 fFirstId;
    bool fFirstAdded;
    TrayItem* fDrawing;
};

} // namespace BPrivate

#endif // TRAY_HOST_H
