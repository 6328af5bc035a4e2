#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

class QWidget;

namespace Html {

class THtmlElement;
class THtmlPanel;

// Live controls that markup asks for by class name: an element
// <control type="TkvtEdit" id="edtQuantCustom">…</control> whose text describes the control in
// the form-file notation, one property a line:
//     object edtQuantCustom: TkvtEdit
//       Width = 74
//       Font.Name = 'Fira Sans'
//     end

// One "Name = Value" line; the value as written ('text' with its quotes, [set], identifier,
// number).
struct TFormProperty {
    QString Name;
    QString Value;
    int Line = 0;
};

struct TFormObject {
    QString Name;
    QString ClassName;
    QList<TFormProperty> Properties;
};

// Parses one object; blank lines are skipped. On a defect: nullopt and, in AError, what is wrong
// and on which line (1-based).
std::optional<TFormObject> ParseFormObject(QStringView AText, QString *AError = nullptr);

// Value readers; each answers nullopt for a value of another shape.
// 'It''s' -> It's (quotes doubled inside).
std::optional<QString> FormString(const QString &AValue);
std::optional<int> FormInteger(const QString &AValue);
// True or False, in any case.
std::optional<bool> FormBoolean(const QString &AValue);
// [fsBold, fsItalic] -> {"fsBold", "fsItalic"}; [] -> {}.
std::optional<QList<QString>> FormSet(const QString &AValue);

// Makes the control of one class from its description, or answers null and says why in AError.
// A line the class does not know is ignored.
using TFormControlFactory = std::function<QWidget *(const TFormObject &AObject, QWidget *AParent, QString &AError)>;

// The classes markup can name; registering a name again replaces its factory. Main thread only.
void RegisterControlClass(const QString &AClassName, TFormControlFactory AFactory);
bool IsControlClassRegistered(const QString &AClassName);

// The widget kind "control" on the panel: an element whose type is a registered class and whose
// text is a well-formed description of that class becomes the control, named by the element's
// id. Anything else (unknown class, malformed text, a factory's refusal) makes no control and is
// logged with the element's id and the reason.
void RegisterControlKinds(THtmlPanel *APanel);

} // namespace Html
