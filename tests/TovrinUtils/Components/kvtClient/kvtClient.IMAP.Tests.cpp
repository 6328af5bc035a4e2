/*
 * Tests the mail client from its text helpers up to whole IMAP sessions with a Dovecot server. The
 * table tests call the helpers directly and need no server: mailbox-name coding, the choice of the
 * sent folder, LIST replies and the hiding of passwords. The session tests take a working
 * configuration and change one field to force one kind of failure. Connection tests and folder
 * lists report failure in their result, while the append throws. The asynchronous calls deliver
 * through the main thread, so their tests run an event loop until the callback or a time-out ends
 * it.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP_p.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "support/Mail/MailTestPeers.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace kvtClient::Mail::Detail;
using namespace MailTest;

namespace {

// ---- Modified UTF-7 ----

struct TUtf7Case {
    // Each row is checked in both directions, so Wire must be exactly what the encoder produces,
    // not merely something the decoder accepts.
    const char *Name;
    QString Text;
    QByteArray Wire;
};

// Text outside printable ASCII goes out as Base64 of its UTF-16 units between "&" and "-", with a
// comma in place of the slash. For example 台北 is the bytes 53 F0 53 17, in Base64 "U/BTFw", hence
// "&U,BTFw-". A plain ampersand becomes "&-".
const TUtf7Case kUtf7Cases[] = {
    {"PlainAsciiStaysAsIs", QStringLiteral("Sent Items"), "Sent Items"},
    {"AmpersandIsEscaped", QStringLiteral("Tom & Jerry"), "Tom &- Jerry"},
    {"CyrillicUsesCommaForSlash", QStringLiteral("Отправленные"), kWireSentCyrillic},
    {"MixedRunsShiftAndReturn", QStringLiteral("~peter/mail/台北/日本語"), "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    {"SurrogatePairEncodesWhole", QStringLiteral("a\U0001F600b"), "a&2D3eAA-b"},
    {"Empty", QString(), QByteArray()},
};

class ModifiedUtf7 : public ::testing::TestWithParam<TUtf7Case> {};

TEST_P(ModifiedUtf7, EncodesAndDecodesBothWays)
{
    const TUtf7Case &c = GetParam();
    EXPECT_EQ(EncodeModifiedUtf7(c.Text), c.Wire);
    const TUtf7DecodeResult decoded = DecodeModifiedUtf7(c.Wire);
    ASSERT_TRUE(decoded.Ok) << qPrintable(decoded.Error);
    EXPECT_EQ(decoded.Text, c.Text);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Names, ModifiedUtf7, ::testing::ValuesIn(kUtf7Cases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

struct TUtf7Defect {
    const char *Name;
    QByteArray Wire;
    int Position;
};

// Positions are byte offsets from 0. A defect of a whole shifted run is reported at its "&", as in
// "Sent&BB4" at 4, while a bad byte is reported where it stands, as the "!" in "&BB4!-" at 4. In
// "&BB-" the two characters carry 12 bits, which is one byte and not a full UTF-16 unit.
const TUtf7Defect kUtf7Defects[] = {
    {"Unterminated", "Sent&BB4", 4},
    {"BadBase64Character", "&BB4!-", 4},
    {"OddByteCount", "&BB-", 0},
    {"PrintableAsciiShifted", "&AGE-", 0},
    {"EightBitByte", "Sent\xd0\x9e", 4},
    {"UnpairedSurrogate", "&2D0-", 0},
};

class ModifiedUtf7Defects : public ::testing::TestWithParam<TUtf7Defect> {};

TEST_P(ModifiedUtf7Defects, ReportWhatAndWhere)
{
    const TUtf7DecodeResult decoded = DecodeModifiedUtf7(GetParam().Wire);
    EXPECT_FALSE(decoded.Ok);
    EXPECT_EQ(decoded.ErrorPosition, GetParam().Position);
    EXPECT_FALSE(decoded.Error.isEmpty());
    // A failed decode hands out no partial text, even when the start of the name was readable.
    EXPECT_TRUE(decoded.Text.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Names, ModifiedUtf7Defects, ::testing::ValuesIn(kUtf7Defects),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// ---- Sent-folder choice ----

struct TSentFolderCase {
    const char *Name;
    QStringList Listed;
    QString Configured;
    QString Expected;
};

// The configured name is tried first, ignoring Latin case, and the server's spelling is returned.
// Otherwise the first listed mailbox that is a fallback name wins, so "Sent Items" beats "Sent"
// when the server lists it earlier. With no match the configured name comes back unchanged. Case
// is folded for Latin letters only, so Cyrillic names must match exactly.
const TSentFolderCase kSentFolderCases[] = {
    {"ConfiguredNameInServerSpelling", {"INBOX", "sent mail"}, "Sent Mail", "sent mail"},
    {"ConfiguredWinsOverFallback", {"Sent", "Archive"}, "Archive", "Archive"},
    {"FirstFallbackInServerOrder", {"INBOX", "Sent Items", "Drafts", "Sent"}, "Outbox", "Sent Items"},
    {"FallbackFoldsLatinCase", {"INBOX", "SENT MESSAGES"}, "Outbox", "SENT MESSAGES"},
    {"NoMatchKeepsConfigured", {"INBOX", "Drafts"}, "Outbox", "Outbox"},
    {"CyrillicMatchesExactly", {"INBOX", "Отправленные"}, "Outbox", "Отправленные"},
    {"CyrillicCaseIsNotFolded", {"INBOX", "ОТПРАВЛЕННЫЕ"}, "Outbox", "Outbox"},
    {"CyrillicConfiguredIsNotFolded", {"отправленные"}, "Отправленные", "Отправленные"},
    {"NothingListed", {}, "Sent", "Sent"},
};

class SentFolderChoice : public ::testing::TestWithParam<TSentFolderCase> {};

TEST_P(SentFolderChoice, PicksAsTheMailboxListDecides)
{
    const TSentFolderCase &c = GetParam();
    EXPECT_EQ(ChooseSentFolder(c.Listed, c.Configured), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SentFolderChoice, ::testing::ValuesIn(kSentFolderCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(SentFolderChoice, FallbackNamesComeInTheirOrder)
{
    // Pins the names and their order in the list. When several are present, the choice goes by the
    // server's order, not by this one.
    EXPECT_EQ(SentFolderFallbackNames(),
              QStringList({"Отправленные", "Sent", "INBOX.Sent", "Sent Items", "Sent Messages"}));
}

// ---- LIST replies ----

TEST(ListReplies, ReadAtomsQuotedStringsAndLiterals)
{
    // Covers each form a name can take here: atom, quoted string, quoted string with escapes, and
    // literal. The literal announces 8 bytes, exactly the length of Odd"Name, and its quote needs
    // no escape. The third reply has NIL in place of the hierarchy delimiter.
    const QByteArray body = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                            "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n"
                            "* LIST () NIL \"say \\\"hi\\\"\"\r\n"
                            "* LIST (\\Noselect) \"/\" {8}\r\nOdd\"Name\r\n"
                            "* LIST (\\HasNoChildren) \"/\" " + kWireSentCyrillic + "\r\n";
    QStringList names;
    for (const TListedMailbox &box : ParseListReplies(body))
        names.append(box.Name);
    EXPECT_EQ(names, QStringList({"INBOX", "Sent Items", "say \"hi\"", "Odd\"Name", "Отправленные"}));
}

TEST(ListReplies, KeepUndecodableNamesAsSent)
{
    // The shifted run has no closing "-", so the name cannot be decoded. The mailbox still stays
    // in the list, with its wire form as the name.
    const QList<TListedMailbox> boxes = ParseListReplies("* LIST () \"/\" &broken\r\n");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].Name, QStringLiteral("&broken"));
    EXPECT_EQ(boxes[0].Wire, QByteArray("&broken"));
}

// ---- Secrets in texts ----

struct TScrubCase {
    const char *Name;
    QString Text;
    QString Password;
    QString Expected;
};

// A password of four or more characters is replaced wherever it occurs, a shorter one only as a
// whole word. With "abc", "abc failed" becomes "*** failed" but "abcdef" stays, since replacing
// short texts everywhere would garble ordinary words.
const TScrubCase kScrubCases[] = {
    {"PasswordAtSubstringLimitIsReplacedAnywhere", "bad pass:abcd!", "abcd", "bad pass:***!"},
    {"ShortPasswordReplacedAsWordOnly", "abc failed for abc", "abc", "*** failed for ***"},
    {"ShortPasswordInsideWordsStays", "abcdef", "abc", "abcdef"},
    {"Base64OfPlainCredentialsReplaced", "501 AUTH PLAIN AGFsaWNlAHNlY3JldA== rejected", "secret", "501 AUTH PLAIN *** rejected"},
    {"Base64OfPasswordReplaced", "334 c2VjcmV0", "secret", "334 ***"},
    {"EmptyPasswordChangesNothing", "all fine", "", "all fine"},
};

class SecretScrubbing : public ::testing::TestWithParam<TScrubCase> {};

TEST_P(SecretScrubbing, HidesThePassword)
{
    const TScrubCase &c = GetParam();
    // The user name matters as well: the encoded PLAIN credentials contain both the user and the
    // password, so that row matches only for this user.
    EXPECT_EQ(ScrubSecret(c.Text, QStringLiteral("alice"), c.Password), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretScrubbing, ::testing::ValuesIn(kScrubCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// The rows with "abcd" and "abc" lie on either side of this limit, so they must change along with
// it.
TEST(SecretScrubbing, SubstringLimitIsFourCharacters) { EXPECT_EQ(kMinScrubbedSubstringLength, 4); }

// ---- Against Dovecot ----

constexpr int kCallbackTimeoutMs = 20000;

// The subject also goes into the Message-ID and the body, so messages with different subjects
// never compare equal. Lines end in CRLF, as mail requires.
QByteArray SampleMessage(const QByteArray &ASubject)
{
    return "From: shop@example.test\r\nTo: client@example.test\r\nSubject: " + ASubject +
           "\r\nMessage-ID: <" + ASubject + "@example.test>\r\n\r\nBody of " + ASubject + "\r\n";
}

// Compares the whole content byte for byte and stops at the first match. ASeen is written only
// when a match is found, so the caller must initialise it.
bool Contains(const QList<TStoredMail> &AMails, const QByteArray &AContent, bool *ASeen = nullptr)
{
    for (const TStoredMail &mail : AMails)
        if (mail.Content == AContent) {
            if (ASeen)
                *ASeen = mail.Seen;
            return true;
        }
    return false;
}

TEST(ImapTestConnection, LogsInOverTls)
{
    const TMailTestResult result = ImapTestConnection(DovecotImapConfig(kUserPlain));
    EXPECT_TRUE(result.Success) << qPrintable(result.ErrorMsg);
    EXPECT_TRUE(result.ErrorMsg.isEmpty());
    // Asks for the login reply, so a session that only connected would not pass.
    EXPECT_TRUE(result.ServerGreeting.contains(QStringLiteral("Logged in"))) << qPrintable(result.ServerGreeting);
}

TEST(ImapTestConnection, WrongPasswordIsConnectedButNotLoggedIn)
{
    TImapConfig config = DovecotImapConfig(kUserPlain);
    config.Password = QStringLiteral("wrong-password-42");
    const TMailTestResult result = ImapTestConnection(config);
    EXPECT_FALSE(result.Success);
    // The prefix says that the connection was made but the login was not, which sets this case
    // apart from the connection errors below. The server's own response code must follow in the
    // text.
    EXPECT_TRUE(result.ErrorMsg.startsWith(QStringLiteral("Подключение установлено, но авторизация не выполнена. ")))
        << qPrintable(result.ErrorMsg);
    EXPECT_TRUE(result.ErrorMsg.contains(QStringLiteral("AUTHENTICATIONFAILED"))) << qPrintable(result.ErrorMsg);
    EXPECT_FALSE(result.ErrorMsg.contains(config.Password));
    EXPECT_FALSE(result.ServerGreeting.contains(config.Password));
}

TEST(ImapTestConnection, WithoutTlsIsRefusedBeforeConnecting)
{
    // A listener without TLS takes the place of the server, so that a connection attempt would be
    // noticed. The refusal has to come before the first connection, when no credentials can have
    // been sent.
    TSilentListener plain;
    TImapConfig config = DovecotImapConfig(kUserPlain);
    config.UseSSL = false;
    config.Port = plain.Port();
    const TMailTestResult result = ImapTestConnection(config);
    EXPECT_FALSE(result.Success);
    EXPECT_TRUE(result.ErrorMsg.startsWith(QStringLiteral("EMailConnectionError: IMAP login over a connection without TLS")))
        << qPrintable(result.ErrorMsg);
    EXPECT_FALSE(plain.HadConnection());
}

TEST(ImapTestConnection, UntrustedCertificateFails)
{
    TImapConfig config = DovecotImapConfig(kUserPlain);
    // Without the CA file the client has no ground to accept the test server's certificate.
    config.CAFile.clear();
    const TMailTestResult result = ImapTestConnection(config);
    EXPECT_FALSE(result.Success);
    EXPECT_TRUE(result.ErrorMsg.startsWith(QStringLiteral("EMailConnectionError: "))) << qPrintable(result.ErrorMsg);
    EXPECT_TRUE(result.ErrorMsg.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << qPrintable(result.ErrorMsg);
}

TEST(ImapTestConnection, RefusedPortReportsTheConnectionError)
{
    TImapConfig config = DovecotImapConfig(kUserPlain);
    // Nothing is started on this port, so the connection itself fails and no login takes place.
    config.Port = FreeLoopbackPort();
    const TMailTestResult result = ImapTestConnection(config);
    EXPECT_FALSE(result.Success);
    EXPECT_TRUE(result.ErrorMsg.startsWith(QStringLiteral("EMailConnectionError: "))) << qPrintable(result.ErrorMsg);
}

TEST(ImapGetFolders, ListsTheDecodedMailboxNames)
{
    // The old entry shows that the call replaces the list and does not append to it.
    QStringList folders{QStringLiteral("stale")};
    const TMailTestResult result = ImapGetFolders(DovecotImapConfig(kUserCyrillic), &folders);
    EXPECT_TRUE(result.Success) << qPrintable(result.ErrorMsg);
    EXPECT_TRUE(result.ServerGreeting.isEmpty());
    // Sorted so that the test does not depend on the order in which the server lists mailboxes;
    // Latin letters come before Cyrillic ones.
    folders.sort();
    EXPECT_EQ(folders, QStringList({"INBOX", "Отправленные"}));
}

TEST(ImapGetFolders, WrongPasswordIsNotLoggedInAndEmptiesTheList)
{
    TImapConfig config = DovecotImapConfig(kUserPlain);
    config.Password = QStringLiteral("wrong-password-42");
    QStringList folders{QStringLiteral("stale")};
    const TMailTestResult result = ImapGetFolders(config, &folders);
    EXPECT_FALSE(result.Success);
    // This prefix differs from the one of the connection test, which also says that the connection
    // was made.
    EXPECT_TRUE(result.ErrorMsg.startsWith(QStringLiteral("Авторизация не выполнена. "))) << qPrintable(result.ErrorMsg);
    EXPECT_TRUE(folders.isEmpty());
}

// StoredIn is the mailbox name in its wire form, which is plain ASCII even for the Cyrillic
// folder.
struct TAppendCase {
    const char *Name;
    QString User;
    QString Configured;
    QByteArray StoredIn;
};

// The second row sends "SENT BOX" and must find the message in "Sent Box". In the third, "Outbox"
// matches no mailbox, so the Cyrillic fallback is used and must be encoded for the server.
const TAppendCase kAppendCases[] = {
    {"ConfiguredFolder", kUserPlain, "Sent", "Sent"},
    {"ConfiguredFolderInServerSpelling", kUserCapitals, "SENT BOX", "Sent Box"},
    {"CyrillicFallbackOnTheWire", kUserCyrillic, "Outbox", kWireSentCyrillic},
};

class AppendToSent : public ::testing::TestWithParam<TAppendCase> {};

TEST_P(AppendToSent, StoresTheMessageReadInTheChosenFolder)
{
    const TAppendCase &c = GetParam();
    // The case name makes each message distinct, so a match cannot come from another row.
    const QByteArray message = SampleMessage(QByteArray("append-") + c.Name);
    AppendToSentFolder(DovecotImapConfig(c.User, c.Configured), message);
    bool seen = false;
    ASSERT_TRUE(Contains(TDovecotPeer::Shared().Folder(c.User, QString::fromLatin1(c.StoredIn)), message, &seen));
    // The stored copy must be marked as read, or sent mail would show up as unread.
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendToSent, ::testing::ValuesIn(kAppendCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(AppendToSent, MissingMailboxIsRaisedAsServerRefusal)
{
    // This user has no mailbox that matches a fallback name, so the configured name is kept and
    // the server refuses the append. The error reaches the caller, and the message is not dropped
    // silently.
    EXPECT_THROW(AppendToSentFolder(DovecotImapConfig(kUserInboxOnly, QStringLiteral("Nonexistent")), SampleMessage("lost")),
                 EMailServerError);
}

TEST(AppendToSent, WrongPasswordIsRaisedAsAuthenticationError)
{
    TImapConfig config = DovecotImapConfig(kUserPlain);
    config.Password = QStringLiteral("wrong-password-42");
    // Caught by hand because the text of the exception is checked too. An exception of another
    // type leaves the block and fails the test.
    try {
        AppendToSentFolder(config, SampleMessage("denied"));
        FAIL() << "the append went through";
    } catch (const EMailAuthenticationError &e) {
        EXPECT_FALSE(e.Message().contains(config.Password));
    }
}

TEST(ImapAsync, TestConnectionResultArrivesOnTheMainThread)
{
    QEventLoop loop;
    // Ends the loop when no callback comes, so the test fails after 20 seconds instead of hanging.
    QTimer::singleShot(kCallbackTimeoutMs, &loop, &QEventLoop::quit);
    // Stays empty until the callback runs, which tells a missing result from a failed one.
    std::optional<TMailTestResult> received;
    bool onMainThread = false;
    TImapClient::TestConnectionAsync(DovecotImapConfig(kUserPlain), [&](const TMailTestResult &AResult) {
        received = AResult;
        onMainThread = Threading::IsMainThread();
        loop.quit();
    });
    // The callback is delivered on this thread, so the loop has to run for it to arrive.
    loop.exec();
    ASSERT_TRUE(received.has_value()) << "no result within the time-out";
    EXPECT_TRUE(received->Success) << qPrintable(received->ErrorMsg);
    EXPECT_TRUE(onMainThread);
}

TEST(ImapAsync, FolderListArrivesWithTheFailureWhenLoginIsRefused)
{
    QEventLoop loop;
    QTimer::singleShot(kCallbackTimeoutMs, &loop, &QEventLoop::quit);
    std::optional<TMailTestResult> received;
    // The callback must overwrite this entry with an empty list; if it passed nothing on, the last
    // check would fail.
    QStringList folders{QStringLiteral("untouched")};
    TImapConfig config = DovecotImapConfig(kUserPlain);
    config.Password = QStringLiteral("wrong-password-42");
    TImapClient::GetFoldersAsync(config, [&](const TMailTestResult &AResult, const QStringList &AFolders) {
        received = AResult;
        folders = AFolders;
        loop.quit();
    });
    loop.exec();
    ASSERT_TRUE(received.has_value()) << "no result within the time-out";
    EXPECT_FALSE(received->Success);
    EXPECT_TRUE(received->ErrorMsg.startsWith(QStringLiteral("Авторизация не выполнена. ")));
    EXPECT_TRUE(folders.isEmpty());
}

TEST(ImapAsync, FolderListArrivesOnSuccess)
{
    QEventLoop loop;
    QTimer::singleShot(kCallbackTimeoutMs, &loop, &QEventLoop::quit);
    std::optional<TMailTestResult> received;
    QStringList folders;
    TImapClient::GetFoldersAsync(DovecotImapConfig(kUserCapitals), [&](const TMailTestResult &AResult, const QStringList &AFolders) {
        received = AResult;
        folders = AFolders;
        loop.quit();
    });
    loop.exec();
    ASSERT_TRUE(received.has_value()) << "no result within the time-out";
    EXPECT_TRUE(received->Success) << qPrintable(received->ErrorMsg);
    // Looks for one mailbox only and leaves open which others the server lists.
    EXPECT_TRUE(folders.contains(QStringLiteral("Sent Box")));
}

} // namespace
