/*
 * Tests an IMAP login, lists the server's folders and stores a copy of a sent message, all over
 * libcurl. A TImapClient pairs a TMailSession, which runs the transfers, with a TImapState, which
 * reads the protocol trace to learn what curl's result code does not tell: whether the login
 * succeeded and what the server answered. Listing also records the server's own spelling of each
 * folder name, which appending and selecting look up, so it should come first. The blocking
 * functions do the work; the Async methods run them on the thread pool and queue the callback.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP_p.h"

#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QHash>
#include <QStringView>
#include <QObject>
#include <QPointer>

#include <cstring>

namespace {

using namespace kvtClient::Mail::Detail;

const QString kNotLoggedInAfterConnect = QStringLiteral("Подключение установлено, но авторизация не выполнена. ");
const QString kNotLoggedIn = QStringLiteral("Авторизация не выполнена. ");
const QString kListFailed = QStringLiteral("ListMailBoxes вернул False. ");

// Modified base64 of RFC 3501: "," stands for "/", and there is no padding.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int Base64Value(char c)
{
    // strchr also finds the terminating zero, so a zero byte is ruled out first; it would
    // otherwise give 64 instead of -1. "A" gives 0 and "," gives 63.
    const char *at = c ? std::strchr(kBase64Alphabet, c) : nullptr;
    return at ? int(at - kBase64Alphabet) : -1;
}

// "&" passes this test too, so both codec functions handle it separately.
bool IsDirect(char16_t c) { return c >= 0x20 && c <= 0x7e; }

QByteArray QuoteImapString(const QByteArray &AText)
{
    QByteArray quoted = "\"";
    for (char c : AText) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// Reads one IMAP astring or nstring at APos: an atom, a quoted string, or a literal.
bool ReadString(const QByteArray &ABody, qsizetype &APos, QByteArray &AValue)
{
    // On success APos stands just past the value. On failure it may have moved, so the caller must
    // go on from a position of its own.
    AValue.clear();
    if (APos >= ABody.size())
        return false;
    if (ABody[APos] == '"') {
        for (++APos; APos < ABody.size(); ++APos) {
            const char c = ABody[APos];
            if (c == '"') {
                ++APos;
                return true;
            }
            // The byte after a backslash is taken as it is, so an escaped quote does not end the
            // string.
            if (c == '\\' && APos + 1 < ABody.size())
                ++APos;
            AValue += ABody[APos];
        }
        return false;
    }
    if (ABody[APos] == '{') {
        const qsizetype close = ABody.indexOf('}', APos);
        if (close < 0)
            return false;
        bool ok = false;
        const qsizetype length = ABody.mid(APos + 1, close - APos - 1).toLongLong(&ok);
        // In "{5}\r\nInbox" the brace closes at 2, the data starts at 5 and APos ends at 10. The
        // check below rejects a literal that runs past the end of the body.
        const qsizetype start = close + 3;   // "}\r\n"
        if (!ok || length < 0 || start + length > ABody.size())
            return false;
        AValue = ABody.mid(start, length);
        APos = start + length;
        return true;
    }
    const qsizetype begin = APos;
    while (APos < ABody.size() && ABody[APos] != ' ' && ABody[APos] != '\r' && ABody[APos] != '\n')
        ++APos;
    AValue = ABody.mid(begin, APos - begin);
    // An empty atom is a failure, while a quoted "" succeeds with an empty value. NIL comes back
    // as the plain text "NIL".
    return !AValue.isEmpty();
}

} // namespace

// ---- The IMAP session: what the protocol trace says about the login and the replies ----

namespace kvtClient::Mail::Detail {

// Filled by the session's trace events while Perform runs, so it is up to date when Perform
// returns.
struct TImapState {
    bool Connected = false;
    bool LoggedIn = false;
    // True from the login command until its tagged reply, so that only this reply decides
    // LoggedIn.
    bool AwaitingLogin = false;
    // The last tagged reply was NO or BAD. Listing, appending and selecting clear it before their
    // transfer, so that an earlier refusal is not blamed for a new failure.
    bool LastRefused = false;
    // curl logs out within the transfer that failed; those replies say nothing about the failure.
    bool LoggingOut = false;
    QString LastReplyText;
    // Decoded folder name to the bytes the server listed it under; ListMailBoxes fills it.
    QHash<QString, QByteArray> WireNames;

    void OnCommand(const QByteArray &AVerb)
    {
        // curl logs in with AUTHENTICATE when the server offers a SASL mechanism, else with LOGIN.
        if (AVerb == "LOGIN" || AVerb == "AUTHENTICATE")
            AwaitingLogin = true;
        if (AVerb == "LOGOUT") {
            LoggingOut = true;
            Connected = false;
            LoggedIn = false;
        }
    }

    void OnReply(const QByteArray &ALine)
    {
        const QList<QByteArray> words = ALine.split(' ');
        if (words.size() < 2)
            return;
        const QByteArray status = words[1].toUpper();
        const bool untagged = words[0] == "*";
        // After LOGOUT, the server's BYE and the tagged reply are skipped. An untagged OK or
        // PREAUTH is the greeting of a new connection and ends the skipping.
        if (LoggingOut) {
            if (!untagged || (status != "OK" && status != "PREAUTH"))
                return;
            LoggingOut = false;
        }
        const bool isStatus = status == "OK" || status == "NO" || status == "BAD" ||
                              (untagged && (status == "BYE" || status == "PREAUTH"));
        // Once connected, an untagged OK, NO or BAD is a remark within a running command, not its
        // outcome. BYE still passes, as it may say why the server hangs up.
        if (!isStatus || (untagged && status != "BYE" && Connected))
            return;
        // In "A1 NO Login failed" the text starts at 2 + 1 + 2 + 1 = 6.
        const qsizetype textAt = words[0].size() + 1 + words[1].size() + 1;
        LastReplyText = QString::fromUtf8(ALine.mid(textAt));
        if (untagged) {
            Connected = true;
            // A PREAUTH greeting means the session is already authenticated, so no login command
            // will follow to set this.
            LoggedIn = LoggedIn || status == "PREAUTH";
            return;
        }
        LastRefused = status != "OK";
        if (AwaitingLogin) {
            AwaitingLogin = false;
            LoggedIn = status == "OK";
        }
    }
};

// Reads replies of the form * LIST (\HasNoChildren) "/" "Sent" as flags, delimiter and name; a
// malformed entry is skipped and the search goes on.
QList<TListedMailbox> ParseListReplies(const QByteArray &ABody)
{
    QList<TListedMailbox> boxes;
    static const QByteArray kPrefix = "* LIST ";
    for (qsizetype at = 0; (at = ABody.indexOf(kPrefix, at)) >= 0;) {
        qsizetype pos = at + kPrefix.size();
        // Moved past the prefix before parsing, so that each continue below makes progress instead
        // of finding the same reply again.
        at = pos;
        const qsizetype flagsEnd = ABody.indexOf(')', pos);
        if (ABody.mid(pos, 1) != "(" || flagsEnd < 0)
            continue;
        pos = flagsEnd + 2;
        QByteArray delimiter, wire;
        // The delimiter is read just to get past it, and ++pos steps over the space before the
        // name.
        if (!ReadString(ABody, pos, delimiter) || ++pos > ABody.size() || !ReadString(ABody, pos, wire))
            continue;
        const TUtf7DecodeResult decoded = DecodeModifiedUtf7(wire);
        // A name that is not valid modified UTF-7 is shown byte by byte as Latin-1. Its wire form
        // is kept, so the folder can still be addressed.
        boxes.append({decoded.Ok ? decoded.Text : QString::fromLatin1(wire), wire});
        // Goes on behind the name, so a "* LIST " inside a name is not taken for a reply.
        at = pos;
    }
    return boxes;
}

} // namespace kvtClient::Mail::Detail

namespace {

// Refuses a configuration without SSL before a session exists, so the password is not sent in
// clear text.
std::unique_ptr<TMailSession> NewImapSession(const TImapConfig &AConfig)
{
    if (!AConfig.UseSSL)
        throw EMailConnectionError(QStringLiteral(
            "IMAP login over a connection without TLS is refused: switch on SSL for the IMAP server"), TMailFailure::Tls);
    TSessionSettings settings;
    settings.Scheme = "imaps";
    settings.Host = AConfig.Host;
    settings.Port = AConfig.Port;
    settings.Username = AConfig.Username;
    settings.Password = AConfig.Password;
    settings.Tls = TTlsMode::Implicit;
    settings.CAFile = AConfig.CAFile;
    settings.ConnectTimeoutMs = TImapClient::kConnectTimeoutMs;
    settings.ReadTimeoutMs = TImapClient::kReadTimeoutMs;
    return std::make_unique<TMailSession>(std::move(settings));
}

} // namespace

// Ties the trace to the state: the verbs and reply lines libcurl reports during a transfer update
// FState.
TImapClient::TImapClient(std::unique_ptr<TMailSession> ASession, std::shared_ptr<TImapState> AState)
    : FSession(std::move(ASession)), FState(std::move(AState))
{
    TImapState *state = FState.get();
    FSession->Events().CommandSent = [state](const QByteArray &AVerb) { state->OnCommand(AVerb); };
    FSession->Events().ReplyReceived = [state](const QByteArray &ALine) { state->OnReply(ALine); };
}

TImapClient::~TImapClient() = default;

// Opens no connection yet; the first Perform connects and logs in, so network errors appear there.
std::unique_ptr<TImapClient> CreateImapClient(const TImapConfig &AConfig)
{
    return std::unique_ptr<TImapClient>(new TImapClient(NewImapSession(AConfig), std::make_shared<TImapState>()));
}

void TImapClient::RaiseFailure(int ACurlCode) const
{
    kvtClient::Mail::Detail::RaiseFailure(*FSession, CURLcode(ACurlCode), FState->LastRefused, FState->LastReplyText);
}

// CONNECT_ONLY ends the transfer after connecting and logging in. It stays set on the handle and
// would hold back later transfers, so ImapTestConnection uses its client for nothing else.
bool TImapClient::ConnectAndLogin()
{
    curl_easy_setopt(FSession->Handle(), CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode code = FSession->Perform();
    // Success from curl does not prove a login, for instance when no user name was set; the trace
    // decides.
    if (code == CURLE_OK)
        return FState->LoggedIn;
    // A denied login on a greeted connection is an answer, not an error, so the caller can report
    // the server's text. Other failures are raised.
    if (code == CURLE_LOGIN_DENIED && FState->Connected)
        return false;
    RaiseFailure(code);
}

// With the path "/" and no custom request, curl sends its default LIST command and the replies
// gather in the session's body.
QStringList TImapClient::ListMailBoxes()
{
    FSession->SetPath("/");
    FState->LastRefused = false;
    const CURLcode code = FSession->Perform();
    if (code != CURLE_OK)
        RaiseFailure(code);
    QStringList names;
    FState->WireNames.clear();
    for (const TListedMailbox &box : ParseListReplies(FSession->Body())) {
        names.append(box.Name);
        // If two wire names decode to the same text, both appear in the result but the later one
        // wins here.
        FState->WireNames.insert(box.Name, box.Wire);
    }
    return names;
}

void TImapClient::AppendMessage(const QString &AMailbox, const QByteArray &AMessage)
{
    // Uses the server's own spelling when the folder was listed, otherwise encodes the name. In
    // the path, "Sent Items" becomes "/Sent%20Items"; a raw "/" or "?" in a name would be read as
    // part of the URL's structure.
    const QByteArray wire = FState->WireNames.value(AMailbox, EncodeModifiedUtf7(AMailbox));
    // curl sends APPEND with the \Seen flag; the mailbox travels percent-encoded in the path.
    FSession->SetPath("/" + wire.toPercentEncoding());
    FSession->SetUpload(AMessage);
    FState->LastRefused = false;
    const CURLcode code = FSession->Perform();
    // Reset before the result is checked, so the next transfer does not address this mailbox even
    // after a failure.
    FSession->SetPath("/");
    if (code != CURLE_OK)
        RaiseFailure(code);
}

void TImapClient::SelectMailBox(const QString &AMailbox)
{
    const QByteArray wire = FState->WireNames.value(AMailbox, EncodeModifiedUtf7(AMailbox));
    // The name goes into a command here and not into the path, so it is quoted the IMAP way:
    // SELECT "Sent Items".
    const QByteArray command = "SELECT " + QuoteImapString(wire);
    FSession->SetPath("/");
    curl_easy_setopt(FSession->Handle(), CURLOPT_CUSTOMREQUEST, command.constData());
    FState->LastRefused = false;
    const CURLcode code = FSession->Perform();
    // Without this the next listing would send SELECT again instead of LIST.
    curl_easy_setopt(FSession->Handle(), CURLOPT_CUSTOMREQUEST, nullptr);
    if (code != CURLE_OK)
        RaiseFailure(code);
}

QString TImapClient::LastReplyText() const { return FSession->Scrub(FState->LastReplyText); }

bool TImapClient::IsLoggedIn() const { return FState->LoggedIn; }

// Does not raise mail errors: a login that did not take place and a failed connection both come
// back in the result, told apart by Failure.
TMailTestResult ImapTestConnection(const TImapConfig &AConfig)
{
    TMailTestResult result;
    try {
        std::unique_ptr<TImapClient> client = CreateImapClient(AConfig);
        result.Success = client->ConnectAndLogin();
        // This is the last status text recorded, which after a login is normally the reply to it,
        // not the first greeting.
        result.ServerGreeting = client->LastReplyText();
        if (!result.Success) {
            result.ErrorMsg = kNotLoggedInAfterConnect + client->LastReplyText();
            result.Failure = TMailFailure::Authentication;
        }
    } catch (...) {
        result = FailedResult(std::current_exception());
    }
    return result;
}

// The inner handlers need the client to quote the server's last reply; the outer one also covers
// failures to create it. AFolders may be null, and it stays empty unless the listing succeeds.
TMailTestResult ImapGetFolders(const TImapConfig &AConfig, QStringList *AFolders)
{
    TMailTestResult result;
    if (AFolders)
        AFolders->clear();
    try {
        std::unique_ptr<TImapClient> client = CreateImapClient(AConfig);
        try {
            const QStringList names = client->ListMailBoxes();
            if (AFolders)
                *AFolders = names;
            result.Success = true;
        } catch (const EMailAuthenticationError &) {
            result.ErrorMsg = kNotLoggedIn + client->LastReplyText();
            result.Failure = TMailFailure::Authentication;
        } catch (const EMailServerError &) {
            result.ErrorMsg = kListFailed + client->LastReplyText();
            result.Failure = TMailFailure::Refused;
        }
    } catch (...) {
        result = FailedResult(std::current_exception());
    }
    return result;
}

// Raises when the copy could not be stored, or when login or connection fails.
void AppendToSentFolder(const TImapConfig &AConfig, const QByteArray &AMessage)
{
    std::unique_ptr<TImapClient> client = CreateImapClient(AConfig);
    QString target = AConfig.SentFolder;
    try {
        // The listing also fills the client's wire names, so the append below addresses the folder
        // as the server spells it.
        target = ChooseSentFolder(client->ListMailBoxes(), AConfig.SentFolder);
    } catch (const EMailServerError &) {
        // A refused listing leaves the configured name; a login or connection failure is raised.
    }
    client->AppendMessage(target, AMessage);
    try {
        client->SelectMailBox(target);
    } catch (const EMailError &) {
        // The copy is stored; selecting it is only a courtesy to the server's state.
    }
}

QStringList SentFolderFallbackNames()
{
    return {QStringLiteral("Отправленные"), QStringLiteral("Sent"), QStringLiteral("INBOX.Sent"),
            QStringLiteral("Sent Items"), QStringLiteral("Sent Messages")};
}

// Returns the name as listed, so "sent" in the settings yields the server's "Sent" and its wire
// name is found. Among the fallbacks the server's order decides: a list of "Sent Items", "Sent"
// gives "Sent Items". With no match the configured name is tried as it stands.
QString ChooseSentFolder(const QStringList &AListed, const QString &AConfigured)
{
    for (const QString &name : AListed)
        if (Rtl::SameText(name, AConfigured))
            return name;
    const QStringList fallbacks = SentFolderFallbackNames();
    for (const QString &name : AListed)
        for (const QString &fallback : fallbacks)
            if (Rtl::SameText(name, fallback))
                return name;
    return AConfigured;
}

// "A&B" becomes "A&-B". "Я" is U+042F, bytes 04 2F, whose bits 000001 000010 1111 give B, C and,
// padded to 111100, 8: "&BC8-".
QByteArray EncodeModifiedUtf7(const QString &AName)
{
    QByteArray wire;
    const qsizetype n = AName.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = AName[i].unicode();
        if (c == u'&') {
            wire += "&-";
            ++i;
            continue;
        }
        if (IsDirect(c)) {
            wire += char(c);
            ++i;
            continue;
        }
        // A run of characters outside printable ASCII, as UTF-16 big-endian in modified base64.
        QByteArray utf16;
        for (; i < n && !IsDirect(AName[i].unicode()); ++i) {
            utf16 += char(AName[i].unicode() >> 8);
            utf16 += char(AName[i].unicode() & 0xff);
        }
        wire += '&';
        quint32 bits = 0;
        int count = 0;
        for (char byte : utf16) {
            // Old bits may fall off the top of the word; just the lowest count bits are still to
            // be written, and those are at most 13.
            bits = (bits << 8) | quint8(byte);
            count += 8;
            while (count >= 6) {
                count -= 6;
                wire += kBase64Alphabet[(bits >> count) & 0x3f];
            }
        }
        // Fills the last digit with zero bits on the right; the decoder insists that they are
        // zero.
        if (count > 0)
            wire += kBase64Alphabet[(bits << (6 - count)) & 0x3f];
        wire += '-';
    }
    return wire;
}

// The strict reverse of EncodeModifiedUtf7: the first fault ends decoding with an empty text, a
// message and the byte position.
TUtf7DecodeResult DecodeModifiedUtf7(const QByteArray &AWire)
{
    TUtf7DecodeResult result;
    const auto fail = [&result](qsizetype APos, const QString &AError) {
        result.Ok = false;
        result.Text.clear();
        result.ErrorPosition = int(APos);
        result.Error = AError;
        return result;
    };
    QString text;
    const qsizetype n = AWire.size();
    for (qsizetype i = 0; i < n;) {
        const char c = AWire[i];
        if (!IsDirect(char16_t(quint8(c))))
            return fail(i, QStringLiteral("byte outside printable ASCII"));
        if (c != '&') {
            text += QChar(c);
            ++i;
            continue;
        }
        const qsizetype start = i;
        ++i;
        // "&-" stands for the ampersand itself and carries no base64.
        if (i < n && AWire[i] == '-') {
            text += u'&';
            ++i;
            continue;
        }
        QByteArray utf16;
        quint32 bits = 0;
        int count = 0;
        for (; i < n && AWire[i] != '-'; ++i) {
            const int value = Base64Value(AWire[i]);
            if (value < 0)
                return fail(i, QStringLiteral("character outside modified base64"));
            bits = (bits << 6) | quint32(value);
            count += 6;
            // A digit adds six bits to at most seven waiting ones, so one byte at most is ready
            // each time.
            if (count >= 8) {
                count -= 8;
                utf16 += char((bits >> count) & 0xff);
            }
        }
        if (i >= n)
            return fail(start, QStringLiteral("shifted run without its closing \"-\""));
        // Rejects a run with no whole byte ("&B-"), an odd number of bytes, or padding bits that
        // are not zero. "&BC9-" fails because 18 bits leave 01 over after two bytes, where "&BC8-"
        // leaves 00.
        if (utf16.isEmpty() || utf16.size() % 2 != 0 || (bits & ((1u << count) - 1)) != 0)
            return fail(start, QStringLiteral("shifted run of incomplete UTF-16"));
        for (qsizetype k = 0; k < utf16.size(); k += 2) {
            const char16_t unit = char16_t((quint8(utf16[k]) << 8) | quint8(utf16[k + 1]));
            // Printable ASCII must stand for itself, so the encoding stays unique.
            if (IsDirect(unit))
                return fail(start, QStringLiteral("shifted run holds printable ASCII"));
            text += QChar(unit);
        }
        ++i;
    }
    // Checked on the finished text because the two halves of a pair may come from different runs;
    // no single byte can be named, so the position is 0.
    if (!QStringView(text).isValidUtf16())
        return fail(0, QStringLiteral("unpaired UTF-16 surrogate"));
    result.Ok = true;
    result.Text = text;
    return result;
}

void kvtClient::Mail::Detail::RunMailTestAsync(std::function<TMailTestResult()> ATest, TMailTestCallback AOnComplete, QObject *AOwner)
{
    // A null QPointer could mean that no owner was given or that it has since been destroyed; this
    // flag tells the two apart.
    const bool owned = AOwner != nullptr;
    QPointer<QObject> owner(AOwner);
    Threading::TThreadPool::Default().Run([ATest = std::move(ATest), AOnComplete = std::move(AOnComplete), owned, owner] {
        TMailTestResult result;
        try {
            result = ATest();
        } catch (...) {
            result = FailedResult(std::current_exception());
        }
        // Without a callback the test has still run, but its result is dropped.
        if (!AOnComplete)
            return;
        // The owner is checked when the queued call runs, not when it is queued, as it may be
        // destroyed in between.
        Threading::Queue(nullptr, [AOnComplete, owned, owner, result] {
            if (!owned || !owner.isNull())
                AOnComplete(result);
        });
    });
}

void TImapClient::TestConnectionAsync(const TImapConfig &AConfig, TMailTestCallback AOnComplete, QObject *AOwner)
{
    // The configuration is captured by value, because the caller may have returned before the pool
    // runs the test.
    RunMailTestAsync([AConfig] { return ImapTestConnection(AConfig); }, std::move(AOnComplete), AOwner);
}

// Follows the same course as RunMailTestAsync but carries the folder list as a second result.
void TImapClient::GetFoldersAsync(const TImapConfig &AConfig, TMailFoldersCallback AOnComplete, QObject *AOwner)
{
    const bool owned = AOwner != nullptr;
    QPointer<QObject> owner(AOwner);
    Threading::TThreadPool::Default().Run([AConfig, AOnComplete = std::move(AOnComplete), owned, owner] {
        TMailTestResult result;
        QStringList folders;
        try {
            result = ImapGetFolders(AConfig, &folders);
        } catch (...) {
            result = FailedResult(std::current_exception());
            // A failed result goes out with an empty list, not a partly filled one.
            folders.clear();
        }
        if (!AOnComplete)
            return;
        Threading::Queue(nullptr, [AOnComplete, owned, owner, result, folders] {
            if (!owned || !owner.isNull())
                AOnComplete(result, folders);
        });
    });
}
