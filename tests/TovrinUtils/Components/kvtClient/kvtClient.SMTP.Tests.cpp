/*
 * Checks mail sending at three levels: the encoders are tested by decoding their output, whole
 * messages by parsing what BuildMessageFromData produced, and TAsyncSmtpSender by sending to an
 * SMTP server that records its sessions. Synchronous sends throw their errors, while the sending
 * thread reports to the main thread, so those tests must run an event loop to hear of it. Copies
 * for the Sent folder go to an IMAP server shared by the tests, whose folders may already hold
 * mail. A server's certificate is accepted only through the CA file that ConfigFor sets.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP_p.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "support/Mail/MailTestMime.h"
#include "support/Mail/MailTestPeers.h"

#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace kvtClient::Mail::Detail;
using namespace MailTest;

namespace {

// Longest wait, 20 s, for a result that comes through the event loop. When it runs out the loop
// quits, and the test fails on the missing result instead of hanging.
constexpr int kCallbackTimeoutMs = 20000;

// ---- Addresses ----

struct TAddressCase {
    // Used as the test's name, so it must be unique and hold only letters, digits or underscores.
    const char *Name;
    QString Input;
    QString Expected;   // empty: refused
};

// The long parts are built at the exact limits; the table adds one letter for the cases that must
// be refused. They are defined before the table because it copies them while it is initialised.
const QString kLocal64 = QString(64, u'a');
const QString kLabel63 = QString(63, u'b');
// Four labels of 63 and dots make 255; trimmed to exactly 253 and 254.
const QString kDomain253 = QString(63, u'c') + u'.' + QString(63, u'd') + u'.' + QString(63, u'e') + u'.' + QString(61, u'f');

// Each limit comes as a pair, at the limit and one past it. Blanks around an address are trimmed,
// but blanks or line breaks inside it refuse it. An international domain comes back in its ASCII
// form, while letters outside ASCII before the @ are refused.
const TAddressCase kAddressCases[] = {
    {"Simple", "client@example.test", "client@example.test"},
    {"AtextSpecialsAndDots", "o'brien+tag.x@example.test", "o'brien+tag.x@example.test"},
    {"SurroundingBlanksTrimmed", "  client@example.test ", "client@example.test"},
    {"InternationalDomainToAscii", "info@пример.рф", "info@xn--e1afmkfd.xn--p1ai"},
    {"SingleLabelHost", "root@localhost", "root@localhost"},
    {"LocalPartAtLimit", kLocal64 + "@example.test", kLocal64 + "@example.test"},
    {"LocalPartOnePast", kLocal64 + "a@example.test", ""},
    {"LabelAtLimit", "x@" + kLabel63 + ".test", "x@" + kLabel63 + ".test"},
    {"LabelOnePast", "x@" + kLabel63 + "b.test", ""},
    {"DomainAtLimit", "x@" + kDomain253, "x@" + kDomain253},
    {"DomainOnePast", "x@" + kDomain253 + "f", ""},
    {"NoAtSign", "client.example.test", ""},
    {"EmptyLocalPart", "@example.test", ""},
    {"EmptyDomain", "client@", ""},
    {"DoubleDot", "a..b@example.test", ""},
    {"LeadingDot", ".a@example.test", ""},
    {"BlankInside", "a b@example.test", ""},
    {"NonAsciiLocalPart", "иван@example.test", ""},
    {"HyphenAtLabelEdge", "x@-bad.test", ""},
    {"LineFeedInjection", "a@example.test\nRCPT TO:<x@evil.test>", ""},
    {"CarriageReturnInjection", "a@example.test\rBcc: x@evil.test", ""},
};

class AddressValidation : public ::testing::TestWithParam<TAddressCase> {};

TEST_P(AddressValidation, AcceptsOrRefusesWithAReason)
{
    const TAddressCase &c = GetParam();
    QString reason;
    // An empty result means refused, so it is compared with the empty Expected of those cases.
    EXPECT_EQ(NormalizeAddress(c.Input, &reason), c.Expected);
    // A reason must be given for a refusal and must stay empty for an accepted address; either one
    // without the other fails.
    EXPECT_EQ(reason.isEmpty(), !c.Expected.isEmpty()) << qPrintable(reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressValidation, ::testing::ValuesIn(kAddressCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// The table is built from the literal numbers 64, 63 and 253. This ties them to the constants, so
// a changed limit is reported here by name. The longest domain adds up as 63+1+63+1+63+1+61 = 253.
TEST(AddressValidation, LimitsAreTheStandardOnes)
{
    EXPECT_EQ(kMaxLocalPartLength, 64);
    EXPECT_EQ(kMaxLabelLength, 63);
    EXPECT_EQ(kMaxDomainLength, 253);
    EXPECT_EQ(kDomain253.size(), 253);
}

TEST(AddressLists, SplitAtCommasAndSemicolonsOutsideQuotes)
{
    // The comma inside the quoted name does not split it, and the empty entries at ",," and after
    // the last semicolon are dropped, which leaves three mailboxes.
    const QList<TMailbox> list = ParseAddressList(
        QStringLiteral("a@example.test; \"Petrov, Ivan\" <ivan@example.test>,, Мария <maria@example.test>;"),
        QStringLiteral("Кому"));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].Address, QStringLiteral("a@example.test"));
    EXPECT_EQ(list[1].Name, QStringLiteral("Petrov, Ivan"));
    EXPECT_EQ(list[1].Address, QStringLiteral("ivan@example.test"));
    EXPECT_EQ(list[2].Name, QStringLiteral("Мария"));
}

TEST(AddressLists, BadEntryNamesTheFieldAndTheEntry)
{
    try {
        ParseAddressList(QStringLiteral("a@example.test, not-an-address"), QStringLiteral("Копия"));
        FAIL() << "accepted";
    } catch (const EMailMessageError &e) {
        // The message is meant for the user: it repeats the field name the caller passed, the bad
        // entry alone and the reason.
        EXPECT_EQ(e.Message(), QStringLiteral("Неверный адрес в поле «Копия»: \"not-an-address\" (нет знака @)"));
    }
}

// ---- Header encoding ----

struct THeaderCase {
    const char *Name;
    QString Value;
    // True when the value must be written as it is, folded if long; false when it must be turned
    // into encoded words.
    bool StaysAscii;
};

// Being ASCII is not enough to stay plain: text that looks like an encoded word would be decoded
// by the reader, and a tab is a control character, so both are encoded. The long ASCII value has
// 179 characters and must be folded; the repeated emoji make word breaks fall among characters of
// four bytes.
const THeaderCase kHeaderCases[] = {
    {"ShortAscii", "Invoice 42", true},
    {"LongAsciiFoldsAtBlanks", QString("Order ").repeated(30).trimmed(), true},
    {"Cyrillic", "Счёт № 42 на оплату печати визиток и листовок для ООО «Ромашка»", false},
    {"EmojiKeptWhole", QString("Готово \U0001F600").repeated(12), false},
    {"LiteralEncodedWordLookalike", "about =?UTF-8?B?x?= texts", false},
    {"ControlCharacter", QStringLiteral("tab\there"), false},
    {"Empty", "", true},
};

class HeaderEncoding : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(HeaderEncoding, DecodesBackAndKeepsLinesShort)
{
    const THeaderCase &c = GetParam();
    // The last argument is the field name used in error messages and does not go into the header.
    const QByteArray header = EncodeUnstructuredHeader("Subject", c.Value, QStringLiteral("Тема"));
    // The blank line ends the header block, so the single header can be read as a message without
    // a body.
    const TMimeEntity parsed = ParseMime(header + "\r\n\r\n");
    EXPECT_EQ(parsed.Text("subject"), c.Value);
    // Whether any encoded word occurs must agree with StaysAscii.
    EXPECT_EQ(!header.contains("=?UTF-8?B?"), c.StaysAscii);
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([^?]*)\\?="));
    for (const QByteArray &line : header.split('\n')) {
        // Plain and encoded lines have different limits. Trimming takes off the carriage return
        // left by the split and the blank that starts a folded line.
        EXPECT_LE(line.trimmed().size(), c.StaysAscii ? kFoldLineLength : kMaxEncodedLineLength) << line.toStdString();
        for (auto it = word.globalMatch(QString::fromLatin1(line)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            EXPECT_LE(m.capturedLength(), kMaxEncodedWordLength);
            // Each word holds whole characters, so it decodes on its own.
            const QByteArray bytes = QByteArray::fromBase64(m.captured(1).toLatin1());
            // Decoding and encoding again gives the same bytes only if the word ends at a
            // character boundary; half of a two-byte Cyrillic letter would come back as the
            // replacement character.
            EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
            EXPECT_FALSE(QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderEncoding, ::testing::ValuesIn(kHeaderCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(HeaderEncoding, LineBreaksAreRefusedAsInjection)
{
    // A full line break, a lone line feed and a lone carriage return are each refused, since any
    // of them could end the header and start another.
    for (const QString &value : {QStringLiteral("Hi\r\nBcc: x@evil.test"), QStringLiteral("Hi\nX: y"), QStringLiteral("Hi\r")}) {
        try {
            EncodeUnstructuredHeader("Subject", value, QStringLiteral("Тема"));
            // Records the failure without leaving the test, so the remaining values are still
            // tried.
            ADD_FAILURE() << "accepted " << value.toStdString();
        } catch (const EMailMessageError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Перевод строки в поле «Тема» недопустим"));
        }
    }
}

TEST(HeaderEncoding, AsciiLineAtTheHardLimitStaysAndOnePastIsEncoded)
{
    // "Subject: " and 989 letters make the longest line a header may have.
    const QString atLimit(989, u'x');
    // "Subject: " takes 9 characters, so 989 more make 998. The value has no blank to fold at, so
    // it has to stay on one line.
    EXPECT_EQ(EncodeUnstructuredHeader("Subject", atLimit, QStringLiteral("Тема")), "Subject: " + atLimit.toLatin1());
    const QByteArray onePast = EncodeUnstructuredHeader("Subject", atLimit + u'x', QStringLiteral("Тема"));
    EXPECT_TRUE(onePast.startsWith("Subject: =?UTF-8?B?"));
    // With 999 characters the line cannot stay plain, although it is all ASCII; encoded, it still
    // decodes to the same text.
    EXPECT_EQ(ParseMime(onePast + "\r\n\r\n").Text("subject"), atLimit + u'x');
}

TEST(HeaderEncoding, DisplayNamesBecomeAtomsQuotedStringsOrWords)
{
    // Three forms by content: plain words stay bare, a comma or quotes require a quoted string
    // with the inner quotes escaped, and Cyrillic becomes encoded words.
    EXPECT_EQ(EncodeDisplayName(QStringLiteral("Ivan Petrov")), QByteArray("Ivan Petrov"));
    EXPECT_EQ(EncodeDisplayName(QStringLiteral("Petrov, Ivan \"Jr\"")), QByteArray("\"Petrov, Ivan \\\"Jr\\\"\""));
    EXPECT_EQ(DecodeEncodedWords(EncodeDisplayName(QStringLiteral("Иван Петров"))), QStringLiteral("Иван Петров"));
}

// ---- Bodies ----

struct TQuotedPrintableCase {
    const char *Name;
    QString Text;
    // Longest encoded line without its line break, counting the "=" that marks a soft break.
    int LongestLine;
};

// The lengths follow from the encoding: 77 letters are cut into 75 plus "=", which is 76, and a
// rest of two. A blank or tab at a line end becomes three characters, so "next" with its tab
// becomes "next=09", 7 long. "a=b" becomes "a=3Db", 5 long.
const TQuotedPrintableCase kQuotedPrintableCases[] = {
    {"LineAtLimitStaysWhole", QString(76, u'x'), 76},
    {"LineOnePastIsSoftBroken", QString(77, u'x'), 76},
    {"TrailingBlankEncoded", "end \nnext\t", 7},
    {"EqualsSignEncoded", "a=b", 5},
    {"CyrillicInTriplets", QString("Привет, мир! ").repeated(10), 76},
    {"BareLineFeedsBecomeCrLf", "one\ntwo\r\nthree\rfour", 5},
};

class QuotedPrintable : public ::testing::TestWithParam<TQuotedPrintableCase> {};

TEST_P(QuotedPrintable, RoundTripsWithinTheLineLimit)
{
    const TQuotedPrintableCase &c = GetParam();
    const QByteArray encoded = EncodeQuotedPrintable(c.Text);
    int longest = 0;
    // Splitting at line feeds leaves the carriage return at the end of a line; it is not part of
    // the line's length.
    for (const QByteArray &line : encoded.split('\n'))
        longest = std::max(longest, int(line.endsWith('\r') ? line.size() - 1 : line.size()));
    EXPECT_EQ(longest, c.LongestLine) << encoded.toStdString();
    EXPECT_FALSE(encoded.contains("\n\n")) << "bare line feeds";
    QString expected = c.Text;
    // Each kind of line break is expected as CR LF. The pairs are reduced first; otherwise the CR
    // and the LF of one pair would turn into two breaks.
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n').replace(u'\n', QStringLiteral("\r\n"));
    EXPECT_EQ(QString::fromUtf8(DecodeQuotedPrintable(encoded)), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuotedPrintable, ::testing::ValuesIn(kQuotedPrintableCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(Base64Lines, BreakAtTheLineLimit)
{
    // 57 bytes encode to 76 characters, one full line, so 115 bytes give two full lines and a
    // short one.
    const QByteArray lines = EncodeBase64Lines(QByteArray(57 * 2 + 1, 'z'));
    const QList<QByteArray> split = lines.split('\n');
    // Four pieces for three lines: the last one is the empty rest after the final line break.
    ASSERT_EQ(split.size(), 4);
    // The extra 1 is the carriage return that splitting at line feeds leaves behind.
    EXPECT_EQ(split[0].size(), kMaxEncodedLineLength + 1);
    EXPECT_EQ(split[1].size(), kMaxEncodedLineLength + 1);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(lines).replace("\r\n", "")), QByteArray(57 * 2 + 1, 'z'));
}

// ---- Message-ID, date, progress ----

class ClockFixture : public ::testing::Test {
protected:
    // Replaces the process-wide clock and keeps the former one. FClock belongs to the fixture, so
    // TearDown has to put the former clock back before the fixture is destroyed.
    void SetUp() override { FPrevious = Threading::SetDefaultClock(&FClock); }
    void TearDown() override { Threading::SetDefaultClock(FPrevious); }

    // Stands still at 7 March 2025, 09:05:02, the time expected in the Message-ID.
    Threading::ManualClock FClock{0, QDateTime(QDate(2025, 3, 7), QTime(9, 5, 2))};
    Threading::IClock *FPrevious = nullptr;
};

using MessageID = ClockFixture;

TEST_F(MessageID, CarriesTimeGuidAndSenderDomain)
{
    // 09:05:02 on that day is written as 20250307090502, then come a dot, 32 lower-case hex digits
    // and the domain taken from the sender's address.
    static const QRegularExpression form(QStringLiteral("^<20250307090502\\.[0-9a-f]{32}@shop\\.example\\.test>$"));
    EXPECT_TRUE(form.match(TAsyncSmtpSender::MakeMessageID(QStringLiteral("orders@shop.example.test"))).hasMatch());
}

TEST_F(MessageID, SenderWithoutAtSignGivesLocalhost)
{
    // Without a domain to take, the right side becomes "localhost", so the ID keeps its form.
    EXPECT_TRUE(TAsyncSmtpSender::MakeMessageID(QStringLiteral("orders")).endsWith(QStringLiteral("@localhost>")));
}

TEST_F(MessageID, TwoIdsDiffer)
{
    // The clock does not move and the sender is the same, so only the hex part can make the two
    // differ.
    EXPECT_NE(TAsyncSmtpSender::MakeMessageID(QStringLiteral("a@b.test")), TAsyncSmtpSender::MakeMessageID(QStringLiteral("a@b.test")));
}

TEST(MailDate, WritesEnglishNamesAndTheOffset)
{
    // 3 hours east is written +0300. The western case below is minus 16,200 seconds, that is 4
    // hours 30 minutes, written -0430; the day of the month has no leading zero in either.
    const QDateTime time(QDate(2025, 3, 7), QTime(9, 5, 2), Qt::OffsetFromUTC, 3 * 3600);
    EXPECT_EQ(FormatMailDate(time), QByteArray("Fri, 7 Mar 2025 09:05:02 +0300"));
    const QDateTime west(QDate(2025, 12, 1), QTime(23, 0, 0), Qt::OffsetFromUTC, -(4 * 3600 + 30 * 60));
    EXPECT_EQ(FormatMailDate(west), QByteArray("Mon, 1 Dec 2025 23:00:00 -0430"));
}

struct TPercentCase {
    const char *Name;
    qint64 Current;
    qint64 Max;
    int Expected;
};

// 1 of 200 is 0.5 percent and goes to the even 0, while 3 of 200 is 1.5 and goes to the even 2.
// All bytes sent still gives 99, as 100 is reported only when the whole job is done. A size of
// zero or below gives 0, which avoids the division.
const TPercentCase kPercentCases[] = {
    {"NoSizeKnown", 10, 0, 0},
    {"NegativeSize", 10, -1, 0},
    {"HalfRoundsToEvenDown", 1, 200, 0},
    {"HalfRoundsToEvenUp", 3, 200, 2},
    {"Middle", 500, 1000, 50},
    {"JustBelowTheCap", 990, 1000, 99},
    {"AllBytesStayAt99", 1000, 1000, 99},
};

class TransferPercent : public ::testing::TestWithParam<TPercentCase> {};

TEST_P(TransferPercent, RoundsTiesToEvenAndCapsAt99)
{
    const TPercentCase &c = GetParam();
    EXPECT_EQ(TAsyncSmtpSender::TransferPercent(c.Current, c.Max), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferPercent, ::testing::ValuesIn(kPercentCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// ---- Building a message ----

TMailData SampleMail()
{
    // A complete mail with both bodies and four recipients spread over three fields; a test
    // changes only the fields it is about.
    TMailData mail;
    mail.FromAddress = QStringLiteral("orders@shop.example.test");
    mail.FromName = QStringLiteral("Типография «Вельмора»");
    mail.ToList = QStringLiteral("client@example.test; second@example.test");
    mail.CC = QStringLiteral("boss@example.test");
    mail.BCC = QStringLiteral("archive@example.test");
    mail.Subject = QStringLiteral("Счёт № 42");
    mail.HtmlBody = QStringLiteral("<p>Здравствуйте!</p>");
    mail.PlainBody = QStringLiteral("Здравствуйте!");
    return mail;
}

// Searches the entity itself first and then its parts in depth, and returns the first match or
// null. The pointer leads into the tree that was passed in and is valid only as long as that tree.
const TMimeEntity *FindPart(const TMimeEntity &AEntity, const QByteArray &AType)
{
    if (AEntity.ContentType() == AType)
        return &AEntity;
    for (const TMimeEntity &part : AEntity.Parts)
        if (const TMimeEntity *found = FindPart(part, AType))
            return found;
    return nullptr;
}

TEST(BuildMessage, HeadersNameSenderRecipientsAndMailer)
{
    const TMailMessage message = TAsyncSmtpSender::BuildMessageFromData(SampleMail());
    const TMimeEntity parsed = ParseMime(message.Content);
    EXPECT_EQ(parsed.Text("from"), QStringLiteral("Типография «Вельмора» <orders@shop.example.test>"));
    EXPECT_EQ(parsed.Text("to"), QStringLiteral("client@example.test, second@example.test"));
    EXPECT_EQ(parsed.Text("cc"), QStringLiteral("boss@example.test"));
    // The hidden recipient must not be readable in the message; it appears only in the envelope
    // list checked below.
    EXPECT_FALSE(parsed.Has("bcc"));
    EXPECT_EQ(parsed.Text("subject"), QStringLiteral("Счёт № 42"));
    EXPECT_EQ(parsed.Raw("x-mailer"), QByteArray("Velmora 2.0"));
    EXPECT_EQ(parsed.Raw("mime-version"), QByteArray("1.0"));
    // The ID returned to the caller must be the one in the header, or the caller could not find
    // the mail by it.
    EXPECT_EQ(parsed.Raw("message-id"), message.MessageID.toLatin1());
    EXPECT_TRUE(parsed.Has("date"));
    EXPECT_EQ(message.EnvelopeFrom, QStringLiteral("orders@shop.example.test"));
    // The envelope takes To, then Cc, then Bcc, as bare addresses without names.
    EXPECT_EQ(message.Recipients, QStringList({"client@example.test", "second@example.test", "boss@example.test",
                                               "archive@example.test"}));
    // A Message-ID has no blank to fold at; every other header line keeps to the folding length.
    for (const QByteArray &line : HeaderLines(message.Content)) {
        if (!line.startsWith("Message-ID:")) {
            EXPECT_LE(line.size(), 1 + kFoldLineLength) << line.toStdString();
        }
    }
}

struct TBodyCase {
    const char *Name;
    QString Html;
    QString Plain;
    // Content type of the whole message, which shows whether it was built as one part or as
    // alternatives.
    QByteArray TopType;
    // What the text/plain part must hold, compared after trimming.
    QString ExpectedPlain;
};

// The fallback text is used only when there is HTML and no plain text. With both bodies empty the
// message is a single empty text part and gets no fallback.
const TBodyCase kBodyCases[] = {
    {"HtmlOnlyGetsTheFallbackText", "<b>Заказ готов</b>", "", "multipart/alternative", kHtmlOnlyFallbackText},
    {"BothBodiesGiveBothParts", "<b>Заказ готов</b>", "Заказ готов", "multipart/alternative", "Заказ готов"},
    {"PlainOnlyIsOnePart", "", "Заказ готов", "text/plain", "Заказ готов"},
    {"BothEmptyGetNoFallback", "", "", "text/plain", ""},
};

class BuildMessageBodies : public ::testing::TestWithParam<TBodyCase> {};

TEST_P(BuildMessageBodies, CarryThePlainPartAsGiven)
{
    const TBodyCase &c = GetParam();
    TMailData mail = SampleMail();
    mail.HtmlBody = c.Html;
    mail.PlainBody = c.Plain;
    const TMimeEntity parsed = ParseMime(TAsyncSmtpSender::BuildMessageFromData(mail).Content);
    EXPECT_EQ(parsed.ContentType(), c.TopType);
    const TMimeEntity *plain = FindPart(parsed, "text/plain");
    // Each case must have a plain part, even the one given only HTML.
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Parameter("content-type", "charset"), QByteArray("utf-8"));
    EXPECT_EQ(QString::fromUtf8(plain->Body).trimmed(), c.ExpectedPlain);
    const TMimeEntity *html = FindPart(parsed, "text/html");
    // The HTML part must be there exactly when the mail had HTML.
    EXPECT_EQ(html != nullptr, !c.Html.isEmpty());
    if (html) {
        EXPECT_EQ(html->Raw("content-transfer-encoding"), QByteArray("quoted-printable"));
        // Compared without trimming, so the encoding may not add even a line break to the HTML.
        EXPECT_EQ(QString::fromUtf8(html->Body), c.Html);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildMessageBodies, ::testing::ValuesIn(kBodyCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(BuildMessage, AttachmentsTravelWholeWithTheirNames)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("Счёт 42.pdf"));
    const QString txt = dir.filePath(QStringLiteral("note \"v2\".txt"));
    QByteArray binary;
    // A thousand bytes run through all 256 values more than three times, among them zero, CR and
    // LF, so any treatment as text would damage the content.
    for (int i = 0; i < 1000; ++i)
        binary += char(i % 256);
    QFile f1(pdf), f2(txt);
    ASSERT_TRUE(f1.open(QIODevice::WriteOnly) && f1.write(binary) == binary.size());
    ASSERT_TRUE(f2.open(QIODevice::WriteOnly) && f2.write("plain note") == 10);
    // Closing writes out what is still buffered; the builder opens the files by name and must find
    // them complete.
    f1.close();
    f2.close();
    TMailData mail = SampleMail();
    mail.Attachments = {pdf, txt};
    const TMimeEntity parsed = ParseMime(TAsyncSmtpSender::BuildMessageFromData(mail).Content);
    EXPECT_EQ(parsed.ContentType(), QByteArray("multipart/mixed"));
    // The body comes first, as one nested part, and the attachments follow in the order of the
    // list.
    ASSERT_EQ(parsed.Parts.size(), 3);
    EXPECT_EQ(parsed.Parts[0].ContentType(), QByteArray("multipart/alternative"));
    EXPECT_EQ(parsed.Parts[1].ContentType(), QByteArray("application/pdf"));
    EXPECT_EQ(parsed.Parts[1].Body, binary);
    // A name outside ASCII is carried in filename* with the charset in front and the bytes
    // percent-encoded, so the prefix is cut off before decoding.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(
                  parsed.Parts[1].Parameter("content-disposition", "filename*").mid(QByteArray("UTF-8''").size()))),
              QStringLiteral("Счёт 42.pdf"));
    // The same name is given a second time in Content-Type, there as encoded words.
    EXPECT_EQ(DecodeEncodedWords(parsed.Parts[1].Parameter("content-type", "name")), QStringLiteral("Счёт 42.pdf"));
    // An ASCII name uses the ordinary filename parameter, and its inner quotes must survive the
    // quoting.
    EXPECT_EQ(parsed.Parts[2].Parameter("content-disposition", "filename"), QByteArray("note \"v2\".txt"));
    EXPECT_EQ(parsed.Parts[2].Body, QByteArray("plain note"));
}

TEST(BuildMessage, MissingAttachmentsFailWithTheirNames)
{
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("present.txt"));
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TMailData mail = SampleMail();
    // The existing file stands between the two missing ones, so the message must list all that are
    // missing, not stop at the first, and must leave out the one that is there.
    mail.Attachments = {dir.filePath(QStringLiteral("a.pdf")), present, dir.filePath(QStringLiteral("b.pdf"))};
    try {
        TAsyncSmtpSender::BuildMessageFromData(mail);
        FAIL() << "built without the attachments";
    } catch (const EMailMessageError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Не найдены файлы вложений: %1, %2").arg(mail.Attachments[0], mail.Attachments[2]));
    }
}

struct TRefusedMailCase {
    const char *Name;
    // Puts one defect into an otherwise valid mail, so the error can come only from that.
    std::function<void(TMailData &)> Spoil;
    QString Message;
};

// Line breaks are refused in each of these fields, even at the very end of the sender's address,
// where trimming would hide them. In the last case the lists hold only blanks and a separator,
// which counts as no recipient.
const TRefusedMailCase kRefusedMailCases[] = {
    {"LineBreakInSubject", [](TMailData &m) { m.Subject = "Hi\r\nBcc: x@evil.test"; }, "Перевод строки в поле «Тема» недопустим"},
    {"LineBreakInSenderName", [](TMailData &m) { m.FromName = "Shop\nBcc: x@evil.test"; }, "Перевод строки в поле «Имя отправителя» недопустим"},
    {"LineBreakInSenderAddress", [](TMailData &m) { m.FromAddress = "a@b.test\r\n"; }, "Перевод строки в поле «Адрес отправителя» недопустим"},
    {"LineBreakInRecipients", [](TMailData &m) { m.ToList = "a@b.test\r\nRCPT TO:<x@evil.test>"; }, "Перевод строки в поле «Кому» недопустим"},
    {"SenderWithoutAtSign", [](TMailData &m) { m.FromAddress = "orders"; }, "Неверный адрес отправителя: \"orders\" (нет знака @)"},
    {"NoRecipientAtAll", [](TMailData &m) { m.ToList = m.CC = m.BCC = " ; "; }, "Не указан ни один получатель"},
};

class BuildMessageRefusals : public ::testing::TestWithParam<TRefusedMailCase> {};

TEST_P(BuildMessageRefusals, NameTheDefect)
{
    TMailData mail = SampleMail();
    GetParam().Spoil(mail);
    try {
        TAsyncSmtpSender::BuildMessageFromData(mail);
        FAIL() << "built";
    } catch (const EMailMessageError &e) {
        // The whole text is compared, because it has to name the field that the user must correct.
        EXPECT_EQ(e.Message(), GetParam().Message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildMessageRefusals, ::testing::ValuesIn(kRefusedMailCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(MailDataFromItem, JoinsAddressListsWithoutStraySeparators)
{
    TMailQueueItem item;
    item.FromAddr = QStringLiteral("orders@shop.example.test");
    item.ToAddrs = {QStringLiteral("a@example.test"), QStringLiteral("b@example.test")};
    item.CcAddrs = {QStringLiteral("c@example.test")};
    item.Subject = QStringLiteral("s");
    item.Attachments = {QStringLiteral("/tmp/x.pdf")};
    const TMailData mail = TAsyncSmtpSender::MailDataFromItem(item);
    // The separator goes only between addresses, so an empty list gives an empty string and not a
    // stray comma.
    EXPECT_EQ(mail.ToList, QStringLiteral("a@example.test, b@example.test"));
    EXPECT_EQ(mail.CC, QStringLiteral("c@example.test"));
    EXPECT_TRUE(mail.BCC.isEmpty());
    EXPECT_EQ(mail.Attachments, item.Attachments);
    EXPECT_EQ(item.ToAddrsAsStr(), mail.ToList);
}

// ---- Against the recording SMTP server ----

const QString kSmtpUser = QStringLiteral("shop");
// Distinctive enough to be searched for in the progress texts, where it must not appear.
const QString kSmtpPassword = QStringLiteral("smtp-secret-7");

// Settings for one recording server on the loopback address. An empty user also clears the
// password, which is how a test asks for a send without a login.
TSmtpConfig ConfigFor(const TSmtpPeer &APeer, bool AUseSSL, bool AUseTLS, const QString &AUser = kSmtpUser)
{
    TSmtpConfig config;
    config.Host = QStringLiteral("127.0.0.1");
    config.Port = APeer.Port();
    config.Username = AUser;
    config.Password = AUser.isEmpty() ? QString() : kSmtpPassword;
    config.UseSSL = AUseSSL;
    config.UseTLS = AUseTLS;
    // Lets the client accept the test server's certificate; tests that need a refusal clear it.
    config.CAFile = Certificates().CAFile;
    return config;
}

TMailQueueItem SampleItem(const QString &ASubject)
{
    // One visible and one hidden recipient and no HTML, so the message built from it is a single
    // text part.
    TMailQueueItem item;
    item.FromAddr = QStringLiteral("orders@shop.example.test");
    item.FromName = QStringLiteral("Вельмора");
    item.ToAddrs = {QStringLiteral("client@example.test")};
    item.BccAddrs = {QStringLiteral("archive@example.test")};
    item.Subject = ASubject;
    item.PlainBody = QStringLiteral("Ваш заказ готов.");
    return item;
}

TEST(SmtpSend, StartTlsWithLoginDeliversTheBuiltMessage)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    // SendSync throws when the mail itself fails. What it returns is the error of the copy to the
    // Sent folder, empty here because none was asked for.
    EXPECT_TRUE(TAsyncSmtpSender::SendSync(ConfigFor(peer, false, true), TImapConfig(), false, SampleItem("Заказ 1")).isEmpty());
    ASSERT_TRUE(peer.WaitForMessages(1)) << qPrintable(peer.Output());
    const TReceivedMail mail = peer.Messages().value(0);
    EXPECT_TRUE(mail.Tls);
    EXPECT_EQ(mail.AuthUser, kSmtpUser);
    // The order matters: the login comes after STARTTLS, so the password travels only over the
    // encrypted connection.
    EXPECT_EQ(mail.Verbs.mid(0, 2), QStringList({"STARTTLS", "AUTH"}));
    EXPECT_EQ(mail.MailFrom, QStringLiteral("orders@shop.example.test"));
    EXPECT_EQ(mail.Recipients, QStringList({"client@example.test", "archive@example.test"}));
    const TMimeEntity parsed = ParseMime(mail.Data);
    EXPECT_EQ(parsed.Text("subject"), QStringLiteral("Заказ 1"));
    EXPECT_EQ(parsed.Raw("x-mailer"), QByteArray("Velmora 2.0"));
    EXPECT_FALSE(parsed.Has("bcc"));
    // The text arrives with a line break at its end that the item's body did not have.
    EXPECT_EQ(QString::fromUtf8(parsed.Body), QStringLiteral("Ваш заказ готов.\r\n"));
}

TEST(SmtpSend, ImplicitTlsWinsWhenBothAreSet)
{
    TSmtpPeer peer({TSmtpMode::Implicit, kSmtpUser, kSmtpPassword, {}});
    // With both flags set the connection is encrypted from the first byte, and STARTTLS is not
    // tried.
    TAsyncSmtpSender::SendSync(ConfigFor(peer, true, true), TImapConfig(), false, SampleItem("implicit"));
    ASSERT_TRUE(peer.WaitForMessages(1)) << qPrintable(peer.Output());
    const TReceivedMail mail = peer.Messages().value(0);
    EXPECT_TRUE(mail.Tls);
    EXPECT_FALSE(mail.Verbs.contains(QStringLiteral("STARTTLS")));
}

TEST(SmtpSend, EmptyUserSendsWithoutAuthentication)
{
    TSmtpPeer peer({TSmtpMode::Plain, QString(), QString(), {}});
    TAsyncSmtpSender::SendSync(ConfigFor(peer, false, false, QString()), TImapConfig(), false, SampleItem("anonymous"));
    ASSERT_TRUE(peer.WaitForMessages(1)) << qPrintable(peer.Output());
    const TReceivedMail mail = peer.Messages().value(0);
    EXPECT_FALSE(mail.Tls);
    // Without a user the client must not even try to log in; this server was given no account.
    EXPECT_FALSE(mail.Verbs.contains(QStringLiteral("AUTH")));
    EXPECT_TRUE(mail.AuthUser.isEmpty());
}

TEST(SmtpSend, StartTlsNotOfferedFailsBeforeAnyMail)
{
    TSmtpPeer peer({TSmtpMode::Plain, QString(), QString(), {}});
    try {
        // The client must give up here and not go on in plain text, which the settings did not ask
        // for.
        TAsyncSmtpSender::SendSync(ConfigFor(peer, false, true), TImapConfig(), false, SampleItem("never"));
        FAIL() << "sent without TLS";
    } catch (const EMailConnectionError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The server does not offer STARTTLS"))) << qPrintable(e.Message());
    }
    ASSERT_TRUE(peer.WaitForSessions(1)) << qPrintable(peer.Output());
    // The session shows that the client did connect but ended before the MAIL command, so neither
    // sender nor recipients were given away.
    EXPECT_FALSE(peer.Sessions().value(0).Verbs.contains(QStringLiteral("MAIL")));
    EXPECT_TRUE(peer.Messages().isEmpty());
}

TEST(SmtpSend, UntrustedCertificateFails)
{
    TSmtpPeer peer({TSmtpMode::Implicit, kSmtpUser, kSmtpPassword, {}});
    TSmtpConfig config = ConfigFor(peer, true, false);
    // Nothing vouches for the test server's certificate now, and the send must fail instead of
    // going on unchecked.
    config.CAFile.clear();
    EXPECT_THROW(TAsyncSmtpSender::SendSync(config, TImapConfig(), false, SampleItem("untrusted")), EMailConnectionError);
    EXPECT_TRUE(peer.Messages().isEmpty());
}

// What stopped a connection, as a test of it reports it and the sender's error carries it.
TEST(SmtpSend, AFailedConnectionSaysWhatStoppedIt)
{
    TSmtpPeer plain({TSmtpMode::Plain, QString(), QString(), {}});
    TSmtpPeer implicit({TSmtpMode::Implicit, kSmtpUser, kSmtpPassword, {}});
    TSmtpPeer startTls({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    TSilentListener silent;
    TSmtpConfig closed = ConfigFor(plain, true, false);
    // A port with no listener, so the connection is refused at once.
    closed.Port = FreeLoopbackPort();
    TSmtpConfig stalled = ConfigFor(plain, true, false);
    stalled.Port = silent.Port();
    // One second is enough here, as this server never answers; both waits are shortened to keep
    // the test quick.
    stalled.ConnectTimeout = 1000;
    stalled.ReadTimeout = 1000;
    TSmtpConfig untrusted = ConfigFor(implicit, true, false);
    untrusted.CAFile.clear();
    TSmtpConfig denied = ConfigFor(startTls, false, true);
    denied.Password = QStringLiteral("not-the-password-99");
    // Each row has its own settings and the reason expected for them. The first two differ in how
    // the server is missing, yet both count as unreachable.
    const struct {
        const char *Case;
        TSmtpConfig Config;
        TMailFailure Failure;
    } cases[] = {
        {"nothing listens", closed, TMailFailure::Unreachable},
        {"nothing answers", stalled, TMailFailure::Unreachable},
        {"TLS to a plain server", ConfigFor(plain, true, false), TMailFailure::Tls},
        {"no STARTTLS offered", ConfigFor(plain, false, true), TMailFailure::Tls},
        {"an untrusted certificate", untrusted, TMailFailure::Certificate},
        {"a wrong password", denied, TMailFailure::Authentication},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.Case);
        // The same settings are tried in two ways: the connection test reports in its result, the
        // send throws, and both must name the same reason.
        const TMailTestResult result = TAsyncSmtpSender::TestConnection(test.Config);
        EXPECT_FALSE(result.Success);
        EXPECT_EQ(result.Failure, test.Failure) << qPrintable(result.ErrorMsg);
        try {
            TAsyncSmtpSender::SendSync(test.Config, TImapConfig(), false, SampleItem("never"));
            ADD_FAILURE() << "sent";
        } catch (const EMailError &e) {
            EXPECT_EQ(e.Failure(), test.Failure) << qPrintable(e.Message());
        }
    }
    // The counter-check: the server that refused the wrong password accepts the right one, so the
    // failures above came from the settings.
    const TMailTestResult fine = TAsyncSmtpSender::TestConnection(ConfigFor(startTls, false, true));
    EXPECT_TRUE(fine.Success) << qPrintable(fine.ErrorMsg);
    EXPECT_EQ(fine.Failure, TMailFailure::None);
}

TEST(SmtpSend, RefusedRecipientIsAServerError)
{
    // The last item lists the recipients this server refuses.
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {QStringLiteral("client@example.test")}});
    try {
        TAsyncSmtpSender::SendSync(ConfigFor(peer, false, true), TImapConfig(), false, SampleItem("refused"));
        FAIL() << "sent";
    } catch (const EMailServerError &e) {
        // The server's own reply, code and text, must reach the user, as it tells why the address
        // was refused.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("550 5.1.1 Mailbox unavailable"))) << qPrintable(e.Message());
    }
    // One refused recipient stops the whole mail: the hidden recipient was not on the refused list
    // and still gets nothing.
    EXPECT_TRUE(peer.Messages().isEmpty());
}

TEST(SmtpSend, WrongPasswordIsAnAuthenticationErrorWithoutThePassword)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    TSmtpConfig config = ConfigFor(peer, false, true);
    config.Password = QStringLiteral("not-the-password-99");
    try {
        TAsyncSmtpSender::SendSync(config, TImapConfig(), false, SampleItem("denied"));
        FAIL() << "sent";
    } catch (const EMailAuthenticationError &e) {
        EXPECT_FALSE(e.Message().contains(config.Password));
        // A login sends the password in Base64, so an error quoting the exchange could reveal it
        // in that form as well.
        EXPECT_FALSE(e.Message().contains(QString::fromLatin1(config.Password.toUtf8().toBase64())));
    }
}

TEST(SmtpSend, StalledServerTimesOut)
{
    TSilentListener stalled;
    TSmtpConfig config;
    config.Host = QStringLiteral("127.0.0.1");
    config.Port = stalled.Port();
    // Shortens the wait for a greeting that never comes to one second.
    config.ReadTimeout = 1000;
    EXPECT_THROW(TAsyncSmtpSender::SendSync(config, TImapConfig(), false, SampleItem("stalled")), EMailConnectionError);
}

TEST(SmtpSend, MissingAttachmentSendsNothing)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    TMailQueueItem item = SampleItem("attachment lost");
    item.Attachments = {QStringLiteral("/nonexistent/invoice.pdf")};
    EXPECT_THROW(TAsyncSmtpSender::SendSync(ConfigFor(peer, false, true), TImapConfig(), false, item), EMailMessageError);
    // Not even a connection was opened: the message is built first, so a missing file is found
    // before the server is involved.
    EXPECT_TRUE(peer.Sessions().isEmpty());
}

TEST(SmtpSend, CopyInTheSentFolderIsTheSentBytesMarkedSeen)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    // The argument true asks for the copy; the IMAP settings alone do not cause one.
    EXPECT_TRUE(TAsyncSmtpSender::SendSync(ConfigFor(peer, false, true), DovecotImapConfig(kUserPlain, "Sent"), true,
                                           SampleItem("с копией"))
                    .isEmpty());
    ASSERT_TRUE(peer.WaitForMessages(1)) << qPrintable(peer.Output());
    const QByteArray sent = peer.Messages().value(0).Data;
    bool found = false;
    // The folder may hold mail from other tests, so the copy is found by its bytes. Equal bytes
    // also prove that the message was not built a second time, which would have given it another
    // Message-ID.
    for (const TStoredMail &stored : TDovecotPeer::Shared().Folder(kUserPlain, "Sent"))
        if (stored.Content == sent) {
            found = true;
            EXPECT_TRUE(stored.Seen);
        }
    EXPECT_TRUE(found);
}

TEST(SmtpSend, FailedCopyIsReturnedAndTheMailGoesOutOnce)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    // The folder does not exist, so the copy fails after the mail has gone out. The failure is
    // returned as class name and message; an exception would make the caller think the mail was
    // not sent.
    const QString copyError = TAsyncSmtpSender::SendSync(ConfigFor(peer, false, true),
                                                         DovecotImapConfig(kUserInboxOnly, "Nonexistent"), true, SampleItem("copy fails"));
    EXPECT_TRUE(copyError.startsWith(QStringLiteral("EMailServerError: "))) << qPrintable(copyError);
    EXPECT_TRUE(copyError.contains(QStringLiteral("TRYCREATE"))) << qPrintable(copyError);
    ASSERT_TRUE(peer.WaitForMessages(1));
    // A failed copy must not lead to sending the mail again.
    EXPECT_EQ(peer.Messages().size(), 1);
}

TEST(SmtpSend, CopyIsNotMadeWhenNotAsked)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    // Other tests put mail into this folder too, so only the difference counts.
    const int before = int(TDovecotPeer::Shared().Folder(kUserPlain, "Sent").size());
    // The IMAP settings are complete and usable, so only the false flag keeps the copy from being
    // made.
    TAsyncSmtpSender::SendSync(ConfigFor(peer, false, true), DovecotImapConfig(kUserPlain, "Sent"), false, SampleItem("no copy"));
    EXPECT_EQ(TDovecotPeer::Shared().Folder(kUserPlain, "Sent").size(), before);
}

TEST(SmtpTestConnection, LogsInAndReportsTheGreeting)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    const TMailTestResult result = TAsyncSmtpSender::TestConnection(ConfigFor(peer, false, true));
    EXPECT_TRUE(result.Success) << qPrintable(result.ErrorMsg);
    EXPECT_TRUE(result.ServerGreeting.contains(QStringLiteral("Velmora test SMTP"))) << qPrintable(result.ServerGreeting);
    ASSERT_TRUE(peer.WaitForSessions(1));
    // The session must show a login but no MAIL command: the test goes as far as a real send
    // would, without sending anything.
    const TSmtpSession session = peer.Sessions().value(0);
    EXPECT_EQ(session.AuthUser, kSmtpUser);
    EXPECT_FALSE(session.Verbs.contains(QStringLiteral("MAIL")));
}

TEST(SmtpTestConnection, WrongPasswordGivesTheClassNameForm)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    TSmtpConfig config = ConfigFor(peer, false, true);
    config.Password = QStringLiteral("not-the-password-99");
    const TMailTestResult result = TAsyncSmtpSender::TestConnection(config);
    EXPECT_FALSE(result.Success);
    // TestConnection does not throw; it puts the class name in front of the message, so the kind
    // of error is still readable.
    EXPECT_TRUE(result.ErrorMsg.startsWith(QStringLiteral("EMailAuthenticationError: "))) << qPrintable(result.ErrorMsg);
    EXPECT_FALSE(result.ErrorMsg.contains(config.Password));
}

TEST(SmtpTestConnection, AsyncResultArrivesOnTheMainThread)
{
    TSmtpPeer peer({TSmtpMode::Implicit, kSmtpUser, kSmtpPassword, {}});
    QEventLoop loop;
    QTimer::singleShot(kCallbackTimeoutMs, &loop, &QEventLoop::quit);
    // Remains empty when no result came, which tells a time-out from a test that reported failure.
    std::optional<TMailTestResult> received;
    bool onMainThread = false;
    TAsyncSmtpSender::TestConnectionAsync(ConfigFor(peer, true, false), [&](const TMailTestResult &AResult) {
        received = AResult;
        onMainThread = Threading::IsMainThread();
        loop.quit();
    });
    // The result is delivered through this loop, and the callback ends it; without running the
    // loop the main thread would never get the callback.
    loop.exec();
    ASSERT_TRUE(received.has_value()) << "no result within the time-out";
    EXPECT_TRUE(received->Success) << qPrintable(received->ErrorMsg);
    EXPECT_TRUE(onMainThread);
}

// ---- The sending thread ----

struct TProgressStep {
    int Percent;
    QString Text;
};

// What one send on the thread reported, gathered on the main thread while the loop runs.
struct TAsyncOutcome {
    QList<TProgressStep> Steps;
    // Unset means that no completion arrived within the time-out, which is different from false.
    std::optional<bool> Success;
    QString Error;
};

// Starts a send on its own thread and runs an event loop until the completion arrives or the time
// runs out, then returns what was reported. A failed send is found in the outcome and is not
// thrown.
TAsyncOutcome SendAsync(const TSmtpConfig &AConfig, const TImapConfig &AImap, const TMailData &AMail)
{
    TAsyncOutcome outcome;
    QEventLoop loop;
    QTimer::singleShot(kCallbackTimeoutMs, &loop, &QEventLoop::quit);
    auto sender = std::make_unique<TAsyncSmtpSender>(AConfig, AImap, AMail);
    sender->SetOnProgress([&](TAsyncSmtpSender *, int APercent, const QString &AText) {
        // Checked for each step, since progress is usually shown directly in a window.
        EXPECT_TRUE(Threading::IsMainThread());
        outcome.Steps.append({APercent, AText});
    });
    sender->SetOnComplete([&](TAsyncSmtpSender *, bool ASuccess, const QString &AError) {
        outcome.Success = ASuccess;
        outcome.Error = AError;
        loop.quit();
    });
    // Start takes over the sender, so the events have to be set before this line; afterwards the
    // test has no pointer to it.
    TAsyncSmtpSender::Start(std::move(sender));
    loop.exec();
    return outcome;
}

// Leaves out the steps that count bytes, because their number depends on how the transfer was cut
// up; the remaining texts form a fixed sequence.
QStringList Texts(const QList<TProgressStep> &ASteps)
{
    QStringList texts;
    for (const TProgressStep &step : ASteps)
        if (!step.Text.startsWith(QStringLiteral("Отправлено ")))
            texts.append(step.Text);
    return texts;
}

TEST(AsyncSmtpSender, ReportsEveryStepInOrderAndCompletes)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    TMailData mail = SampleMail();
    // 20,000 letters of two bytes each make a transfer large enough to report its bytes at least
    // once.
    mail.PlainBody = QString(20000, u'я');
    const TAsyncOutcome outcome = SendAsync(ConfigFor(peer, false, true), DovecotImapConfig(kUserPlain, "Sent"), mail);
    ASSERT_TRUE(outcome.Success.has_value()) << "no completion within the time-out";
    EXPECT_TRUE(*outcome.Success) << qPrintable(outcome.Error);
    EXPECT_TRUE(outcome.Error.isEmpty());
    // Joined into one line so that a mismatch prints readably. The order shows that the message is
    // built before connecting and that the copy is saved only after the SMTP connection is closed.
    EXPECT_EQ(Texts(outcome.Steps).join(u'|').toStdString(),
              QStringList({"Формирование сообщения...", "Подключение к SMTP-серверу...", "Поиск сервера...",
                           "Подключение к серверу...", "Соединение установлено", "Аутентификация...",
                           "Отправка сообщения...", "Начинаем отправку...", "Передача завершена", "Отключение...",
                           "Отключено", "Сохранение копии в \"Отправленные\"...", "Готово"})
                  .join(u'|')
                  .toStdString());
    int transfers = 0;
    for (const TProgressStep &step : outcome.Steps)
        if (step.Text.startsWith(QStringLiteral("Отправлено "))) {
            ++transfers;
            // The transfer alone may not show 100; that value is left for the last step, after the
            // copy is saved.
            EXPECT_LE(step.Percent, 99);
            EXPECT_TRUE(step.Text.endsWith(QStringLiteral(" байт")));
        }
    EXPECT_GE(transfers, 1);
    EXPECT_EQ(outcome.Steps.last().Percent, 100);
    // The steps pass through the login, so each text is searched for the password.
    for (const TProgressStep &step : outcome.Steps)
        EXPECT_FALSE(step.Text.contains(kSmtpPassword));
    ASSERT_TRUE(peer.WaitForMessages(1));
}

// With the sending thread a refused recipient is no exception for the caller: the completion comes
// with false and the server's code, and the final step is never reported.
TEST(AsyncSmtpSender, FailureArrivesAsCompletionWithTheMessage)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {QStringLiteral("client@example.test")}});
    const TAsyncOutcome outcome = SendAsync(ConfigFor(peer, false, true), TImapConfig(), SampleMail());
    ASSERT_TRUE(outcome.Success.has_value()) << "no completion within the time-out";
    EXPECT_FALSE(*outcome.Success);
    EXPECT_TRUE(outcome.Error.contains(QStringLiteral("550"))) << qPrintable(outcome.Error);
    EXPECT_FALSE(Texts(outcome.Steps).contains(QStringLiteral("Готово")));
}

TEST(AsyncSmtpSender, FailedCopyStillCompletesAsSent)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    const TAsyncOutcome outcome = SendAsync(ConfigFor(peer, false, true), DovecotImapConfig(kUserInboxOnly, "Nonexistent"), SampleMail());
    ASSERT_TRUE(outcome.Success.has_value()) << "no completion within the time-out";
    // The mail has gone out, so the result is success even though the copy could not be saved.
    EXPECT_TRUE(*outcome.Success) << qPrintable(outcome.Error);
    ASSERT_TRUE(peer.WaitForMessages(1));
}

TEST(AsyncSmtpSender, EventsOfADestroyedOwnerAreDropped)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kSmtpUser, kSmtpPassword, {}});
    bool ownerEventRan = false;
    QEventLoop loop;
    QTimer::singleShot(kCallbackTimeoutMs, &loop, &QEventLoop::quit);
    // The sender frees its events when its thread ends; that ends the wait.
    std::shared_ptr<void> senderGone(nullptr, [&loop](void *) { Threading::ForceQueue(&loop, [&loop] { loop.quit(); }); });
    {
        auto owner = std::make_unique<QObject>();
        auto sender = std::make_unique<TAsyncSmtpSender>(ConfigFor(peer, false, true), TImapConfig(), SampleMail());
        sender->SetOwner(owner.get());
        // Both events set the same flag, so a single progress step reaching the dead owner would
        // be noticed.
        sender->SetOnProgress([&ownerEventRan](TAsyncSmtpSender *, int, const QString &) { ownerEventRan = true; });
        // The completion event holds a copy of senderGone, so the quit function runs when the
        // sender lets go of its events.
        sender->SetOnComplete([&ownerEventRan, senderGone](TAsyncSmtpSender *, bool, const QString &) { ownerEventRan = true; });
        // Drops the test's own copy; while it existed, the sender's copy would not be the last and
        // the loop would end only by the time-out.
        senderGone.reset();
        // The owner is destroyed before the start, so the events have no owner from the first step
        // on.
        owner.reset();
        TAsyncSmtpSender::Start(std::move(sender));
    }
    // Ends by the quit that senderGone puts into the main queue; it is queued because the release
    // may happen on the sending thread.
    loop.exec();
    EXPECT_FALSE(ownerEventRan);
    // The send itself went on; only the events were dropped.
    EXPECT_TRUE(peer.WaitForMessages(1)) << qPrintable(peer.Output());
}

} // namespace
