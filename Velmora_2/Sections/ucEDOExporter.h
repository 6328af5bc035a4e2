#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <vector>

// A tax invoice or universal transfer document as the XML file of electronic document exchange
// (format 5.03), in windows-1251 with CR LF line ends. It shows nothing; the caller fills the
// context, owns it and tells the user what came of the export.

enum class TEDODocKind {
    edoSCHF, // tax invoice only
    edoUPD,  // invoice and shipment document
    edoDOP   // shipment document only
};

struct TDirInitials {
    QString Surname;
    QString Name;
    QString Patronymic;
};

struct TEDOParty {
    int OrgTypeID = 0; // 0 legal entity, 1 individual entrepreneur
    QString Name;
    QString INN;
    QString KPP;
    QString Director;
    QString DirectorRole;
    QString EDOIdentific;
    QString AddrRegionCode;
    QString AddrRegionName;
    QString AddrDistrict;
    QString AddrRegionIndex;
    QString AddrCity;
    QString AddrStreet;
    QString AddrHouse;
    QString AddrBlock;
    QString AddrFlat;
};

struct TEDOItem {
    QString Name;
    int Quantity = 0;
    double Price = 0;
    double FirstCost = 0; // without VAT
    double TotalCost = 0; // with VAT
    double VatCost = 0;
};

// The file has no empty attribute: an optional one without a value is left out (a patronymic,
// a KPP, a basis's number or date); a shipment document without a number or
// date of its own takes this document's, and a document without a basis says so.
struct TEDODocContext {
    TEDODocKind Kind = TEDODocKind::edoSCHF;
    QString DocNum;
    Rtl::TDateTime DocDate;
    QString VatPercent; // the rate label, written only for a VAT id outside the table
    int VatValueID = 0;
    double RetailSum = 0; // total with VAT
    QString DocShipName;
    QString DocShipNum;
    Rtl::TDateTime DocShipDate;
    QString DocBaseName;
    QString DocBaseNum;
    Rtl::TDateTime DocBaseDate;
    TEDOParty Seller;
    TEDOParty Buyer;
    std::vector<TEDOItem> Items;
};

// What one file takes from outside its context.
struct TEDOFileStamp {
    QUuid Guid;
    QDateTime Made; // local time
    QString ProgramVersion;

    // A new GUID, the time of the process-wide clock, "Velmora " and the client's version.
    static TEDOFileStamp Current();
};

// A character of a context text that windows-1251 lacks; the file holds "?" in its place.
// Field names the context's member, "Seller.AddrCity", "Items[2].Name" (items counted from 1).
struct TEDOReplacedChar {
    QString Field;
    QString Character;

    friend bool operator==(const TEDOReplacedChar &, const TEDOReplacedChar &) = default;
};

struct TEDOSaveResult {
    bool Saved = false;
    // Why the file could not be written, for the user; the target is then left as it was.
    QString Error;
    // Each pair once, in the order of the file.
    std::vector<TEDOReplacedChar> Replaced;
};

// The file's id (ИдФайл), which is also the name the file is to be saved under (with ".xml").
QString EDOFileId(const TEDODocContext &AContext, const TEDOFileStamp &AStamp);

// The ids of the exchange operator written for a party whose own is not known: a file with one
// goes to nobody.
inline const QString kEDOSenderPlaceholder = QStringLiteral("2BM-SenderFnsParticipantId");
inline const QString kEDORecipientPlaceholder = QStringLiteral("2BM-RecipientFnsParticipantId");

// Writes the file through a temporary one renamed over it; an existing file is replaced.
TEDOSaveResult SaveEDOXml(const TEDODocContext &AContext, const QString &AFileName,
                          const TEDOFileStamp &AStamp = TEDOFileStamp::Current());
// The document's text (with CR LF line ends). Control characters in the context's texts are left
// out; amounts have two decimals after a point, each line's VAT rounded to kopecks before the total.
QString BuildEDOXml(const TEDODocContext &AContext, const TEDOFileStamp &AStamp = TEDOFileStamp::Current(),
                    std::vector<TEDOReplacedChar> *AReplaced = nullptr);
// Surname, name and patronymic from pieces 0, 1 and 2 of the text split at single blanks; empty
// pieces and line breaks count but give nothing.
TDirInitials SplitInitials(const QString &AFullName);
// ' Индекс="…"', ' Район="…"', ' Город="…"', ' Улица="…"', ' Дом="…"', ' Корпус="…"', ' Кварт="…"'
// for the non-empty address fields, in that order.
QString AddressAttributes(const TEDOParty &AParty);
