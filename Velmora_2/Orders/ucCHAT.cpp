/*
 * Turns chat messages into HTML balloons, shows a picker for smile pictures and makes links of
 * addresses found in text. Sending starts in SendComposedMessage, which gets the producer for an
 * editor; SendMessage then cleans the editor's HTML, wraps it in one balloon through Generate,
 * adds that to the panel and returns the message. In the picker, ShowSmileMenu draws the groups,
 * and SmileMenuClick either redraws another group or inserts a picture into the same editor.
 * ReplaceHTMLUrls stands apart and rewrites text by way of ReplaceUrls and BuildLink. Smile
 * pictures travel as relative names, which ChatImageResolver maps to the local folder.
 */
#include "Velmora_2/Orders/ucCHAT.h"

#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umSettingsFile.h"

#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Escape.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Html/Html.Sanitize.h"
#include "Platform/Ini/Ini.File.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>
#include <QVBoxLayout>


namespace {

const QString kBubbleRight = QStringLiteral("talk-bubble-right tri-right round right-in");
const QString kBubbleLeft = QStringLiteral("talk-bubble-left tri-right round left-in");
const QString kBottomMarker = QStringLiteral("<div style=\"display: block; float: left\" id=\"bottom\">&nbsp</div>");
const QString kFormsFolder = QStringLiteral("_forms/");
// The balloons: others' on the left, one's own on the right; the name over the text, the
// time with its picture under it.
const QString kChatCss = QStringLiteral(
    "body{margin:0;padding:6px 10px;background:#f5f6f8;font-family:'Fira Sans';font-size:13px;color:#263042}"
    ".talk-bubble-left,.talk-bubble-right{margin:6px 0;padding:6px 10px;border:1px solid #dde1e8;border-radius:8px}"
    ".talk-bubble-left{margin-right:25%;background:white}"
    ".talk-bubble-right{margin-left:25%;background:#e6edfc;border-color:#c9d6f5}"
    ".personName{font-weight:bold;color:#4a6fb5}"
    ".personSay p{margin:2px 0}"
    ".talk-bubble-left>img,.talk-bubble-right>img{width:16px;height:16px;margin-right:4px;vertical-align:middle}"
    ".time{color:#6b7280;font-size:11px;vertical-align:middle}");
constexpr int kPictureSize = 32;
// Extensions shorter than this get the file type's small icon in front of a link.
constexpr qsizetype kIconExtensionLimit = 5;

// One policy serves Generate, SendMessage and ReplaceHTMLUrls, so a message is held to the same
// rules when it is sent and when it is shown.
Html::TSanitizePolicy MessagePolicy()
{
    return Html::TSanitizePolicy{{QString::fromLatin1(kSmileFolder), kFormsFolder}, {}};
}

// Html's escape, and control characters as numeric references.
QString EscapeWithControls(const QString &AText)
{
    QString text = Html::Escape(AText);
    // Runs backwards because a replacement lengthens the text and would shift the positions still
    // to be visited. It follows the escape, or the ampersand of a new reference would itself be
    // escaped.
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (text[i].unicode() < 0x20)
            text.replace(i, 1, QStringLiteral("&#%1;").arg(text[i].unicode()));
    return text;
}

// The escaped scanner text back to the characters it stands for.
QString Unescape(QString AText)
{
    AText.replace(QLatin1String("&lt;"), QLatin1String("<"));
    AText.replace(QLatin1String("&gt;"), QLatin1String(">"));
    AText.replace(QLatin1String("&quot;"), QLatin1String("\""));
    AText.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // The ampersand goes last. Done first, it would turn &amp;lt; into &lt;, and the next step
    // would make a real bracket of what stood for literal text.
    AText.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return AText;
}

bool IsAsciiLetterOrDigit(QChar AChar)
{
    // QChar's own letter test would accept Cyrillic too; with plain ASCII ranges a Russian word
    // next to an address ends it.
    const char16_t c = AChar.unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool IsTokenChar(QChar AChar)
{
    // The ampersand is left out, so an entity in the escaped text ends the token. The question
    // mark is missing too, because ReplaceUrls decides separately whether a query follows.
    return IsAsciiLetterOrDigit(AChar) || QStringView(u"%'+,-./:=@_").contains(AChar);
}

bool IsAddress(const QString &AToken)
{
    const QString lower = AToken.toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))
        || lower.startsWith(QLatin1String("www.")))
        return true;
    // The dot must have something before it, and an at sign rules out mail addresses. Addresses
    // with a scheme or www have returned already, so they may contain one.
    if (AToken.indexOf(u'.') < 1 || AToken.contains(u'@'))
        return false;
    // The host decides: host.com/x?p=1.5 is cut to host.com, whose ending .com is in the list.
    QString host = lower;
    for (const QChar cut : {QChar(u'/'), QChar(u'?')})
        if (const qsizetype at = host.indexOf(cut); at >= 0)
            host.truncate(at);
    const QString last = host.mid(host.lastIndexOf(u'.'));
    static const QStringList domains = {QStringLiteral(".com"), QStringLiteral(".net"), QStringLiteral(".org"),
                                        QStringLiteral(".int"), QStringLiteral(".edu"), QStringLiteral(".gov")};
    // A one-letter ending counts; a digit does not, so "2.5" stays a number.
    return domains.contains(last) || (last.size() == 2 && last[1].isLetter());
}

// The file extension of an address's last path part, with its dot.
QString Extension(const QString &APath)
{
    // Query and fragment are cut first, so pic.png?v=1.2 gives .png and not .2. A name without a
    // dot gives an empty string.
    QString path = APath;
    for (const QChar cut : {QChar(u'?'), QChar(u'#')})
        if (const qsizetype at = path.indexOf(cut); at >= 0)
            path.truncate(at);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot) : QString();
}

// The inner HTML of a document's body.
QString BodyOf(const QString &AHtml)
{
    const qsizetype open = AHtml.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
    // Skipping to the end of the tag drops the body's attributes. Without a body tag the text is
    // taken from its start, and without a closing tag after that point, to its end.
    const qsizetype start = open >= 0 ? AHtml.indexOf(u'>', open) + 1 : 0;
    const qsizetype end = AHtml.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
    return AHtml.mid(start, (end >= start ? end : AHtml.size()) - start);
}

// Hides the picker when the pointer leaves it.
class TLeaveHider final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Leave)
            static_cast<QWidget *>(AWatched)->hide();
        // False lets the event go on to the window itself.
        return false;
    }
};

} // namespace

TChatMapSettings ReadChatMapSettings(const Ini::TIniFile &AIni)
{
    // A missing key reads as an empty string; BuildLink then leaves an empty SiteHost or
    // VendorDomain out of its map test.
    const auto read = [&AIni](const char *AKey) { return AIni.ReadString(kChatMapSection, QLatin1String(AKey), QString()); };
    TChatMapSettings settings{read("ServiceHost"), read("SiteHost"), read("VendorDomain"), read("ApiKey")};
    // If Unprotect returns no value, the stored text is used unchanged.
    if (!settings.ApiKey.isEmpty())
        settings.ApiKey = SettingsFile::AuthCodeProtector().Unprotect(settings.ApiKey).value_or(settings.ApiKey);
    return settings;
}

QString ChatImageFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/'
                           + QLatin1String(TovrinUtils::kAppFolderName) + u'/' + QLatin1String(kSmileFolder);
    // Creates missing parents too and accepts a folder that exists; the path is returned whether
    // or not this succeeds.
    QDir().mkpath(folder);
    return folder;
}

std::function<QImage(const QString &ASource)> ChatImageResolver(const QString &AImageFolder)
{
    // The folder is captured by copy, so the function does not depend on the producer that asked
    // for it.
    return [AImageFolder](const QString &ASource) {
        const QString smiles = QString::fromLatin1(kSmileFolder);
        if (ASource.startsWith(smiles)) {
            // A plain file name only: a message cannot reach outside the picture folder.
            const QString name = ASource.mid(smiles.size());
            static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9]+)?$"));
            return plainName.match(name).hasMatch() ? QImage(AImageFolder + name) : QImage();
        }
        // Smile files are handled above and need no data module; the sources below do. DMM is
        // tested at each call, so a function made before DMM exists starts to work once it does.
        if (!DMM)
            return QImage();
        if (ASource.startsWith(kFormsFolder))
            return DMM->Resources().FormsImage(ASource);
        static const QRegularExpression number(QStringLiteral("^\\d+$"));
        // A bare number names an entry of this folder: the 93 in the balloon template becomes
        // _forms/DMM/svg_vil_16_16/93.
        if (number.match(ASource).hasMatch())
            return DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/svg_vil_16_16/") + ASource);
        return QImage();
    };
}

TChatBalloon::TChatBalloon(TChatDirection ADirection, const QString &AFromName, const QString &AMessage,
                           Rtl::TDateTime ADateTime, int AMessStatusID, bool AIsHTML)
    : FDirection(ADirection), FFromName(AFromName), FDateTime(ADateTime), FMessage(AMessage), FMess_status_id(AMessStatusID),
      FIsHTML(AIsHTML)
{
}

// fStyles is for the picker; the chat's own sheet is kChatCss. With a null AEditor, SendMessage
// returns an empty string and clicks on smiles do nothing. AImageFolder must end in a slash,
// because file names are appended to it directly.
TChatProducer::TChatProducer(const QString &AImageFolder, QTextEdit *AEditor, TChatMapSettings AMap)
    : fStyles(QStringLiteral(
          "body {padding: 15;} table {background: #eee; margin: 5} td:hover {background: white; } td {padding: 3;} .item "
          "{display: inline-block; padding: 5px 5px; margin: 4; border-bottom: solid transparent 2px} .item:hover,.checked "
          "{border-bottom: solid #88f 2px; } .menu {background: white;} ")),
      fEditor(AEditor),
      fTalkMessageTemplate(QStringLiteral("<div class=\"%1\"><span class=\"personName\">%2</span><br><span "
                                          "class=\"personSay\">%3</span><br><img src=\"93\"/><span class=\"time\">%4</span></div>")),
      fImageFolder(AImageFolder), fMap(std::move(AMap))
{
}

TChatProducer::~TChatProducer()
{
    // A renderer that outlives the application (the process-wide one at exit) leaves its picker
    // window to the process's end: widgets cannot be freed without the application.
    if (!QCoreApplication::instance())
        (void)SMForm.release();
}

QString TChatProducer::Generate(const TChatBalloonList &AList, int AIndex) const
{
    Q_UNUSED(AIndex);
    const Html::TSanitizePolicy policy = MessagePolicy();
    QString html;
    for (const std::unique_ptr<TChatBalloon> &balloon : AList) {
        QString classes = balloon->Direction() == TChatDirection::cdFromMe ? kBubbleRight : kBubbleLeft;
        // Status 2 adds border-status-2; zero and the -1 that SendMessage uses add no class.
        if (balloon->MessStatusID() >= 1)
            classes += QStringLiteral(" border-status-%1").arg(balloon->MessStatusID());
        const QString text = balloon->IsHTML() ? Html::SanitizeHtml(balloon->Message(), policy) : Html::Escape(balloon->Message());
        // One arg call fills the four places in a single pass. With chained calls, a %1 typed in a
        // name or message would be taken for a placeholder.
        html += fTalkMessageTemplate.arg(classes, EscapeWithControls(balloon->FromName()), text,
                                         Rtl::FormatDateTime(QStringLiteral("dd.mm.yy - hh:nn"), balloon->DateTime()));
    }
    return html + kBottomMarker;
}

// Returns the cleaned message for the caller to pass on, or an empty string when there is nothing
// to send; the editor and the panel are then left as they were.
QString TChatProducer::SendMessage(Html::THtmlPanel *AChatPanel)
{
    // An embedded picture counts as a character in the plain text, so a message made of one smile
    // passes this test.
    if (!fEditor || fEditor->toPlainText().trimmed().isEmpty())
        return QString();
    static const QRegularExpression emptyParagraph(QStringLiteral("<p>(\\s|\u00A0|&nbsp;|<br>)*</p>"));
    // Qt writes styles into its p tags, while the pattern above matches bare ones, so it is
    // applied to the sanitised text and not to the editor's HTML.
    QString message = Html::SanitizeHtml(BodyOf(fEditor->toHtml()), MessagePolicy());
    message.remove(emptyParagraph);
    if (message.trimmed().isEmpty())
        return QString();

    // The list is cut down to the new message because the panel still shows the earlier ones;
    // Generate would otherwise repeat them.
    ChatList.clear();
    ChatList.push_back(std::make_unique<TChatBalloon>(TChatDirection::cdFromMe, QStringLiteral("Вы"), message,
                                                      Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()), -1, true));
    if (AChatPanel) {
        // Bound first, so the resolver and the style sheet are in place when the HTML arrives.
        BindPanel(AChatPanel);
        // A panel that shows no chat yet gets one of its own.
        if (Html::THtmlElement body = AChatPanel->Body()) {
            body.AppendHtml(Generate(ChatList));
            AChatPanel->Refresh();
        } else {
            AChatPanel->SetHtml(Generate(ChatList));
        }
        AChatPanel->SetScrollPosition(QPoint(0, kScrollToEnd));
    }
    fEditor->clear();
    TovrinUtils::SafeSetFocus(fEditor);
    return message;
}

void TChatProducer::ShowSmileMenu(int AX, int AY, const std::vector<TSmileBarRec> &AGroups)
{
    fSmileArray = AGroups;
    // The window is built at the first call and kept; later calls replace the groups and start
    // again at group 0.
    if (!SMForm) {
        SMForm = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        SMForm->setAttribute(Qt::WA_ShowWithoutActivating);
        SMForm->installEventFilter(new TLeaveHider(SMForm.get()));
        auto *layout = new QVBoxLayout(SMForm.get());
        layout->setContentsMargins(0, 0, 0, 0);
        fSmilePanel = new Html::THtmlPanel(SMForm.get());
        layout->addWidget(fSmilePanel);
        fSmilePanel->SetImageResolver([](const QString &ASource) {
            return ASource.startsWith(QLatin1String("file://")) ? QImage(QUrl(ASource).toLocalFile()) : QImage();
        });
        fSmilePanel->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
            // A click can land on the picture inside the link, so the search goes up to the
            // anchor. Smile cells carry the smile attribute and group tabs an id, which is how
            // SmileMenuClick tells them apart.
            const Html::THtmlElement anchor = AEvent.Target.Closest(QStringLiteral("a"));
            SmileMenuClick(anchor ? anchor.Attribute(QStringLiteral("smile")) : QString(), AEvent.Element ? AEvent.Element.Id() : QString());
        };
    }
    fSmilePanel->SetHtml(SmileMenuHtml(kPickerColumns, 0));
    SMForm->setGeometry(AX, AY - Widgets::ScaleInt(fMenuHeight + 5), fMenuWidth + 50, fMenuHeight + 20);
    SMForm->show();
}

QString TChatProducer::ReplaceHTMLUrls(const QString &AHTML) const
{
    Html::TSanitizePolicy policy = MessagePolicy();
    // ReplaceUrls plugs into the sanitiser as its text filter: it expects escaped text and returns
    // HTML with the links built.
    policy.TextFilter = [this](const QString &AText) { return ReplaceUrls(AText); };
    return Html::SanitizeHtml(AHTML, policy);
}

QString TChatProducer::SmileMenuHtml(int AColumns, int AGroup) const
{
    const QString folder = Html::Escape(QStringLiteral("file://") + fImageFolder);
    QString html = QStringLiteral("<style>") + fStyles + QStringLiteral("</style><div class=\"menu\">");
    // A tab's id is its index in fSmileArray; a click brings it back to SmileMenuClick, which
    // passes it in as AGroup.
    for (size_t i = 0; i < fSmileArray.size(); ++i)
        html += QStringLiteral("<a id=\"%1\" class=\"%2\"><img width=\"%3\" height=\"%3\" src=\"%4%5.png\"></a>\r\n")
                    .arg(QString::number(i), int(i) == AGroup ? QStringLiteral("item checked") : QStringLiteral("item"),
                         QString::number(kPictureSize), folder, SmileHexName(fSmileArray[i].MenuSym));
    html += QStringLiteral("</div> <div style=\"min-height: %1px; max-height: %1px; overflow-y: auto;\"><table>").arg(fMenuHeight - 50);
    // With an unknown group or an empty array the table stays empty. AColumns must be above zero,
    // or the row loop would not advance.
    if (AGroup >= 0 && size_t(AGroup) < fSmileArray.size() && AColumns > 0) {
        const TSmileBarRec &group = fSmileArray[size_t(AGroup)];
        // StartSym and EndSym are both included: 10 to 15 in 4 columns gives a row of 10 to 13 and
        // a short one of 14 and 15.
        for (int row = group.StartSym; row <= group.EndSym; row += AColumns) {
            html += QStringLiteral("<tr>");
            for (int code = row; code < row + AColumns && code <= group.EndSym; ++code) {
                const QString hex = SmileHexName(code);
                html += QStringLiteral("<td><a smile=\"%1\"><img width=\"%2\" height=\"%2\" src=\"%3%1.png\"></a></td>")
                            .arg(hex, QString::number(kPictureSize), folder);
            }
            html += QStringLiteral("</tr>");
        }
    }
    return html + QStringLiteral("</table></div>");
}

void TChatProducer::SmileMenuClick(const QString &ASmile, const QString &AId)
{
    if (!fEditor)
        return;
    if (!ASmile.isEmpty()) {
        // The message stores this relative name rather than a local path, so ChatImageResolver can
        // find the picture in the reader's own folder. The image is registered under the same name
        // for the editor to draw it.
        const QString source = QString::fromLatin1(kSmileFolder) + ASmile + QStringLiteral(".png");
        fEditor->document()->addResource(QTextDocument::ImageResource, QUrl(source),
                                         QImage(fImageFolder + ASmile + QStringLiteral(".png")));
        QTextImageFormat picture;
        picture.setName(source);
        picture.setWidth(fSmileWidth);
        picture.setHeight(fSmileWidth);
        TovrinUtils::SafeSetFocus(fEditor);
        fEditor->textCursor().insertImage(picture);
        // The picker stays open after a pick, so several smiles can be added; it hides when the
        // pointer leaves.
        return;
    }
    bool isGroup = false;
    // An empty or non-numeric id leaves the flag false, so clicks outside the tabs are ignored.
    const int group = AId.toInt(&isGroup);
    if (!isGroup || !fSmilePanel)
        return;
    fSmilePanel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fSmilePanel->SetHtml(SmileMenuHtml(kPickerColumns, group));
}

QString TChatProducer::ReplaceUrls(const QString &AText) const
{
    QString out;
    out.reserve(AText.size());
    const qsizetype n = AText.size();
    qsizetype i = 0;
    // Alternates between text that cannot start an address, copied as it is, and tokens that begin
    // with an ASCII letter or digit. Such a character is also a token character, so a token is at
    // least one long and the loop advances.
    while (i < n) {
        const qsizetype plain = i;
        while (i < n && !IsAsciiLetterOrDigit(AText[i]))
            ++i;
        out += QStringView(AText).mid(plain, i - plain);
        if (i >= n)
            break;
        qsizetype end = i;
        while (end < n && IsTokenChar(AText[end]))
            ++end;
        // A question mark extends the token if a dot stands before it, then runs over printable
        // ASCII up to a space or quote. That keeps host.com/x?p=1&amp;q=2 whole.
        if (end < n && AText[end] == u'?' && AText.mid(i, end - i).indexOf(u'.') > 0)
            while (end < n && AText[end] >= u'!' && AText[end] <= u'~' && AText[end] != u'"')
                ++end;
        const QString token = AText.mid(i, end - i);
        i = end;
        if (!IsAddress(token)) {
            out += token;
            continue;
        }
        // BuildLink escapes the address itself, so entities are undone first; otherwise &amp;
        // would come out as &amp;amp;.
        QString address = Unescape(token);
        // Without a scheme the browser rules would make this a relative link.
        if (!address.contains(QLatin1String("//")) && !address.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
            address = QStringLiteral("http://") + address;
        out += BuildLink(address);
    }
    return out;
}

QString TChatProducer::BuildLink(const QString &AAddress) const
{
    QString link = QStringLiteral("<a href=\"") + EscapeWithControls(AAddress) + QStringLiteral("\">");
    const QString lower = AAddress.toLower();
    // The empty tests matter because every string contains the empty string: an unset SiteHost
    // would make each address a map. The vendor's domain also needs /maps/ in the address.
    const bool isMap = (!fMap.SiteHost.isEmpty() && lower.contains(fMap.SiteHost.toLower()))
                       || (!fMap.VendorDomain.isEmpty() && lower.contains(fMap.VendorDomain.toLower())
                           && lower.contains(QLatin1String("/maps/")));
    if (isMap) {
        QString centre;
        // The part that starts with an at sign holds the centre and further values; the first two
        // are kept, so @10.5,20.5,15z gives 10.5,20.5.
        for (const QString &part : AAddress.split(u'/'))
            if (part.startsWith(u'@')) {
                centre = part.mid(1).split(u',').mid(0, 2).join(u',');
                break;
            }
        // Failing that, the q parameter is used: ?z=5&q=10.5,20.5 gives 10.5,20.5.
        if (centre.isEmpty())
            if (const qsizetype query = AAddress.indexOf(u'?'); query >= 0)
                for (const QString &parameter : AAddress.mid(query + 1).split(u'&'))
                    if (parameter.startsWith(QLatin1String("q="))) {
                        centre = parameter.mid(2);
                        break;
                    }
        const QString picture = QStringLiteral("https://") + fMap.ServiceHost
                                + QStringLiteral("/maps/api/staticmap?zoom=16&size=320x200&key=") + fMap.ApiKey
                                + QStringLiteral("&center=") + centre;
        return link + QStringLiteral("<img src=\"") + EscapeWithControls(picture) + QStringLiteral("\"></a>");
    }
    if (IsPictureAddress(AAddress))
        return link + QStringLiteral("<img src=\"") + EscapeWithControls(AAddress) + QStringLiteral("\"></a> ");
    QString path = AAddress;
    // The path starts at the first slash after the first dot, so a bare host leaves it empty and
    // .com is not mistaken for a file type.
    if (lower.startsWith(QLatin1String("http"))) {
        const qsizetype dot = AAddress.indexOf(u'.');
        const qsizetype slash = dot >= 0 ? AAddress.indexOf(u'/', dot) : -1;
        path = slash >= 0 ? AAddress.mid(slash) : QString();
    }
    const QString extension = Extension(path);
    // The dot counts: .pdf has four characters and gets an icon, .docx has five and does not.
    if (!extension.isEmpty() && extension.size() < kIconExtensionLimit)
        link += QStringLiteral("<img src=\"_shellsmallicons/") + EscapeWithControls(extension) + QStringLiteral("\"> ");
    return link + EscapeWithControls(AAddress) + QStringLiteral("</a>");
}

bool TChatProducer::IsPictureAddress(const QString &AAddress)
{
    if (AAddress.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        // An http address needs a slash after its first dot, so a bare host whose name ends like a
        // picture file is refused.
        const qsizetype dot = AAddress.indexOf(u'.');
        if (dot < 0 || !AAddress.mid(dot + 1).contains(u'/'))
            return false;
    }
    static const QStringList pictures = {QStringLiteral(".bmp"), QStringLiteral(".png"), QStringLiteral(".gif"),
                                         QStringLiteral(".jpg"), QStringLiteral(".jpeg")};
    return pictures.contains(Extension(AAddress).toLower());
}

QString TChatProducer::SmileHexName(int ACode)
{
    // At least five hex digits, zero-padded and in upper case: 9786 gives 0263A, 128512 gives
    // 1F600. The picture files must be named this way.
    return QStringLiteral("%1").arg(ACode, 5, 16, QChar(u'0')).toUpper();
}

QTextEdit *TChatProducer::Editor() const
{
    return fEditor;
}

void TChatProducer::BindPanel(Html::THtmlPanel *APanel) const
{
    if (!APanel)
        return;
    APanel->SetImageResolver(ChatImageResolver(fImageFolder));
    // SendMessage binds at every accepted send; the test spares a panel that already has the sheet
    // from getting it again.
    if (APanel->StyleSheet() != kChatCss)
        APanel->SetStyleSheet(kChatCss);
}

QWidget *TChatProducer::SmileWindow() const
{
    // Null until ShowSmileMenu has run once; the producer keeps ownership.
    return SMForm.get();
}

QString SendComposedMessage(QTextEdit *AEditor, Html::THtmlPanel *AChatPanel)
{
    ITasksService *manager = gTasksRegistry.Manager;
    if (!manager)
        return QString();
    // A producer serves one editor, so a call for another editor sets it up anew.
    if (!manager->ChatProducer() || manager->ChatProducer()->Editor() != AEditor)
        manager->InitChatProducer(AEditor);
    // Fetched again because InitChatProducer may have replaced it. No manager, no producer and no
    // text to send give the same empty string.
    TChatProducer *producer = manager->ChatProducer();
    return producer ? producer->SendMessage(AChatPanel) : QString();
}
