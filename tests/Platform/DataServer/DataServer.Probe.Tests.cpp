// A hostile client against the real server, fourth round: log lines keep their fields whatever a
// peer sends, guessing is limited per account, and a shop behind one address keeps working.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.LogLimits.h"
#include "Platform/DataServer/DataServer.LoginThrottle.h"
#include "Platform/DataServer/DataServer.Server.h"
#include "Platform/Json/Json.Writer.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QRegularExpression>

#include <atomic>
#include <thread>

namespace DataServerTests::Probe {
namespace {

const QString kFirm = QStringLiteral("0001");

// The server's info lines, which the tests' servers leave out, while it lives.
class TInfoLines {
public:
    TInfoLines() { QLoggingCategory::setFilterRules(QStringLiteral("velmora.dataserver*.info=true")); }
    ~TInfoLines() { QLoggingCategory::setFilterRules(QStringLiteral("velmora.dataserver*.info=false")); }
};

// ---- Log lines ----

struct TLogProbe {
    const char *Name;
    // The request as sent, from its own address.
    QByteArray Request;
    // What the request line quotes as the path.
    QByteArray Path;
    // A line that must be written as it stands, when not empty.
    QString Line;
};

QByteArray LoginRequest(const QByteArray &login)
{
    return PostRequest("/api/auth/login", "{\"login\":\"" + login + "\",\"password\":\"x\"}");
}

// Markers and control characters in a path, a login name or a header change no field of a line:
// the request line keeps its method, path, status, time and address, and the failed login names
// the login as sent.
TEST(LogLines, APeersTextLeavesEveryFieldInPlace)
{
    const TLogProbe probes[] = {
        {"path with escapes", "GET /api/x%01%02%03 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "/api/x%01%02%03", {}},
        {"path with markers", "GET /api/%1%2%3%4%5%6%7%8%9 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
         "/api/%1%2%3%4%5%6%7%8%9", {}},
        {"login name with markers", LoginRequest("%1%2\\u0001db0001%9"), "/api/auth/login",
         QStringLiteral("failed login %1%2?db0001%9 from ")},
        {"header with markers",
         PostRequest("/api/query", "{\"db\":\"0001\",\"sql\":\"SELECT 1 FROM RDB$DATABASE\"}", "%1%2%3%4%5",
                     THttpHeaders{{{"X-Note", "%1\x01%9"}}}),
         "/api/query", {}},
    };
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    const TInfoLines info;
    TLogCapture log;
    int source = 10;
    for (const TLogProbe &probe : probes) {
        SCOPED_TRACE(probe.Name);
        const QString address = QStringLiteral("127.0.0.%1").arg(++source);
        THttpClient client(server.Port());
        client.ComeFrom(QHostAddress(address));
        const TResponse response = client.Raw(probe.Request);
        ASSERT_NE(response.Status, 0) << client.LastError().toStdString();
        const QString from = QStringLiteral(" ms from ") + address;
        QStringList lines;
        for (int i = 0; i < 100 && lines.isEmpty(); ++i) {
            lines = log.Lines().filter(from);
            if (lines.isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(lines.size(), 1) << log.Lines().join(u'\n').toStdString();
        const QRegularExpression request(QStringLiteral("^(\\S+) (\\S+) (\\d{3}) (\\d+) ms from (\\S+)$"));
        const QRegularExpressionMatch fields = request.match(lines[0]);
        ASSERT_TRUE(fields.hasMatch()) << lines[0].toStdString();
        EXPECT_EQ(fields.captured(2), QString::fromLatin1(probe.Path)) << lines[0].toStdString();
        EXPECT_EQ(fields.captured(3).toInt(), response.Status) << lines[0].toStdString();
        EXPECT_EQ(fields.captured(5), address) << lines[0].toStdString();
        if (!probe.Line.isEmpty())
            EXPECT_EQ(log.Lines().filter(probe.Line + address).size(), 1) << log.Lines().join(u'\n').toStdString();
    }
}

} // namespace
} // namespace DataServerTests::Probe
