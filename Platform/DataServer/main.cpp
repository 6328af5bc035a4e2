// dataserver: the stand-in data server for development and tests.

#include "Platform/DataServer/DataServer.AdminChannel.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Firms.h"
#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.LogFile.h"
#include "Platform/DataServer/DataServer.Publishing.h"
#include "Platform/DataServer/DataServer.Server.h"
#include "Platform/DataServer/DataServer.Settings.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void Print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// --help or -h anywhere: the usage goes to stdout.
bool PrintedHelp(const QStringList &arguments, const QString &usage)
{
    if (!arguments.contains(u"--help") && !arguments.contains(u"-h"))
        return false;
    Print(stdout, usage);
    return true;
}

// Says what is wrong with the command line, then the usage; the exit code for it.
int BadCommandLine(const QString &error, const QString &usage)
{
    Print(stderr, QStringLiteral("dataserver: %1\n%2").arg(error, usage));
    return 2;
}

// What the settings of a tool's folder warn of, on stderr.
void PrintWarnings(const DataServer::TServerOptions &server)
{
    for (const QString &warning : server.StartWarnings)
        Print(stderr, QStringLiteral("dataserver: warning: %1\n").arg(warning));
}

// `dataserver publish-update ...`: signs a client update and writes it into the system database.
int Publish(const QStringList &arguments)
{
    if (PrintedHelp(arguments, DataServer::PublishUsageText()))
        return 0;
    QString error;
    DataServer::TServerOptions server;
    const auto request = DataServer::ParsePublishCommandLine(arguments, QProcessEnvironment::systemEnvironment(), server, error);
    if (!request)
        return BadCommandLine(error, DataServer::PublishUsageText());
    PrintWarnings(server);
    const int id = DataServer::PublishUpdate(server, *request, error);
    DataServer::ShutdownDatabaseEngine();
    if (id == 0) {
        Print(stderr, QStringLiteral("dataserver: %1\n").arg(error));
        return 1;
    }
    Print(stdout, QStringLiteral("dataserver: published %1 as APPLICATION %2\n").arg(request->Version).arg(id));
    return 0;
}

// `dataserver add-firm ...`: adds a firm, its authorization code and its database, to a folder.
int AddFirm(const QStringList &arguments)
{
    if (PrintedHelp(arguments, DataServer::AddFirmUsageText()))
        return 0;
    QString error;
    DataServer::TServerOptions server;
    bool codeMade = false;
    const auto firm = DataServer::ParseAddFirmCommandLine(arguments, QProcessEnvironment::systemEnvironment(), server,
                                                          codeMade, error);
    if (!firm)
        return BadCommandLine(error, DataServer::AddFirmUsageText());
    PrintWarnings(server);
    const QString code = DataServer::AddFirm(server, *firm, error);
    DataServer::ShutdownDatabaseEngine();
    if (code.isEmpty()) {
        Print(stderr, QStringLiteral("dataserver: %1\n").arg(error));
        return 1;
    }
    Print(stdout,
          QStringLiteral("dataserver: added the firm \"%1\" as database %2; its users log in with the "
                         "authorization code %3%4\n")
              .arg(firm->Name, code, firm->AuthCode, codeMade ? QStringLiteral(" (made now: keep it)") : QString()));
    return 0;
}

// `dataserver message ...`: hands an administrator's message to the server running on a folder.
int Message(const QStringList &arguments)
{
    if (PrintedHelp(arguments, DataServer::MessageUsageText()))
        return 0;
    QString error;
    QString dataDir;
    const auto message = DataServer::ParseMessageCommandLine(arguments, dataDir, error);
    if (!message)
        return BadCommandLine(error, DataServer::MessageUsageText());
    error = DataServer::SendAdminMessage(dataDir, *message);
    if (!error.isEmpty()) {
        Print(stderr, QStringLiteral("dataserver: %1\n").arg(error));
        return 1;
    }
    Print(stdout, message->All ? QStringLiteral("dataserver: the broadcast is added\n")
                               : QStringLiteral("dataserver: the message for %1 is added\n").arg(message->To));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A stop signal that lands on one of the database engine's threads breaks the engine's next
    // detach, so the signals are blocked in every thread (threads inherit the mask) and read from
    // a descriptor on the main thread instead.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A database file that reaches the file-size limit fails its write as on a full disk: the
    // engine reports it to the statement and the server stays up.
    ::signal(SIGXFSZ, SIG_IGN);

    DataServer::RaiseDescriptorLimit();
    // Memory freed by one request is taken again by the next: handing it back to the system at
    // once and faulting it in again cost a busy server more processor time than its statements.
    // Setting the trim threshold fixes the mapping threshold too, so that is set to where the
    // allocator would have moved it: large replies and downloads stay on the heap.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == u"publish-update")
        return Publish(arguments.mid(1));
    if (!arguments.isEmpty() && arguments.first() == u"message")
        return Message(arguments.mid(1));
    if (!arguments.isEmpty() && arguments.first() == u"add-firm")
        return AddFirm(arguments.mid(1));
    if (PrintedHelp(arguments, DataServer::UsageText()))
        return 0;
    QString error;
    const auto options = DataServer::ParseCommandLine(arguments, QProcessEnvironment::systemEnvironment(), error);
    if (!options)
        return BadCommandLine(error, DataServer::UsageText());

    std::unique_ptr<DataServer::TLogFile> logFile;
    std::unique_ptr<DataServer::TLogToFile> logToFile;
    if (!options->LogFile.isEmpty()) {
        logFile = std::make_unique<DataServer::TLogFile>(options->LogFile, options->LogMaxBytes);
        if (!logFile->Open(error)) {
            Print(stderr, QStringLiteral("dataserver: %1\n").arg(error));
            return 1;
        }
        logToFile = std::make_unique<DataServer::TLogToFile>(*logFile);
    }

    int result = 0;
    {
        DataServer::TServer server(*options);
        if (!server.Start(error)) {
            Print(stderr, QStringLiteral("dataserver: %1\n").arg(error));
            return 1;
        }
        const int stopSignalFd = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
        if (stopSignalFd < 0) {
            Print(stderr, QStringLiteral("dataserver: cannot watch for stop stopSignalFd\n"));
            return 1;
        }
        // The first stop signal lets clients learn of the shutdown; a second one stops at once.
        QSocketNotifier notifier(stopSignalFd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &server, [&server, stopSignalFd] {
            signalfd_siginfo info;
            while (::read(stopSignalFd, &info, sizeof info) == sizeof info) {
                if (server.IsShuttingDown())
                    server.Stop();
                else
                    server.BeginShutdown();
            }
        });
        QObject::connect(&server, &DataServer::TServer::Stopped, &app, &QCoreApplication::quit, Qt::QueuedConnection);

        Print(stdout, QStringLiteral("dataserver: listening on %1\n").arg(server.BaseUrl()));
        result = app.exec();
        ::close(stopSignalFd);
    }
    DataServer::ShutdownDatabaseEngine();
    return result;
}
