// The socket in the data folder through which the command-line tools ask the running server.

#include "Platform/DataServer/DataServer.LocalChannel.h"

#include "Platform/Json/Json.Parser.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <future>

#include <gtest/gtest.h>

namespace DataServer {
namespace {

// The refusal texts expected below spell out this number, so the two have to change together.
constexpr qint64 kTestMaxRequestBytes = 1024;

// Runs AClient on another thread while this one serves the channel.
template <typename TClient>
auto WhileServing(TClient AClient)
{
    // The async policy is required: a deferred task would never report ready, and the loop below
    // would not end.
    auto client = std::async(std::launch::async, std::move(AClient));
    // The channel is served from this thread's event loop. Blocking in get() straight away would
    // leave the client waiting for an answer that nobody sends.
    while (client.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return client.get();
}

struct TCallResult {
    TLocalCall Call = TLocalCall::NoServer;
    Json::Value Reply;
    QString Error;
};

class LocalChannelTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this function, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Serve(TLocalChannel::THandler AHandler)
    {
        Channel = std::make_unique<TLocalChannel>(kTestMaxRequestBytes, std::move(AHandler));
        QString error;
        ASSERT_TRUE(Channel->Listen(Path, error)) << error.toStdString();
    }
    TCallResult Call(const QString &APath, const QString &AText)
    {
        Json::Value request = Json::Value::Object();
        request.Add("text", AText);
        // Capturing by reference is sound because WhileServing returns only once the client thread
        // has finished.
        return WhileServing([&] {
            TCallResult result;
            result.Call = CallLocalChannel(APath, request, 2000, 5000, result.Reply, result.Error);
            return result;
        });
    }

    // Declared first because Path is built from it, and because Channel, declared later, is then
    // destroyed while the folder still exists.
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("test.sock"));
    std::unique_ptr<TLocalChannel> Channel;
    int Handled = 0;
};

// A socket file a dead server left is replaced; the new one is its owner's alone; an answer given
// later reaches the tool; a refusal is the tool's error.
TEST_F(LocalChannelTest, AnswersThroughASocketOnlyItsOwnerMayOpen)
{
    QFile stale(Path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    ASSERT_NO_FATAL_FAILURE(Serve([](const Json::Value &ARequest, TLocalChannel::TAnswer AAnswer) {
        const QString text = TextMember(ARequest, "text");
        // The handler has returned by the time the timer fires, so the text and the answer
        // callback are captured by value and the request reference is not used.
        QTimer::singleShot(20, [text, AAnswer] {
            Json::Value reply = LocalReply(text == u"refuse" ? QStringLiteral("refused as asked") : QString());
            reply.Add("echo", text);
            AAnswer(reply);
        });
    }));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // Masks out the owner's bits, so the check fails if any group or other bit is set, whatever
    // the owner may do.
    EXPECT_EQ(QFileInfo(Path).permissions() & others, QFile::Permissions());

    // The text holds a line feed although a request ends at one, so it must travel escaped inside
    // the JSON. The quotes and Cyrillic letters test the same round trip.
    TCallResult result = Call(Path, QStringLiteral("Привет, \"сервер\"\n"));
    EXPECT_EQ(result.Call, TLocalCall::Answered) << result.Error.toStdString();
    EXPECT_EQ(TextMember(result.Reply, "echo"), QStringLiteral("Привет, \"сервер\"\n"));
    result = Call(Path, QStringLiteral("refuse"));
    EXPECT_EQ(result.Call, TLocalCall::Failed);
    EXPECT_EQ(result.Error, QStringLiteral("refused as asked"));
    // Nothing listens at this path, which must be told apart from a server that answered with a
    // refusal.
    result = Call(Dir.filePath(QStringLiteral("none.sock")), QStringLiteral("anyone?"));
    EXPECT_EQ(result.Call, TLocalCall::NoServer);
    EXPECT_TRUE(result.Error.contains(QStringLiteral("no data server answers"))) << result.Error.toStdString();
}

struct TRawCase {
    const char *Name;
    QByteArray Bytes;
    const char *Error;
};

// What is not one readable request line within the bound is answered with the reason and never
// reaches the handler.
TEST_F(LocalChannelTest, RefusesWhatIsNotOneBoundedRequestLine)
{
    // This handler would accept anything, so a request that slipped through would show both in the
    // count and in a reply without the expected error.
    ASSERT_NO_FATAL_FAILURE(Serve([this](const Json::Value &, TLocalChannel::TAnswer AAnswer) {
        ++Handled;
        AAnswer(LocalReply(QString()));
    }));
    // The first case sends 1124 bytes and no line feed, so the bound has to act before a line is
    // complete. The second is valid JSON of 1036 bytes, so only its length is wrong. The last
    // parses as JSON but is an array.
    const TRawCase cases[] = {
        {"no line end", QByteArray(kTestMaxRequestBytes + 100, 'x'), "longer than 1024 bytes"},
        {"long line", "{\"text\":\"" + QByteArray(kTestMaxRequestBytes, 'x') + "\"}\n", "longer than 1024 bytes"},
        {"not JSON", "hello\n", "cannot be read"},
        {"not an object", "[1, 2]\n", "cannot be read"},
    };
    for (const TRawCase &rawCase : cases) {
        const QByteArray answer = WhileServing([&] {
            // The socket is created in the client thread that uses it, and its blocking waits need
            // no event loop there.
            QLocalSocket socket;
            socket.connectToServer(Path);
            if (!socket.waitForConnected(2000))
                return QByteArray("no connection");
            socket.write(rawCase.Bytes);
            QByteArray received;
            // Ends at the line feed, or when the wait fails because 5 seconds passed or the
            // connection closed.
            while (!received.contains('\n') && socket.waitForReadyRead(5000))
                received += socket.readAll();
            return received + socket.readAll();
        });
        Json::Value reply;
        ASSERT_FALSE(Json::TryParse(answer.trimmed(), reply)) << rawCase.Name << ": " << answer.toStdString();
        EXPECT_TRUE(TextMember(reply, "error").contains(QLatin1String(rawCase.Error))) << rawCase.Name << ": " << answer.toStdString();
    }
    EXPECT_EQ(Handled, 0);
}

} // namespace
} // namespace DataServer
