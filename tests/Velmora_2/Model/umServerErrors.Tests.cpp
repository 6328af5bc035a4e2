// What the user reads of a failed request: a Russian sentence for an outage, an HTTP failure or a
// server's technical English, the technical text in the error log; a Russian text as it came.

#include "Velmora_2/Model/umServerErrors.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TErrorCase {
    const char *Name;
    const char16_t *Error;
    TServerReach Reach;
    const char16_t *Shown;   // with the context "Ошибка сохранения"
    bool Logged;
    bool Kept;               // a save that failed so keeps its edits and says so
};

const TErrorCase kCases[] = {
    {"DatabaseGone", u"HTTP Error: HTTP/1.1 503 Service Unavailable: the database server cannot be reached; the data server's log has the details",
     TServerReach::srDatabaseGone,
     u"Ошибка сохранения: нет связи с базой данных на сервере, повторите позже. Подробности записаны в журнал ошибок.", true, true},
    {"DatabaseGoneAtTheProbe", u"HTTP Error: Server is not available: the database server cannot be reached", TServerReach::srDatabaseGone,
     u"Ошибка сохранения: нет связи с базой данных на сервере, повторите позже. Подробности записаны в журнал ошибок.", true, true},
    {"ServerGone", u"HTTP Error: Server is not available: Could not connect to the server: refused", TServerReach::srServerGone,
     u"Ошибка сохранения: нет связи с сервером, повторите позже. Подробности записаны в журнал ошибок.", true, true},
    {"ServerBusy", u"HTTP Error: HTTP/1.1 503 Service Unavailable: the server is short of memory for this request; send again later",
     TServerReach::srReachable,
     u"Ошибка сохранения: сервер сейчас занят, повторите чуть позже. Подробности записаны в журнал ошибок.", true, true},
    {"ServerBusyAtTheProbe", u"HTTP Error: Server cannot take the request now: the server is short of memory for this request; send again later",
     TServerReach::srReachable,
     u"Ошибка сохранения: сервер сейчас занят, повторите чуть позже. Подробности записаны в журнал ошибок.", true, true},
    {"HttpFailure", u"HTTP Error: HTTP/1.1 500 Internal Server Error", TServerReach::srReachable,
     u"Ошибка сохранения: сервер не смог выполнить запрос, повторите позже. Подробности записаны в журнал ошибок.", true, false},
    {"ServersEnglish", u"violation of PRIMARY or UNIQUE KEY constraint", TServerReach::srReachable,
     u"Ошибка сохранения: запрос не выполнен. Подробности записаны в журнал ошибок.", true, false},
    {"ServersRussian", u"Заказ 301 заблокирован на изменения", TServerReach::srReachable,
     u"Ошибка сохранения: Заказ 301 заблокирован на изменения", false, false},
};

class ServerErrors : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(ServerErrors, ReadInRussianWithTheTechnicalTextInTheLog)
{
    const TErrorCase &c = GetParam();
    TExceptionHandler::Install();
    QTemporaryDir logDir;
    const QString logFile = logDir.filePath(QStringLiteral("errors.log"));
    TExceptionHandler::Instance()->SetLogPath(logFile);
    const QString error = QString::fromUtf16(c.Error);
    EXPECT_EQ(ReachOfError(error), c.Reach);
    EXPECT_EQ(ServerErrorText(error, QStringLiteral("Ошибка сохранения")), QString::fromUtf16(c.Shown));
    QFile log(logFile);
    const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    TExceptionHandler::Uninstall();
    EXPECT_EQ(text.contains(error), c.Logged) << text.toStdString();
    // What an outage or a busy server leaves kept is told apart from what failed for good.
    EXPECT_EQ(!KeptEditsText(error).isEmpty(), c.Kept);
}

// A save the server had no memory for says in Russian that it is busy and that the edits stay.
TEST(BusyServer, KeepsTheEditsForTheNextSave)
{
    EXPECT_EQ(KeptEditsText(QStringLiteral("HTTP Error: HTTP/1.1 503 Service Unavailable: the server is short of memory for this "
                                           "request; send again later")),
              QStringLiteral("Сервер сейчас занят: изменения остаются в программе, сохраните их ещё раз чуть позже."));
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerErrors, ::testing::ValuesIn(kCases), [](const auto &info) { return std::string(info.param.Name); });

} // namespace
