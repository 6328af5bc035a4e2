#pragma once

#include <QString>
#include <QStringView>

// The control digits of Russian tax and bank numbers: the INN of a company (10 digits) or of a
// person (12), the OGRN (13) or OGRNIP (15), and a bank account's key, which ties the account to
// its bank's BIC. Each check wants its number's digits alone; the Fill routines put the right
// control digits into a number of the right length and leave any other text as it is.
namespace Rtl::Requisites {

bool IsDigits(QStringView AText);

// 10 or 12 digits whose last one (two) are the control digits.
bool InnControlMatches(QStringView AInn);
QString FillInnControl(const QString &AInn);

// 13 digits (a company) or 15 (an entrepreneur) whose last one is the control digit.
bool OgrnControlMatches(QStringView AOgrn);
QString FillOgrnControl(const QString &AOgrn);

// A 20-digit account held at the bank of the 9-digit BIC: a settlement account's key is taken
// with the BIC's last three digits, a correspondent account's with "0" and the BIC's 5th and 6th
// (and it ends with the BIC's last three).
bool AccountKeyMatches(QStringView AAccount, QStringView ABic);
bool CorrAccountKeyMatches(QStringView ACorrAccount, QStringView ABic);
// The account with its 9th digit, the key, made to match.
QString FillAccountKey(const QString &AAccount, QStringView ABic);

} // namespace Rtl::Requisites
