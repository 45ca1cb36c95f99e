/*
 * Checks how text is cut to a pixel width, first with chosen cases and then at every width from
 * zero to just past the full text. Both tests measure with the application font inside
 * RunOnDisplay, and widths come from measured text, so no case depends on a particular font's
 * pixel sizes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include <DisplayThread.h>
#include <ShortenText.h>

using BPrivate::ShortenText;

namespace {

struct Case
{
    const char* name;
    QString text;
    // The width is that of this text plus the extra pixels.
    QString widthOf;
    int extra;
    QString expected;
};

TEST(ShortenTextTest, Cases)
{
    const Case cases[] = {
        {"fits exactly", "Destination", "Destination", 0, "Destination"},
        {"fits with room", "Inbound", "Inbound", 10, "Inbound"},
        {"address cut after a period", "192.168.100.200", "192.168...", 0, "192.168..."},
        {"spaces at the cut dropped", "ab   cd", "ab ...", 0, "ab..."},
        {"port label cut", "443 (https)", "443 (h...", 0, "443 (h..."},
        {"only the periods fit", "Port", "...", 0, "..."},
        {"not even the periods", "Port", "..", 0, ".."},
        {"nothing fits", "Port", "", 0, ""},
        {"empty text", "", "", 0, ""},
    };
    // Filled by the display callback and compared after RunOnDisplay, which therefore has to
    // return only once the callback has run.
    QString results[std::size(cases)];
    BPrivate::RunOnDisplay([&] {
        QFontMetrics metrics(QApplication::font());
        for (size_t i = 0; i < std::size(cases); i++) {
            int width = metrics.horizontalAdvance(cases[i].widthOf) + cases[i].extra;
            results[i] = ShortenText(cases[i].text, metrics, width);
        }
    });
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(results[i].toStdString(), cases[i].expected.toStdString()) << cases[i].name;
}

// At every width the result fits, keeps a prefix whole and keeps as much of it as fits.
TEST(ShortenTextTest, KeepsTheLongestPrefixThatFits)
{
    const QString texts[] = {"2001:db8:85a3::8a2e:370:7334", "Source  Port", "11/12 14:30:59",
                             "Grüße aus Köln"};
    BPrivate::RunOnDisplay([&] {
        QFontMetrics metrics(QApplication::font());
        for (const QString& text : texts) {
            // Two pixels past the full width also cover the exact fit and a little room to spare.
            for (int width = 0; width <= metrics.horizontalAdvance(text) + 2; width++) {
                QString shown = ShortenText(text, metrics, width);
                SCOPED_TRACE(text.toStdString() + " at " + std::to_string(width));
                EXPECT_LE(metrics.horizontalAdvance(shown), width);
                if (shown == text)
                    continue;
                // A result that is neither the whole text nor ends in three periods is accepted
                // only where three periods are too wide.
                if (!shown.endsWith("...")) {
                    EXPECT_GT(metrics.horizontalAdvance("..."), width);
                    continue;
                }
                QString kept = shown.chopped(3);
                // A failure here leaves the callback, so the remaining widths and texts are not
                // tried.
                ASSERT_TRUE(text.startsWith(kept));
                EXPECT_FALSE(kept.endsWith(' '));
                qsizetype next = kept.size();
                // Spaces at the cut are dropped, so the next longer candidate has to reach past
                // them. For "Source  Port" cut to "Source...", `next` goes from 6 to 8 and "Source
                // P..." must be too wide.
                while (next < text.size() && text.at(next) == ' ')
                    next++;
                if (next < text.size()) {
                    EXPECT_GT(metrics.horizontalAdvance(text.left(next + 1) + "..."), width);
                }
            }
        }
    });
}

} // namespace
