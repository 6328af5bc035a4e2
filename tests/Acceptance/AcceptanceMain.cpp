// The acceptance scenarios' program: the client's own application object, offscreen on a
// 1920 x 1080 screen, or under Xvfb with a window manager when the run keeps screenshots.

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.Application.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr char kScreensVariable[] = "VELMORA_ACCEPTANCE_SCREENS";
constexpr char kUnderXvfbVariable[] = "VELMORA_ACCEPTANCE_UNDER_XVFB";

// Starts this program again in a throw-away X server of 1920 x 1080 with openbox (when it is
// installed), so that the screenshots show real windows.
[[noreturn]] void RunUnderXvfb(int argc, char **argv)
{
    setenv(kUnderXvfbVariable, "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "sh", "-c",
                                  "command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & sleep 1; }; exec \"$0\" \"$@\""};
    for (int i = 0; i < argc; ++i)
        args.emplace_back(i == 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString() : argv[i]);
    std::vector<char *> raw;
    for (std::string &arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    execvp("xvfb-run", raw.data());
    std::fprintf(stderr, "%s needs xvfb-run (Debian package xvfb)\n", kScreensVariable);
    std::exit(1);
}

// The offscreen platform's screen at the size the program is tried at.
void UseFullHdOffscreenScreen()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return;
    // One file per process: parallel scenarios must not read a file another one is rewriting.
    const QString config = QDir::temp().filePath(
        QStringLiteral("velmora-acceptance-screen-%1.json").arg(QCoreApplication::applicationPid()));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(R"({"screens":[{"name":"FullHD","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    static const QString kept = config;
    std::atexit([] { QFile::remove(kept); });
}

} // namespace

int main(int argc, char **argv)
{
    QByteArray screens = qgetenv(kScreensVariable);
    if (!screens.isEmpty()) {
        // "1" keeps them in the build folder; anything else names the folder.
        const QString folder = screens == "1" ? QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/screens")
                                              : QFileInfo(QString::fromLocal8Bit(screens)).absoluteFilePath();
        QDir().mkpath(folder);
        qputenv(kScreensVariable, folder.toLocal8Bit());
        if (qgetenv(kUnderXvfbVariable) != "1")
            RunUnderXvfb(argc, argv);
    } else {
        UseFullHdOffscreenScreen();
    }
    ::testing::InitGoogleTest(&argc, argv);
    TExceptionGuardApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
