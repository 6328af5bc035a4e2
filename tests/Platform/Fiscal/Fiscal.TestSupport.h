#pragma once

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

// Reading the register simulator's journal back.
namespace FiscalTest {

// Every line of the journal, parsed; a line that is not JSON fails the reading.
inline std::vector<Json::Value> ReadJournal(const QString &AFileName)
{
    std::vector<Json::Value> lines;
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.push_back(Json::Parse(line));
    return lines;
}

inline QString Text(const Json::Value &ALine, const char *AName)
{
    const Json::Value *member = ALine.Find(AName);
    return member && member->IsString() ? member->AsString() : QString();
}

// A counted call of the journal (the driver's operations, without the error queries).
inline bool IsCountedCall(const Json::Value &ALine) { return ALine.Contains("n"); }

// The counted calls in order, each as "name" or, for setParam, "setParam PARAM" (the constant's
// name, or the tag's number).
inline QStringList Calls(const std::vector<Json::Value> &AJournal)
{
    QStringList calls;
    for (const Json::Value &line : AJournal) {
        if (!IsCountedCall(line))
            continue;
        QString call = Text(line, "call");
        if (call == QLatin1String("setParam")) {
            const Json::Value &param = *line.Find("param");
            call += u' ' + (param.IsString() ? param.AsString() : QString::number(param.AsInt64()));
        }
        calls << call;
    }
    return calls;
}

// The documents the register printed or cancelled, by kind.
inline QStringList Documents(const std::vector<Json::Value> &AJournal)
{
    QStringList documents;
    for (const Json::Value &line : AJournal)
        if (line.Contains("document"))
            documents << Text(line, "document");
    return documents;
}

} // namespace FiscalTest
