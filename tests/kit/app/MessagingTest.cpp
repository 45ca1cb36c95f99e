#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <AppDefs.h>
#include <Entry.h>
#include <Looper.h>
#include <Message.h>
#include <MessageRunner.h>
#include <Messenger.h>
#include <String.h>

#include "TestSupport.h"

namespace {

// Polls until the condition holds, for 5 s at the most.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int64 CpuNanoseconds(clockid_t clock)
{
    timespec time = {};
    clock_gettime(clock, &time);
    return static_cast<int64>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Records the codes it handles; answers 'ECHO' with the "value" field plus one.
class RecordingLooper : public BLooper
{
public:
    RecordingLooper(std::vector<uint32>* codes, std::mutex* mutex)
        : BLooper("recorder"), fCodes(codes), fMutex(mutex)
    {
    }

    void MessageReceived(BMessage* message) override
    {
        EXPECT_TRUE(IsLocked());
        {
            std::lock_guard<std::mutex> guard(*fMutex);
            fCodes->push_back(message->what);
        }
        switch (message->what) {
        case 'ECHO': {
            int32 value = 0;
            message->FindInt32("value", &value);
            BMessage reply('RPLY');
            reply.AddInt32("value", value + 1);
            message->SendReply(&reply);
            break;
        }
        case 'CHAN':
            // Posted during the handler: must be handled after it.
            PostMessage('LATE');
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            {
                std::lock_guard<std::mutex> guard(*fMutex);
                fCodes->push_back('DONE');
            }
            break;
        case 'WAIT':
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            break;
        case 'BUSY':
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        case 'QUIT':
            Quit();
            break;
        case 'CLCK': {
            // Answers with the clock of this looper's thread; then notes the time it shows, at
            // the end of the handler, for another thread to read on.
            clockid_t clock;
            pthread_getcpuclockid(pthread_self(), &clock);
            BMessage reply('RPLY');
            reply.AddInt32("clock", static_cast<int32>(clock));
            message->SendReply(&reply);
            fHandlerEnd = CpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
            fHandled++;
            break;
        }
        case 'PARK': {
            // Holds its sender until the test lets it go, and adds what the sender's clock
            // counted meanwhile.
            int32 clock = 0;
            message->FindInt32("clock", &clock);
            const int64 before = CpuNanoseconds(static_cast<clockid_t>(clock));
            std::unique_lock<std::mutex> guard(fParkMutex);
            fParked = true;
            fParkChanged.notify_all();
            fParkChanged.wait(guard, [this] { return !fParked; });
            fSenderUsed += CpuNanoseconds(static_cast<clockid_t>(clock)) - before;
            break;
        }
        }
    }

    void WaitUntilParked()
    {
        std::unique_lock<std::mutex> guard(fParkMutex);
        fParkChanged.wait(guard, [this] { return fParked; });
    }

    void Unpark()
    {
        std::unique_lock<std::mutex> guard(fParkMutex);
        fParked = false;
        fParkChanged.notify_all();
    }

    // The looper's clock at the end of the count-th 'CLCK' handler.
    int64 HandlerEnd(int count)
    {
        while (fHandled.load() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return fHandlerEnd.load();
    }

    int64 SenderUsed()
    {
        std::lock_guard<std::mutex> guard(fParkMutex);
        return fSenderUsed;
    }

private:
    std::vector<uint32>* fCodes;
    std::mutex* fMutex;
    std::mutex fParkMutex;
    std::condition_variable fParkChanged;
    bool fParked = false;
    int64 fSenderUsed = 0;
    std::atomic<int64> fHandlerEnd{0};
    std::atomic<int> fHandled{0};
};

struct LooperFixture : testing::Test
{
    void SetUp() override
    {
        looper = new RecordingLooper(&codes, &mutex);
        looper->Run();
    }

    void TearDown() override
    {
        if (looper != nullptr) {
            looper->Lock();
            looper->Quit();
        }
    }

    std::vector<uint32> Codes()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return codes;
    }

    // Waits until the looper has handled everything posted before this call.
    void Drain()
    {
        BMessage sync('SYNC');
        BMessenger(looper).SendMessage(&sync, &sync);
    }

    std::vector<uint32> codes;
    std::mutex mutex;
    RecordingLooper* looper = nullptr;
};

} // namespace

TEST(MessageTest, FieldsKeepTypeAndOrder)
{
    BMessage message('SNMP');
    EXPECT_EQ(message.what, 0x534E4D50u);
    message.AddInt64("time", 4102444800LL);
    message.AddString("string", "out 1 2 3 4\n");
    message.AddBool("inbound", true);
    entry_ref ref("/tmp/folder");
    message.AddRef("directory", &ref);
    message.AddInt32("count", 7);

    int64 time = 0;
    EXPECT_EQ(message.FindInt64("time", &time), B_OK);
    EXPECT_EQ(time, 4102444800LL);
    const char* text = nullptr;
    EXPECT_EQ(message.FindString("string", &text), B_OK);
    EXPECT_STREQ(text, "out 1 2 3 4\n");
    bool inbound = false;
    EXPECT_EQ(message.FindBool("inbound", &inbound), B_OK);
    EXPECT_TRUE(inbound);
    entry_ref found;
    EXPECT_EQ(message.FindRef("directory", &found), B_OK);
    EXPECT_EQ(found, ref);

    int32 wrongType = 0;
    EXPECT_EQ(message.FindInt32("time", &wrongType), B_BAD_TYPE);
    EXPECT_EQ(message.FindBool("missing", &inbound), B_NAME_NOT_FOUND);
    EXPECT_EQ(message.AddBool("time", true), B_BAD_TYPE);

    const char* names[] = {"time", "string", "inbound", "directory", "count"};
    ASSERT_EQ(message.CountNames(), 5);
    for (int32 index = 0; index < 5; index++) {
        const char* name = nullptr;
        type_code type = 0;
        ASSERT_EQ(message.GetInfo(B_ANY_TYPE, index, &name, &type), B_OK);
        EXPECT_STREQ(name, names[index]);
    }
    BMessage copy(message);
    EXPECT_TRUE(copy.HasField("directory", B_REF_TYPE));
}

TEST(MessageTest, StringFieldEndsAtFirstNul)
{
    BString text;
    char* buffer = text.LockBuffer(8);
    memcpy(buffer, "ab\0cd", 5);
    text.UnlockBuffer(5);
    ASSERT_EQ(text.Length(), 5);

    BMessage message('SNMP');
    message.AddString("string", text);
    BString found("untouched");
    ASSERT_EQ(message.FindString("string", &found), B_OK);
    EXPECT_STREQ(found.String(), "ab");
    EXPECT_EQ(found.Length(), 2);
}

TEST(MessageTest, LargeMessagesAndManyValuesSurviveCopies)
{
    const std::string big(10000, 'x');
    BMessage message('BIG_');
    for (int32 value = 0; value < 100; value++)
        ASSERT_EQ(message.AddInt32("value", value), B_OK);
    ASSERT_EQ(message.AddString("text", big.c_str()), B_OK);
    ASSERT_EQ(message.AddInt64("after", -5), B_OK);

    BMessage assigned('OTHR');
    assigned.AddString("text", "replaced");
    assigned = message;
    for (const BMessage* copy :
         {static_cast<const BMessage*>(&message), static_cast<const BMessage*>(&assigned)}) {
        BMessage again(*copy);
        EXPECT_EQ(again.what, static_cast<uint32>('BIG_'));
        int32 value = -1;
        for (int32 index = 0; index < 100; index++) {
            ASSERT_EQ(again.FindInt32("value", index, &value), B_OK);
            EXPECT_EQ(value, index);
        }
        EXPECT_EQ(again.FindInt32("value", 100, &value), B_BAD_INDEX);
        EXPECT_EQ(again.FindInt32("value", -1, &value), B_BAD_INDEX);
        const char* text = nullptr;
        ASSERT_EQ(again.FindString("text", &text), B_OK);
        EXPECT_EQ(text, big);
        int64 after = 0;
        EXPECT_EQ(again.FindInt64("after", &after), B_OK);
        EXPECT_EQ(after, -5);
        int32 count = 0;
        const char* name = nullptr;
        type_code type = 0;
        ASSERT_EQ(again.GetInfo(B_INT32_TYPE, 0, &name, &type, &count), B_OK);
        EXPECT_STREQ(name, "value");
        EXPECT_EQ(count, 100);
        EXPECT_EQ(again.CountNames(), 3);
        EXPECT_EQ(again.CountNames(B_STRING_TYPE), 1);
        EXPECT_EQ(again.GetInfo(B_INT32_TYPE, 1, &name, &type), B_BAD_INDEX);
    }
    message.MakeEmpty();
    EXPECT_TRUE(message.IsEmpty());
    EXPECT_FALSE(message.HasField("value"));
    EXPECT_EQ(message.AddString("value", "now a string"), B_OK);
}

TEST(MessageTest, MessagesAndRefsInsideAMessage)
{
    BMessage frame('FRAM');
    frame.AddInt32("left", 3);
    frame.AddString("name", "inner");
    BMessage archive('ARCV');
    archive.AddMessage("_frame", &frame);
    archive.AddMessage("self", &archive);
    entry_ref unset;
    archive.AddRef("nothing", &unset);

    BMessage found;
    found.AddBool("stale", true);
    ASSERT_EQ(archive.FindMessage("_frame", &found), B_OK);
    EXPECT_EQ(found.what, static_cast<uint32>('FRAM'));
    EXPECT_FALSE(found.HasField("stale"));
    int32 left = 0;
    EXPECT_EQ(found.FindInt32("left", &left), B_OK);
    EXPECT_EQ(left, 3);
    const char* name = nullptr;
    EXPECT_EQ(found.FindString("name", &name), B_OK);
    EXPECT_STREQ(name, "inner");

    // "self" holds the archive as it was before: with "_frame" only.
    ASSERT_EQ(archive.FindMessage("self", &found), B_OK);
    EXPECT_EQ(found.what, static_cast<uint32>('ARCV'));
    EXPECT_EQ(found.CountNames(), 1);
    EXPECT_TRUE(found.HasField("_frame", B_MESSAGE_TYPE));
    ASSERT_EQ(archive.FindMessage("_frame", &archive), B_OK);
    EXPECT_EQ(archive.what, static_cast<uint32>('FRAM'));

    entry_ref ref("/tmp/set");
    BMessage refs;
    refs.AddRef("nothing", &unset);
    ASSERT_EQ(refs.FindRef("nothing", &ref), B_OK);
    EXPECT_FALSE(ref.IsSet());
}

TEST_F(LooperFixture, SynchronousSendReceivesReplyIntoTheSentMessage)
{
    BMessenger messenger(looper);
    ASSERT_TRUE(messenger.IsValid());
    BMessage message('ECHO');
    message.AddInt32("value", 41);
    ASSERT_EQ(messenger.SendMessage(&message, &message), B_OK);
    EXPECT_EQ(message.what, static_cast<uint32>('RPLY'));
    int32 value = 0;
    EXPECT_EQ(message.FindInt32("value", &value), B_OK);
    EXPECT_EQ(value, 42);
}

TEST_F(LooperFixture, HandledMessageWithoutReplyAnswersEmpty)
{
    BMessage message('NONE');
    message.AddInt32("value", 1);
    ASSERT_EQ(BMessenger(looper).SendMessage(&message, &message), B_OK);
    EXPECT_EQ(message.what, static_cast<uint32>(B_NO_REPLY));
    EXPECT_TRUE(message.IsEmpty());
}

TEST_F(LooperFixture, MessagesAreHandledInOrderAndPostsDuringHandlerComeAfter)
{
    // Everything is queued before the looper may handle the first message.
    looper->Lock();
    looper->PostMessage('ONE_');
    BMessage two('TWO_');
    BMessenger(looper).SendMessage(&two);
    looper->PostMessage('CHAN');
    looper->PostMessage('THRE');
    looper->Unlock();
    Drain();
    Drain();
    std::vector<uint32> handled = Codes();
    std::erase(handled, static_cast<uint32>('SYNC'));
    // 'LATE' is posted while 'CHAN' is handled: it comes after the end of that handler and
    // after everything that was queued before it.
    std::vector<uint32> expected = {'ONE_', 'TWO_', 'CHAN', 'DONE', 'THRE', 'LATE'};
    EXPECT_EQ(handled, expected);
}

TEST_F(LooperFixture, ReplyTimeoutIsHonoured)
{
    BMessage message('WAIT');
    BMessage reply;
    EXPECT_EQ(BMessenger(looper).SendMessage(&message, &reply, B_INFINITE_TIMEOUT, 20000),
              B_TIMED_OUT);
    Drain();
}

TEST_F(LooperFixture, AnswerThatComesAfterTheTimeOutIsNotTakenForTheNextOne)
{
    BMessenger messenger(looper);
    BMessage slow('WAIT');
    BMessage reply;
    ASSERT_EQ(messenger.SendMessage(&slow, &reply, B_INFINITE_TIMEOUT, 20000), B_TIMED_OUT);
    // Queued behind 'WAIT', whose empty answer comes meanwhile.
    for (int32 value : {41, 7}) {
        BMessage message('ECHO');
        message.AddInt32("value", value);
        ASSERT_EQ(messenger.SendMessage(&message, &message), B_OK);
        EXPECT_EQ(message.what, static_cast<uint32>('RPLY'));
        int32 answer = 0;
        EXPECT_EQ(message.FindInt32("value", &answer), B_OK);
        EXPECT_EQ(answer, value + 1);
    }
}

// The looper reuses the messages it handled: none may carry fields of one handled before.
TEST_F(LooperFixture, AMessageHoldsOnlyItsOwnFields)
{
    BMessenger messenger(looper);
    BMessage big('BIG_');
    big.AddInt32("value", 100);
    big.AddString("text", std::string(6000, 't').c_str());
    struct Case
    {
        bool withValue;
        int32 value;
        int32 expected;
    };
    for (const Case& each : {Case{true, 1, 2}, Case{false, 0, 1}, Case{true, -3, -2}}) {
        for (int round = 0; round < 20; round++)
            ASSERT_EQ(messenger.SendMessage(&big), B_OK);
        BMessage message('ECHO');
        if (each.withValue)
            message.AddInt32("value", each.value);
        ASSERT_EQ(messenger.SendMessage(&message, &message), B_OK);
        int32 answer = 0;
        EXPECT_EQ(message.FindInt32("value", &answer), B_OK);
        EXPECT_EQ(answer, each.expected);
        EXPECT_FALSE(message.HasField("text"));
    }
}

TEST_F(LooperFixture, ManySendersEachGetTheirOwnAnswers)
{
    constexpr int kSenders = 8;
    constexpr int kSends = 300;
    BMessenger messenger(looper);
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; sender++) {
        senders.emplace_back([&, sender] {
            for (int send = 0; send < kSends; send++) {
                const int32 value = sender * 100000 + send;
                BMessage message('ECHO');
                message.AddInt32("value", value);
                int32 answer = 0;
                if (messenger.SendMessage(&message, &message) != B_OK ||
                    message.FindInt32("value", &answer) != B_OK || answer != value + 1)
                    wrong++;
                if (send % 7 == 0)
                    messenger.SendMessage('POST');
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(wrong.load(), 0);
    Drain();
    const std::vector<uint32> handled = Codes();
    EXPECT_EQ(std::count(handled.begin(), handled.end(), static_cast<uint32>('ECHO')),
              kSenders * kSends);
}

// Neither a looper with nothing to do nor a sender waiting for its answer may burn the CPU:
// both sleep until they are woken. Each wait is measured from the moment it began (the end of
// the looper's last handler; the sender's message reaching its looper), when a thread that
// stays awake for a while before it sleeps would still be awake; 25 waits make 1 s.
TEST_F(LooperFixture, WaitingLooperAndWaitingSenderUseNoCpu)
{
    constexpr int kWaits = 25;
    constexpr auto kWait = std::chrono::milliseconds(40);
    std::vector<uint32> unused;
    std::mutex unusedMutex;
    auto* holder = new RecordingLooper(&unused, &unusedMutex);
    holder->Run();

    std::thread sender([&] {
        clockid_t clock;
        pthread_getcpuclockid(pthread_self(), &clock);
        for (int wait = 0; wait < kWaits; wait++) {
            BMessage park('PARK');
            park.AddInt32("clock", static_cast<int32>(clock));
            BMessenger(holder).SendMessage(&park, &park);
        }
    });
    int64 looperUsed = 0;
    for (int wait = 0; wait < kWaits; wait++) {
        BMessage clock('CLCK');
        ASSERT_EQ(BMessenger(looper).SendMessage(&clock, &clock), B_OK);
        int32 looperClock = 0;
        ASSERT_EQ(clock.FindInt32("clock", &looperClock), B_OK);
        const int64 before = looper->HandlerEnd(wait + 1);
        holder->WaitUntilParked();
        std::this_thread::sleep_for(kWait);
        looperUsed += CpuNanoseconds(static_cast<clockid_t>(looperClock)) - before;
        holder->Unpark();
    }
    sender.join();
    const int64 senderUsed = holder->SenderUsed();
    holder->Lock();
    holder->Quit();

    // What is counted is finishing the last message, or going to sleep: a few microseconds a
    // time. Staying awake for 50 us per wait would use 1.25 ms, for 1% of the second 10 ms.
    // A sanitizer makes each of those steps several times dearer (up to 26 us a wait seen under
    // ThreadSanitizer on a busy machine); 50 us per wait awake still passes its allowance.
    constexpr int64 kAllowed = kSanitized ? 1000000 : 600000;
    EXPECT_LT(looperUsed, kAllowed) << "the idle looper used " << looperUsed << " ns";
    EXPECT_LT(senderUsed, kAllowed) << "the waiting sender used " << senderUsed << " ns";
    std::printf("CPU over %d waits: looper %lld ns, sender %lld ns\n", kWaits,
                static_cast<long long>(looperUsed), static_cast<long long>(senderUsed));
}

TEST_F(LooperFixture, LockIsRecursiveAndHoldsOffTheLooper)
{
    ASSERT_TRUE(looper->Lock());
    ASSERT_TRUE(looper->Lock());
    EXPECT_EQ(looper->CountLocks(), 2);
    looper->PostMessage('HELD');
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Codes().empty());
    looper->Unlock();
    looper->Unlock();
    Drain();
    EXPECT_EQ(Codes().front(), static_cast<uint32>('HELD'));
}

// A thread that asks for the lock of a looper working through a long queue gets it after the
// message at hand, not once the queue is empty: the looper's thread, taking the lock again for
// its next message, comes after the thread that waits.
TEST_F(LooperFixture, LockFromAnotherThreadIsNotHeldOffByTheQueue)
{
    constexpr size_t kQueued = 300;
    ASSERT_TRUE(looper->Lock());
    for (size_t index = 0; index < kQueued; index++)
        looper->PostMessage('BUSY');
    looper->Unlock();
    ASSERT_TRUE(WaitUntil([this] { return !Codes().empty(); }));

    const size_t asked = Codes().size();
    ASSERT_TRUE(looper->Lock());
    const size_t granted = Codes().size();
    looper->Unlock();
    EXPECT_LT(granted - asked, 50u) << "handled " << granted << " of " << kQueued;
    Drain();
    EXPECT_EQ(Codes().size(), kQueued + 1) << "each BUSY, then the SYNC";
}

TEST_F(LooperFixture, SendToALooperThatQuitFailsAtOnce)
{
    BMessenger messenger(looper);
    looper->Lock();
    looper->Quit();
    looper = nullptr;
    EXPECT_FALSE(messenger.IsValid());
    BMessage message('ECHO');
    EXPECT_EQ(messenger.SendMessage(&message, &message), B_BAD_PORT_ID);
    EXPECT_EQ(messenger.SendMessage('ECHO'), B_BAD_PORT_ID);
}

TEST_F(LooperFixture, QuitFromTheLoopersOwnThread)
{
    BMessenger messenger(looper);
    BMessage message('QUIT');
    // The sender waiting on the message that quits still gets its (empty) answer.
    EXPECT_EQ(messenger.SendMessage(&message, &message), B_OK);
    looper = nullptr;
    EXPECT_TRUE(WaitFor([&] { return !messenger.IsValid(); }));
    BMessage again('ECHO');
    EXPECT_EQ(messenger.SendMessage(&again, &again), B_BAD_PORT_ID);
}

TEST_F(LooperFixture, SenderWaitingWhileTheLooperQuitsIsReleased)
{
    BMessenger messenger(looper);
    looper->Lock();
    std::atomic<status_t> result{B_OK};
    std::thread sender([&] {
        BMessage message('ECHO');
        result = messenger.SendMessage(&message, &message);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    looper->Quit();
    looper = nullptr;
    sender.join();
    EXPECT_EQ(result.load(), B_BAD_PORT_ID);
}

namespace {

// Counts its pulses; 'BUSY' takes a millisecond.
class PulsedLooper : public BLooper
{
public:
    PulsedLooper() : BLooper("pulsed") {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what == B_PULSE)
            pulses++;
        else if (message->what == 'BUSY')
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<int> pulses{0};
};

// Times the thread went to sleep (and so was woken again), as the kernel counts them.
long long VoluntarySwitches(thread_id thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atoll(line.c_str() + line.find(':') + 1);
    }
    return -1;
}

} // namespace

// A looper with a pulse rate pulses on its own thread: idle, it wakes for its pulses and for
// nothing else; busy with a stream of messages, it still pulses; a new rate holds at once.
TEST(LooperTest, PulsesAtItsRateOnItsOwnThread)
{
    auto* looper = new PulsedLooper;
    looper->_SetPulseRate(20000);
    looper->Run();
    ASSERT_TRUE(WaitFor([&] { return looper->pulses >= 2; }));

    // About half a second, as long as this thread really slept: a loaded machine may wake it
    // late, and the pulses are counted against the time that passed.
    const int pulsesBefore = looper->pulses;
    const long long switchesBefore = VoluntarySwitches(looper->Thread());
    ASSERT_GE(switchesBefore, 0);
    const auto idleStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int idlePulses = looper->pulses - pulsesBefore;
    const long long idleWakeUps = VoluntarySwitches(looper->Thread()) - switchesBefore;
    const long long due =
        (std::chrono::steady_clock::now() - idleStart) / std::chrono::milliseconds(20);
    EXPECT_GE(idlePulses, due / 2) << due << " were due";
    EXPECT_LE(idlePulses, due + 2) << due << " were due";
    EXPECT_LE(idleWakeUps, idlePulses + 1) << "it woke for something other than its pulses";

    // 300 messages of 1 ms each, posted as fast as they go: pulses still come.
    const int busyBefore = looper->pulses;
    BMessenger messenger(looper);
    for (int message = 0; message < 300; message++)
        messenger.SendMessage('BUSY');
    BMessage sync('SYNC');
    ASSERT_EQ(messenger.SendMessage(&sync, &sync), B_OK);
    EXPECT_GE(looper->pulses - busyBefore, 8);

    looper->_SetPulseRate(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int stopped = looper->pulses;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(looper->pulses.load(), stopped);

    // From an hour to 10 ms: the next pulse does not wait for the hour.
    looper->_SetPulseRate(3600000000LL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    looper->_SetPulseRate(10000);
    EXPECT_TRUE(WaitFor([&] { return looper->pulses > stopped; }));
    EXPECT_EQ(looper->_PulseRate(), 10000);

    looper->Lock();
    looper->Quit();
}

namespace {

// The threads of this process.
int CountThreads()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// Notes when each message of a code came.
class TimingLooper : public BLooper
{
public:
    TimingLooper() : BLooper("timing") {}

    void MessageReceived(BMessage* message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        times.push_back(std::chrono::steady_clock::now());
        codes.push_back(message->what);
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return times.size();
    }

    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<uint32> codes;
};

} // namespace

// A runner's sends are deadlines in the target's own wait: they come at the interval, as many
// as asked, never early, and no thread is started for them.
TEST(MessageRunnerTest, SendsItsCountAtTheIntervalWithoutAThreadOfItsOwn)
{
    auto* looper = new TimingLooper;
    looper->Run();
    const int threads = CountThreads();
    const auto start = std::chrono::steady_clock::now();
    BMessage tick('TICK');
    BMessageRunner runner(BMessenger(looper), &tick, 20000, 3);
    ASSERT_EQ(runner.InitCheck(), B_OK);
    EXPECT_EQ(CountThreads(), threads);
    ASSERT_TRUE(WaitFor([&] { return looper->Count() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> guard(looper->lock);
        ASSERT_EQ(looper->times.size(), 3u);
        // The sends keep to the runner's grid: none comes before its turn, whenever the one
        // before it was handled.
        for (size_t index = 0; index < 3; index++) {
            EXPECT_EQ(looper->codes[index], static_cast<uint32>('TICK'));
            EXPECT_GE(looper->times[index] - start, std::chrono::milliseconds(20) * (index + 1))
                << "send " << index;
        }
    }
    looper->Lock();
    looper->Quit();
}

TEST(MessageRunnerTest, ANewIntervalHoldsAtOnceAndDeletionStopsTheSends)
{
    auto* looper = new TimingLooper;
    looper->Run();
    BMessage tick('TICK');
    auto runner = std::make_unique<BMessageRunner>(BMessenger(looper), &tick, 3600000000LL);
    EXPECT_EQ(runner->SetInterval(0), B_BAD_VALUE);
    EXPECT_EQ(runner->SetInterval(5000), B_OK);
    ASSERT_TRUE(WaitFor([&] { return looper->Count() >= 2; }));
    runner.reset();
    const size_t sent = looper->Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(looper->Count(), sent);

    EXPECT_EQ(BMessageRunner(BMessenger(looper), nullptr, 1000).InitCheck(), B_BAD_VALUE);
    EXPECT_EQ(BMessageRunner(BMessenger(looper), &tick, 0).InitCheck(), B_BAD_VALUE);
    EXPECT_EQ(BMessageRunner(BMessenger(looper), &tick, 1000, 0).InitCheck(), B_BAD_VALUE);
    looper->Lock();
    looper->Quit();
}

namespace {

// Watches the reading end of a pipe and takes one byte from it each time it polls readable;
// on the first and the fiftieth time it posts 'MARK' to itself. Notes the order of both.
class WatchingLooper : public BLooper
{
public:
    explicit WatchingLooper(int descriptor) : BLooper("watching"), fDescriptor(descriptor) {}

    void MessageReceived(BMessage* message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(message->what == 'MARK' ? "mark" : "message");
    }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    std::mutex lock;
    std::vector<std::string> events;

protected:
    void _DescriptorsReady(const std::vector<int>& ready) override
    {
        EXPECT_TRUE(IsLocked());
        EXPECT_EQ(ready, std::vector<int>{fDescriptor});
        char byte;
        EXPECT_EQ(read(fDescriptor, &byte, 1), 1);
        fReady++;
        if (fReady == 1 || fReady == 50)
            PostMessage('MARK');
        std::lock_guard<std::mutex> guard(lock);
        events.push_back("ready");
    }

private:
    int fDescriptor;
    int fReady = 0;
};

} // namespace

// A watched descriptor ends the looper's wait; while it stays readable, a message that comes
// meanwhile is handled after the next call at most; once unwatched the descriptor wakes nobody.
TEST(LooperTest, WatchedDescriptorsAndMessagesTakeTurns)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    auto* looper = new WatchingLooper(ends[0]);
    looper->Run();
    looper->_WatchDescriptor(ends[0]);
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return looper->Events().size() == 2; }));
    EXPECT_EQ(looper->Events(), (std::vector<std::string>{"ready", "mark"}));

    // Many bytes: the looper is told again at once, a byte at a time, and the message it
    // posted itself on the fiftieth does not wait for the other bytes.
    const std::string bytes(199, 'y');
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(WaitFor([&] { return looper->Events().size() == 202; }));
    const std::vector<std::string> events = looper->Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "ready"), 200);
    const auto second = std::find(events.begin() + 2, events.end(), "mark");
    ASSERT_NE(second, events.end());
    EXPECT_LE(second - events.begin(), 52);

    looper->_UnwatchDescriptor(ends[0]);
    BMessage sync('SYNC');
    ASSERT_EQ(BMessenger(looper).SendMessage(&sync, &sync), B_OK);
    ASSERT_EQ(write(ends[1], "z", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(looper->Events().size(), 203u);

    looper->Lock();
    looper->Quit();
    close(ends[0]);
    close(ends[1]);
}

TEST(LooperTest, QuitRequestedDecides)
{
    struct Refusing : BLooper
    {
        std::atomic<int>* asked;
        explicit Refusing(std::atomic<int>* asked) : asked(asked) {}
        bool QuitRequested() override
        {
            (*asked)++;
            return false;
        }
    };
    std::atomic<int> asked{0};
    auto* looper = new Refusing(&asked);
    looper->Run();
    BMessenger messenger(looper);
    BMessage request(B_QUIT_REQUESTED);
    ASSERT_EQ(messenger.SendMessage(&request, &request), B_OK);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(messenger.IsValid());
    looper->Lock();
    looper->Quit();
    EXPECT_FALSE(messenger.IsValid());
}

namespace {

// The processors a thread may run on.
cpu_set_t Allowed(pid_t thread)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(thread, sizeof(allowed), &allowed);
    return allowed;
}

// Answers 'WHER' with where its thread runs and how many processors it may run on.
class PlaceLooper : public BLooper
{
public:
    PlaceLooper() : BLooper("place") {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what != 'WHER')
            return;
        cpu_set_t allowed = Allowed(0);
        BMessage reply('HERE');
        reply.AddInt32("processor", sched_getcpu());
        reply.AddInt32("allowed", CPU_COUNT(&allowed));
        message->SendReply(&reply);
    }
};

// On 'ASK ' sends 'WHER' to the other looper several times in a row, synchronously, and notes
// for each exchange where both threads were.
class AskingLooper : public BLooper
{
public:
    struct Exchange
    {
        int32 ownProcessor;
        int32 ownAllowed;
        int32 otherProcessor;
        int32 otherAllowed;
    };

    explicit AskingLooper(BLooper* other) : BLooper("asking"), fOther(other) {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what != 'ASK ')
            return;
        BMessenger other(nullptr, fOther);
        for (int i = 0; i < 4; i++) {
            BMessage question('WHER');
            other.SendMessage(&question, &question);
            Exchange exchange = {};
            cpu_set_t own = Allowed(0);
            exchange.ownProcessor = sched_getcpu();
            exchange.ownAllowed = CPU_COUNT(&own);
            question.FindInt32("processor", &exchange.otherProcessor);
            question.FindInt32("allowed", &exchange.otherAllowed);
            exchanges.push_back(exchange);
        }
        message->SendReply('DONE');
    }

    std::vector<Exchange> exchanges;

private:
    BLooper* fOther;
};

} // namespace

// A handler that exchanges with another looper again and again runs beside it on one processor
// from the second exchange on; once the handler is done, both threads may run wherever they
// could before.
namespace {

// Asks the other looper twice, synchronously, each time its pipe polls readable.
class DescriptorAskingLooper : public BLooper
{
public:
    DescriptorAskingLooper(BLooper* other, int descriptor)
        : BLooper("asking"), fOther(other), fDescriptor(descriptor)
    {
    }

    std::atomic<int> asked{0};
    std::atomic<int> alone{0};

protected:
    void _DescriptorsReady(const std::vector<int>&) override
    {
        char byte;
        EXPECT_EQ(read(fDescriptor, &byte, 1), 1);
        for (int i = 0; i < 2; i++) {
            BMessage question('WHER');
            BMessenger(nullptr, fOther).SendMessage(&question, &question);
        }
        cpu_set_t own = Allowed(0);
        alone = CPU_COUNT(&own) == 1;
        asked++;
    }

private:
    BLooper* fOther;
    int fDescriptor;
};

} // namespace

// The threads get their processors back once a descriptor's handler returns, as after a
// message's.
TEST(LooperTest, ExchangesFromADescriptorsHandlerLetGoOfTheProcessorWhenItEnds)
{
    const cpu_set_t before = Allowed(0);
    if (CPU_COUNT(&before) < 2)
        GTEST_SKIP() << "one processor only: every thread runs on it anyway";
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    auto* other = new PlaceLooper;
    const pid_t otherThread = other->Run();
    auto* asking = new DescriptorAskingLooper(other, ends[0]);
    asking->_SetColocatedSends(true);
    const pid_t askingThread = asking->Run();
    asking->_WatchDescriptor(ends[0]);
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return asking->asked == 1; }));
    EXPECT_TRUE(asking->alone);
    EXPECT_TRUE(WaitFor([&] {
        cpu_set_t askingAfter = Allowed(askingThread);
        cpu_set_t otherAfter = Allowed(otherThread);
        return CPU_EQUAL(&askingAfter, &before) && CPU_EQUAL(&otherAfter, &before);
    }));
    asking->Lock();
    asking->Quit();
    other->Lock();
    other->Quit();
    close(ends[0]);
    close(ends[1]);
}

// Unless a looper is set to, its synchronous sends leave every thread where it may run.
TEST(LooperTest, ExchangesMoveNoThreadWithoutTheSwitch)
{
    const cpu_set_t before = Allowed(0);
    auto* other = new PlaceLooper;
    other->Run();
    auto* asking = new AskingLooper(other);
    asking->Run();
    BMessage ask('ASK ');
    ASSERT_EQ(BMessenger(asking).SendMessage(&ask, &ask), B_OK);
    ASSERT_EQ(asking->exchanges.size(), 4u);
    for (const AskingLooper::Exchange& exchange : asking->exchanges) {
        EXPECT_EQ(exchange.ownAllowed, CPU_COUNT(&before));
        EXPECT_EQ(exchange.otherAllowed, CPU_COUNT(&before));
    }
    asking->Lock();
    asking->Quit();
    other->Lock();
    other->Quit();
}

TEST(LooperTest, RepeatedExchangesRunBothThreadsOnOneProcessorUntilTheHandlerEnds)
{
    const cpu_set_t before = Allowed(0);
    if (CPU_COUNT(&before) < 2)
        GTEST_SKIP() << "one processor only: every thread runs on it anyway";
    auto* other = new PlaceLooper;
    const pid_t otherThread = other->Run();
    auto* asking = new AskingLooper(other);
    asking->_SetColocatedSends(true);
    const pid_t askingThread = asking->Run();

    for (int round = 0; round < 2; round++) {
        BMessage ask('ASK ');
        ASSERT_EQ(BMessenger(asking).SendMessage(&ask, &ask), B_OK);
        EXPECT_EQ(ask.what, static_cast<uint32>('DONE'));
        // 'DONE' was answered from within the handler: once a message after it is answered,
        // the handler has returned.
        BMessage after('NOOP');
        ASSERT_EQ(BMessenger(asking).SendMessage(&after, &after), B_OK);

        cpu_set_t askingAfter = Allowed(askingThread);
        cpu_set_t otherAfter = Allowed(otherThread);
        EXPECT_TRUE(CPU_EQUAL(&askingAfter, &before));
        EXPECT_TRUE(CPU_EQUAL(&otherAfter, &before));
    }
    ASSERT_EQ(asking->exchanges.size(), 8u);
    for (size_t i = 0; i < asking->exchanges.size(); i++) {
        const AskingLooper::Exchange& exchange = asking->exchanges[i];
        SCOPED_TRACE("exchange " + std::to_string(i));
        if (i % 4 == 0) {
            // The first of a handler's exchanges leaves both where they are.
            EXPECT_EQ(exchange.otherAllowed, CPU_COUNT(&before));
            continue;
        }
        EXPECT_EQ(exchange.ownAllowed, 1);
        EXPECT_EQ(exchange.otherAllowed, 1);
        EXPECT_EQ(exchange.otherProcessor, exchange.ownProcessor);
    }

    asking->Lock();
    asking->Quit();
    other->Lock();
    other->Quit();
}
