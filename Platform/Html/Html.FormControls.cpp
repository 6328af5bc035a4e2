/*
 * Builds live widgets from descriptions written as text inside HTML elements. The handler that
 * RegisterControlKinds installs looks up the element's type in a process-wide table, parses the
 * element's text into a TFormObject and passes that to the factory it found. The parser only
 * splits lines and keeps values as written; the Form readers decode single values and answer
 * nullopt for another shape. The table is read when an element is turned into a widget, so a class
 * may be registered after the panel's kind, but before markup asks for it.
 */
#include "Platform/Html/Html.FormControls.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

#include <QHash>
#include <QRegularExpression>
#include <QWidget>
#include <QtGlobal>

namespace Html {

namespace {

// The table is built on the first call, so static initialisers in other files can register classes
// in whatever order they run.
QHash<QString, TFormControlFactory> &Classes()
{
    static QHash<QString, TFormControlFactory> classes;
    return classes;
}

QString LineError(int ALine, const QString &AWhat)
{
    return QStringLiteral("line %1: %2").arg(ALine).arg(AWhat);
}

bool IsIdentifier(const QString &AText)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(AText).hasMatch();
}

// "Font.Name": identifiers joined by dots.
bool IsPropertyName(const QString &AText)
{
    // The split keeps empty parts, so "Font.", ".Name" and an empty name are refused: an empty
    // part is no identifier.
    const QStringList parts = AText.split(u'.');
    for (const QString &part : parts)
        if (!IsIdentifier(part))
            return false;
    return true;
}

} // namespace

std::optional<TFormObject> ParseFormObject(QStringView AText, QString *AError)
{
    const auto fail = [&](int ALine, const QString &AWhat) -> std::optional<TFormObject> {
        if (AError)
            *AError = LineError(ALine, AWhat);
        return std::nullopt;
    };
    TFormObject object;
    bool opened = false;
    bool closed = false;
    int lineNo = 0;
    for (QStringView raw : AText.split(u'\n')) {
        ++lineNo;
        const QString line = raw.trimmed().toString();
        if (line.isEmpty())
            continue;
        if (closed)
            return fail(lineNo, QStringLiteral("text after \"end\""));
        if (!opened) {
            static const QRegularExpression header(
                QStringLiteral("^object\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*:\\s*([A-Za-z_][A-Za-z0-9_]*)$"),
                QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch m = header.match(line);
            if (!m.hasMatch())
                return fail(lineNo, QStringLiteral("\"object Name: TClass\" expected"));
            object.Name = m.captured(1);
            object.ClassName = m.captured(2);
            opened = true;
            continue;
        }
        // The whole line has to be "end", so a property such as "end = 5" still reaches the split
        // below. A nested object header has no equals sign and is refused there.
        if (line.compare(QLatin1String("end"), Qt::CaseInsensitive) == 0) {
            closed = true;
            continue;
        }
        // Only the first equals sign splits: Caption = 'a=b' gives the name Caption and the value
        // 'a=b'.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            return fail(lineNo, QStringLiteral("\"Name = Value\" expected"));
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (!IsPropertyName(name))
            return fail(lineNo, QStringLiteral("bad property name \"%1\"").arg(name));
        if (value.isEmpty())
            return fail(lineNo, QStringLiteral("no value for \"%1\"").arg(name));
        object.Properties.append({name, value, lineNo});
    }
    if (!opened)
        return fail(lineNo, QStringLiteral("no object"));
    if (!closed)
        return fail(lineNo, QStringLiteral("\"end\" missing"));
    return object;
}

std::optional<QString> FormString(const QString &AValue)
{
    // The length test refuses a lone quote, which would otherwise count as both the opening and
    // the closing one.
    if (AValue.size() < 2 || !AValue.startsWith(u'\'') || !AValue.endsWith(u'\''))
        return std::nullopt;
    QString result;
    const QString inner = AValue.mid(1, AValue.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // For 'It''s' the loop meets a quote at index 2, sees its twin at 3, skips to it and
        // appends one quote. A single quote inside, as in 'a'b', is refused.
        if (inner.at(i) == u'\'') {
            if (i + 1 >= inner.size() || inner.at(i + 1) != u'\'')
                return std::nullopt;
            ++i;
        }
        result += inner.at(i);
    }
    return result;
}

std::optional<int> FormInteger(const QString &AValue)
{
    bool ok = false;
    // Text left over after the number, a hexadecimal prefix or a value beyond the range of int all
    // clear ok.
    const int value = AValue.toInt(&ok, 10);
    if (ok)
        return value;
    return std::nullopt;
}

std::optional<bool> FormBoolean(const QString &AValue)
{
    if (AValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (AValue.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

std::optional<QList<QString>> FormSet(const QString &AValue)
{
    if (!AValue.startsWith(u'[') || !AValue.endsWith(u']'))
        return std::nullopt;
    QList<QString> members;
    const QString inner = AValue.mid(1, AValue.size() - 2).trimmed();
    // Without this, "[]" would split into one empty part and be refused as a bad member. "[a,]" is
    // refused for that reason.
    if (inner.isEmpty())
        return members;
    for (const QString &part : inner.split(u',')) {
        const QString member = part.trimmed();
        if (!IsIdentifier(member))
            return std::nullopt;
        members.append(member);
    }
    return members;
}

void RegisterControlClass(const QString &AClassName, TFormControlFactory AFactory)
{
    Classes().insert(AClassName, std::move(AFactory));
}

bool IsControlClassRegistered(const QString &AClassName)
{
    return Classes().contains(AClassName);
}

void RegisterControlKinds(THtmlPanel *APanel)
{
    if (!APanel)
        return;
    APanel->RegisterWidgetKind(QStringLiteral("control"), [](const THtmlElement &AElement, QWidget *AParent) -> QWidget * {
        const QString className = AElement.Attribute(QStringLiteral("type"));
        const auto refuse = [&](const QString &AWhy) -> QWidget * {
            qWarning("HTML control \"%s\" of type \"%s\" not created: %s", qPrintable(AElement.Id()),
                     qPrintable(className), qPrintable(AWhy));
            return nullptr;
        };
        // The lookup is case-sensitive, unlike the keywords of the description.
        const auto found = Classes().constFind(className);
        if (found == Classes().constEnd())
            return refuse(QStringLiteral("no such control class"));
        QString error;
        const std::optional<TFormObject> object = ParseFormObject(AElement.Text(), &error);
        if (!object)
            return refuse(error);
        // A factory is thus never handed the description of another class than the one it was
        // registered for.
        if (object->ClassName != className)
            return refuse(QStringLiteral("the text describes a %1").arg(object->ClassName));
        QWidget *control = (*found)(*object, AParent, error);
        if (!control)
            return refuse(error);
        // Set after the factory has run, so this name replaces one the factory gave the control.
        control->setObjectName(AElement.Id().isEmpty() ? object->Name : AElement.Id());
        return control;
    });
}

} // namespace Html
