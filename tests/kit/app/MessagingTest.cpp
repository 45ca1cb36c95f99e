#include <AppDefs.h>
#include <Entry.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <String.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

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
        case 'QUIT':
            Quit();
            break;
        }
    }

private:
    std::vector<uint32>* fCodes;
    std::mutex* fMutex;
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
    for (int attempt = 0; attempt < 200 && messenger.IsValid(); attempt++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(messenger.IsValid());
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
