#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QImage;
class QTextEdit;
class QWidget;

namespace Ini {
class TIniFile;
}

namespace Html {
class THtmlPanel;
}

// The chat of orders and tasks: messages as speech bubbles for an HTML panel, a new message
// taken from the composer, a picker of smile pictures, and web addresses in messages turned into
// links, pictures and map pictures. Main thread only.

enum class TChatDirection { cdFromSomebody, cdFromMe, cdDateFromCenter };

class TChatBalloon {
public:
    TChatBalloon(TChatDirection ADirection, const QString &AFromName, const QString &AMessage, Rtl::TDateTime ADateTime,
                 int AMessStatusID, bool AIsHTML);

    TChatDirection Direction() const { return FDirection; }
    const QString &FromName() const { return FFromName; }
    Rtl::TDateTime DateTime() const { return FDateTime; }
    const QString &Message() const { return FMessage; }
    int MessStatusID() const { return FMess_status_id; }
    bool IsHTML() const { return FIsHTML; }

private:
    TChatDirection FDirection;
    QString FFromName;
    Rtl::TDateTime FDateTime;
    QString FMessage;
    int FMess_status_id; // below 1: no status
    bool FIsHTML;
};

using TChatBalloonList = std::vector<std::unique_ptr<TChatBalloon>>;

// One tab of the smile picker: the code of its tab picture and its codes, inclusive.
struct TSmileBarRec {
    int MenuSym = 0;
    int StartSym = 0;
    int EndSym = 0;
};

// Where map links point and where their pictures come from; settings, never logged.
struct TChatMapSettings {
    QString ServiceHost;  // the static map picture service
    QString SiteHost;     // a link holding it is a map link
    QString VendorDomain; // ... and so is one holding it and "/maps/"
    QString ApiKey;
};

// Section CHAT_MAP of settings.ini: ServiceHost, SiteHost, VendorDomain and ApiKey, the key kept
// protected like the authorization code (a value that does not unprotect is taken as it is).
// Missing keys leave map links ordinary links.
inline const QString kChatMapSection = QStringLiteral("CHAT_MAP");
TChatMapSettings ReadChatMapSettings(const Ini::TIniFile &AIni);

// The smile pictures: "img/" in the client's data folder, with a trailing "/".
QString ChatImageFolder();

// Smiles are stored in messages under this folder, relative, so every client finds them in its
// own picture folder.
inline constexpr char kSmileFolder[] = "img/";

// The pictures a chat panel shows: smiles ("img/" + file name) from AImageFolder, the program's
// own pictures ("_forms/..." and the numbered ones of the small image list). Anything else,
// remote addresses included, shows no picture: a panel never fetches.
std::function<QImage(const QString &ASource)> ChatImageResolver(const QString &AImageFolder);

class TChatProducer {
public:
    static constexpr int kPickerColumns = 8;
    // Where the chat panel is scrolled to show its end.
    static constexpr int kScrollToEnd = 1'000'000;

    // AImageFolder holds the smile pictures (ends with "/"); the composer is not owned.
    TChatProducer(const QString &AImageFolder, QTextEdit *AEditor, TChatMapSettings AMap = {});
    ~TChatProducer();
    TChatProducer(const TChatProducer &) = delete;
    TChatProducer &operator=(const TChatProducer &) = delete;

    // The bubbles of the list; HTML messages pass the sanitiser, plain ones are escaped.
    QString Generate(const TChatBalloonList &AList, int AIndex = 0) const;
    // The composer's message, sanitised and without empty paragraphs; shows it in the panel and
    // empties the composer. Empty when there was nothing to send.
    QString SendMessage(Html::THtmlPanel *AChatPanel);
    // The picker above the screen point.
    void ShowSmileMenu(int AX, int AY, const std::vector<TSmileBarRec> &AGroups);
    // The message's allowed HTML with the addresses in its text turned into links.
    QString ReplaceHTMLUrls(const QString &AHTML) const;

    // The picker's markup for AColumns smiles a row, group AGroup selected.
    QString SmileMenuHtml(int AColumns, int AGroup) const;
    // What the picker does with a click on an element with these attributes.
    void SmileMenuClick(const QString &ASmile, const QString &AId);
    // The address scanner: every address in the text replaced by the link builder's markup.
    QString ReplaceUrls(const QString &AText) const;
    QString BuildLink(const QString &AAddress) const;
    static bool IsPictureAddress(const QString &AAddress);
    // Five upper-case hexadecimal digits.
    static QString SmileHexName(int ACode);

    TChatBalloonList ChatList;
    QWidget *SmileWindow() const;
    // The composer; nullptr once it is gone.
    QTextEdit *Editor() const;
    // The panel resolves the chat's pictures from this renderer's folder and draws its balloons.
    void BindPanel(Html::THtmlPanel *APanel) const;

private:
    QString fStyles;
    int fMenuWidth = 300;
    int fMenuHeight = 250;
    QPointer<QTextEdit> fEditor;
    QString fTalkMessageTemplate;
    int fSmileWidth = 18;
    QString fImageFolder;
    TChatMapSettings fMap;
    std::unique_ptr<QWidget> SMForm;
    Html::THtmlPanel *fSmilePanel = nullptr;
    std::vector<TSmileBarRec> fSmileArray;
};

// The composer's message sent by the tasks manager's renderer, bound to AEditor first, into
// AChatPanel. Empty when there is no manager, no renderer behind it or nothing to send.
QString SendComposedMessage(QTextEdit *AEditor, Html::THtmlPanel *AChatPanel);
