/*
 * Runs the trap-sending program as a child process and checks its exit status, its output and the
 * UDP datagrams it sends. A Receiver, new for each test, listens on both loopback addresses, and
 * its port goes into the child's arguments. RunTrapSend returns only after the child has ended, so
 * the datagrams wait in the socket buffers until Take collects them. TrapText then decodes a
 * datagram layer by layer, while simpler checks cut the text out at its fixed offset. Where
 * nothing may have been sent, Empty confirms it after the run.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; it hands the child the test's own environment.
extern char** environ;

namespace {

struct Outcome
{
    // The exit code, or -1 when the child could not be started or did not exit normally.
    int status;
    std::string output;
    std::string errors;
};

// Reads until end of file and closes the descriptor. The end comes only once every write end of
// the pipe is closed, so the caller must close its own copy first.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

// Runs the router simulator with the arguments, feeding it `input` on standard input.
Outcome RunTrapSend(const std::vector<std::string>& arguments, const std::string& input = "")
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return {-1, "", "pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The actions run in the order they were added, so the copies onto 0, 1 and 2 exist before the
    // originals go. If the child kept in[1], it would hold its own standard input open and never
    // see its end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<std::string> all = {TRAP_SEND_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must stay unchanged until the spawn.
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child;
    int spawned = posix_spawn(&child, TRAP_SEND_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these ends. Left open here, out[1] and err[1] would keep
    // ReadAll waiting forever.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return {-1, "", "spawn failed"};
    }
    // The input is written whole before any output is read, so it has to be small enough for the
    // pipe to take.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        ADD_FAILURE() << "cannot write to the simulator";
    // Ends the child's standard input, also when there was no input at all.
    close(in[1]);
    Outcome run;
    // Output is read before waitpid, since a child blocked on a full pipe could not exit.
    run.output = ReadAll(out[0]);
    run.errors = ReadAll(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// UDP sockets on 127.0.0.1 and ::1 with the same port, standing in for the listener.
class Receiver
{
public:
    Receiver()
    {
        // The system picks a free IPv4 port, and the IPv6 socket then asks for the same number. If
        // that is taken, the next attempt starts over with a new port, up to 20 times; Ready tells
        // whether a pair was found.
        for (int attempt = 0; attempt < 20 && fSockets.size() < 2; attempt++) {
            // Drops the IPv4 socket of an attempt whose IPv6 bind failed.
            _CloseAll();
            int socket4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address4 = {};
            address4.sin_family = AF_INET;
            address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address4);
            // The port in the address is still 0, which asks for any free one; getsockname then
            // fills in the number chosen.
            if (bind(socket4, reinterpret_cast<sockaddr*>(&address4), sizeof(address4)) != 0 ||
                getsockname(socket4, reinterpret_cast<sockaddr*>(&address4), &length) != 0) {
                close(socket4);
                continue;
            }
            fSockets.push_back(socket4);
            fPort = ntohs(address4.sin_port);

            int socket6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int on = 1;
            setsockopt(socket6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
            sockaddr_in6 address6 = {};
            address6.sin6_family = AF_INET6;
            address6.sin6_addr = in6addr_loopback;
            address6.sin6_port = htons(static_cast<uint16_t>(fPort));
            if (bind(socket6, reinterpret_cast<sockaddr*>(&address6), sizeof(address6)) == 0)
                fSockets.push_back(socket6);
            else
                close(socket6);
        }
        // Nobody reads while the child runs, so a whole burst has to fit in the buffer. Forcing
        // the size needs a privilege; without it the buffer keeps its usual size.
        int size = 4 * 1024 * 1024;
        for (int fd : fSockets)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    }

    ~Receiver() { _CloseAll(); }

    std::string Port() const { return std::to_string(fPort); }
    bool Ready() const { return fSockets.size() == 2; }

    // The datagrams that arrive, until `count` have or none came for a while.
    std::vector<std::string> Take(size_t count)
    {
        std::vector<std::string> datagrams;
        while (datagrams.size() < count) {
            std::vector<pollfd> watches;
            for (int fd : fSockets)
                watches.push_back({fd, POLLIN, 0});
            // The ten seconds start anew in each round. On a timeout or an error the caller gets
            // fewer than `count`, so it must check the size.
            if (poll(watches.data(), watches.size(), 10000) <= 0)
                break;
            // Takes one datagram from each ready socket per round. Order is kept within a socket
            // but not between the two, and if both are ready in the last round the result can
            // exceed `count` by one.
            for (const pollfd& watch : watches) {
                if ((watch.revents & POLLIN) == 0)
                    continue;
                // Larger than any UDP datagram can be, so none is cut short.
                char buffer[70000];
                ssize_t got = recv(watch.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (got >= 0)
                    datagrams.emplace_back(buffer, static_cast<size_t>(got));
            }
        }
        return datagrams;
    }

    // True when nothing more is waiting.
    bool Empty()
    {
        std::vector<pollfd> watches;
        for (int fd : fSockets)
            watches.push_back({fd, POLLIN, 0});
        // A zero timeout only looks and does not wait, so call this after RunTrapSend has
        // returned.
        return poll(watches.data(), watches.size(), 0) == 0;
    }

private:
    void _CloseAll()
    {
        for (int fd : fSockets)
            close(fd);
        // Forgetting the descriptors keeps a later call from closing the same numbers again.
        fSockets.clear();
    }

    std::vector<int> fSockets;
    int fPort = 0;
};

// One BER element read from a datagram.
struct Element
{
    uint8_t tag;
    std::string contents;
};

// Reads the element at `offset`, moving past it; false when the bytes do not hold one.
bool ReadElement(const std::string& bytes, size_t* offset, Element* element)
{
    // The shortest element is a tag and one length byte, with no contents.
    if (*offset + 2 > bytes.size())
        return false;
    element->tag = static_cast<uint8_t>(bytes[*offset]);
    size_t length = static_cast<uint8_t>(bytes[*offset + 1]);
    size_t at = *offset + 2;
    // With the high bit set, the low seven bits count the length bytes that follow, highest first:
    // 0x82 0x01 0x2c gives 1 * 256 + 44 = 300.
    if (length & 0x80) {
        size_t octets = length & 0x7f;
        // A count of zero is BER's indefinite length, which is not accepted here; neither are more
        // than four length bytes.
        if (octets == 0 || octets > 4 || at + octets > bytes.size())
            return false;
        length = 0;
        for (size_t i = 0; i < octets; i++)
            length = (length << 8) | static_cast<uint8_t>(bytes[at + i]);
        at += octets;
    }
    // On failure `*offset` has not moved, which lets ReadAllElements notice the leftover bytes.
    if (at + length > bytes.size())
        return false;
    element->contents = bytes.substr(at, length);
    *offset = at + length;
    return true;
}

// Stops at the first malformed element, records a test failure and returns those before it. Empty
// input gives an empty list.
std::vector<Element> ReadAllElements(const std::string& bytes)
{
    std::vector<Element> elements;
    size_t offset = 0;
    Element element;
    while (offset < bytes.size() && ReadElement(bytes, &offset, &element))
        elements.push_back(element);
    EXPECT_EQ(offset, bytes.size()) << "bytes left over that are no element";
    return elements;
}

// Walks the datagram as an SNMPv1 trap and gives back the text of its one variable.
std::string TrapText(const std::string& datagram)
{
    size_t offset = 0;
    Element message;
    // The outer sequence must fill the datagram exactly, with nothing after it.
    if (!ReadElement(datagram, &offset, &message) || message.tag != 0x30 ||
        offset != datagram.size()) {
        ADD_FAILURE() << "not one BER sequence";
        return "";
    }
    std::vector<Element> fields = ReadAllElements(message.contents);
    // A wrong field count returns early because the indexing below would run past the end; a wrong
    // tag or value is only recorded, and the walk goes on.
    if (fields.size() != 3) {
        ADD_FAILURE() << "message of " << fields.size() << " fields";
        return "";
    }
    EXPECT_EQ(fields[0].tag, 0x02);
    // Built by count, since the literal "\0" would convert to an empty string.
    EXPECT_EQ(fields[0].contents, std::string(1, '\0')) << "not version-1";
    EXPECT_EQ(fields[1].tag, 0x04);
    EXPECT_EQ(fields[1].contents, "public");
    EXPECT_EQ(fields[2].tag, 0xa4) << "not a Trap-PDU";

    std::vector<Element> pdu = ReadAllElements(fields[2].contents);
    if (pdu.size() != 6) {
        ADD_FAILURE() << "trap of " << pdu.size() << " fields";
        return "";
    }
    // In order: enterprise, agent address, generic trap, specific trap, time stamp and the list of
    // variables.
    EXPECT_EQ(pdu[0].tag, 0x06);
    EXPECT_EQ(pdu[1].tag, 0x40);
    EXPECT_EQ(pdu[1].contents.size(), 4u);
    EXPECT_EQ(pdu[2].tag, 0x02);
    EXPECT_EQ(pdu[2].contents, "\x06") << "not enterprise-specific";
    EXPECT_EQ(pdu[3].tag, 0x02);
    EXPECT_EQ(pdu[4].tag, 0x43);
    EXPECT_EQ(pdu[5].tag, 0x30);
    std::vector<Element> bindings = ReadAllElements(pdu[5].contents);
    if (bindings.size() != 1 || bindings[0].tag != 0x30) {
        ADD_FAILURE() << "not one variable binding";
        return "";
    }
    std::vector<Element> binding = ReadAllElements(bindings[0].contents);
    if (binding.size() != 2) {
        ADD_FAILURE() << "binding of " << binding.size() << " fields";
        return "";
    }
    EXPECT_EQ(binding[0].tag, 0x06);
    EXPECT_EQ(binding[1].tag, 0x04);
    return binding[1].contents;
}

class TrapSendTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without its sockets.
    void SetUp() override { ASSERT_TRUE(fReceiver.Ready()); }

    Receiver fReceiver;
};

} // namespace

TEST_F(TrapSendTest, LogTextStartsAtByte75WhateverItsLength)
{
    // The lengths cross the points where BER needs more length bytes, at 128 and 256, yet the text
    // must not shift. "x" makes 74 + 1 + 1 = 76 bytes, and the empty text still sends its newline.
    const std::vector<std::string> texts = {"out 10.0.0.5 1080 10.0.0.9 80", "", "x",
                                            std::string(200, 'y'), "in " + std::string(400, '7')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        Outcome run = RunTrapSend({"127.0.0.1", fReceiver.Port(), text});
        ASSERT_EQ(run.status, 0) << run.errors;
        std::vector<std::string> datagrams = fReceiver.Take(1);
        ASSERT_EQ(datagrams.size(), 1u);
        EXPECT_EQ(datagrams[0].size(), 74 + text.size() + 1);
        EXPECT_EQ(datagrams[0].substr(74), text + "\n");
        EXPECT_EQ(TrapText(datagrams[0]), text + "\n");
    }
}

TEST_F(TrapSendTest, SendsEachTextInOrderToAddressesAndNames)
{
    // A name such as localhost may resolve to either address family, which is why the receiver
    // listens on both. Taking both datagrams each time leaves nothing behind for the next host.
    for (const char* host : {"127.0.0.1", "::1", "[::1]", "localhost"}) {
        SCOPED_TRACE(host);
        Outcome run = RunTrapSend({host, fReceiver.Port(), "first entry", "second entry"});
        ASSERT_EQ(run.status, 0) << run.errors;
        std::vector<std::string> datagrams = fReceiver.Take(2);
        ASSERT_EQ(datagrams.size(), 2u);
        EXPECT_EQ(datagrams[0].substr(74), "first entry\n");
        EXPECT_EQ(datagrams[1].substr(74), "second entry\n");
    }
}

TEST_F(TrapSendTest, ReadsTextsFromStandardInput)
{
    // After "--" a leading dash is plain text, but a lone "-" stands for the lines of standard
    // input, sent at that place among the texts. The carriage return is dropped, an empty line
    // counts as a text, and so does a last line without a newline: 1 + 4 + 1 = 6 datagrams.
    Outcome run =
        RunTrapSend({"--", "127.0.0.1", fReceiver.Port(), "-before", "-", "after"},
                    "out a b c d\r\n\nin 1.2.3.4 5 6.7.8.9 80\nlast line without newline");
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> datagrams = fReceiver.Take(6);
    std::vector<std::string> texts;
    for (const std::string& datagram : datagrams)
        texts.push_back(datagram.substr(74));
    const std::vector<std::string> expected = {"-before\n",
                                               "out a b c d\n",
                                               "\n",
                                               "in 1.2.3.4 5 6.7.8.9 80\n",
                                               "last line without newline\n",
                                               "after\n"};
    EXPECT_EQ(texts, expected);
}

TEST_F(TrapSendTest, SendsRandomEntriesInTheRoutersFormat)
{
    // Covers both ways to give an option its value, as the next argument and after an equals sign.
    Outcome run = RunTrapSend({"--count", "200", "--rate=20000", "127.0.0.1", fReceiver.Port()});
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> datagrams = fReceiver.Take(200);
    ASSERT_EQ(datagrams.size(), 200u);
    // Exactly 200, not merely at least that many.
    EXPECT_TRUE(fReceiver.Empty());

    const std::string address = R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))";
    // Group 1 is the direction, 2 to 5 and 7 to 10 are the address parts, 6 and 11 the ports. The
    // digit counts alone would let 999 or 99999 through, hence the range checks below.
    const std::regex entry("(out|in) " + address + " (\\d{1,5}) " + address + " (\\d{1,5})\n");
    int outbound = 0;
    for (const std::string& datagram : datagrams) {
        std::string text = TrapText(datagram);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, entry)) << text;
        for (int part : {2, 3, 4, 5, 7, 8, 9, 10})
            EXPECT_LE(std::stoi(parts[part]), 255) << text;
        for (int part : {6, 11}) {
            EXPECT_GE(std::stoi(parts[part]), 1) << text;
            EXPECT_LE(std::stoi(parts[part]), 65535) << text;
        }
        outbound += parts[1] == "out";
    }
    // Both directions must turn up, but their proportion is left open.
    EXPECT_GT(outbound, 0);
    EXPECT_LT(outbound, 200);
}

TEST_F(TrapSendTest, RejectsBadArgumentsWithStatus2)
{
    const std::string port = fReceiver.Port();
    // Missing arguments, ports just outside 1 to 65535, bad or absent option values, unknown
    // options, and a count given together with a text.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"127.0.0.1"},
        {"127.0.0.1", "port"},
        {"127.0.0.1", "0"},
        {"127.0.0.1", "65536"},
        {"127.0.0.1", "-1"},
        {"--count", "many", "127.0.0.1", port},
        {"--count", "-3", "127.0.0.1", port},
        {"--count"},
        {"--rate", "0", "127.0.0.1", port},
        {"--rate", "fast", "127.0.0.1", port},
        {"--rate=", "127.0.0.1", port},
        {"--loud", "127.0.0.1", port},
        {"-x", "127.0.0.1", port},
        {"--count", "3", "127.0.0.1", port, "a text"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::string shown;
        for (const std::string& argument : arguments)
            shown += "'" + argument + "' ";
        Outcome run = RunTrapSend(arguments);
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_NE(run.errors.find("corvane-trap-send: "), std::string::npos) << shown;
    }
    // Checked once for all the cases: a rejected call must not have sent anything first.
    EXPECT_TRUE(fReceiver.Empty());
}

TEST_F(TrapSendTest, HelpExplainsTheUse)
{
    // Help needs neither host nor port, and goes to standard output with status 0, unlike the
    // errors above.
    Outcome run = RunTrapSend({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("Usage: corvane-trap-send"), std::string::npos);
    EXPECT_NE(run.output.find("--rate"), std::string::npos);
    EXPECT_TRUE(fReceiver.Empty());
}
