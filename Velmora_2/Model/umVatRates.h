#pragma once

#include <QString>

// The VAT rates of accounting documents by VAT_VALUE_ID, shared by the documents section, the
// position editing and the exports.
namespace VatRates {

inline constexpr int kMinVatValueID = 0;
inline constexpr int kMaxVatValueID = 7;

// "без НДС", "0%", "5%", "7%", "9,09%", "10%", "16,67%", "20%"; empty for any other id.
QString VatLabel(int AVatValueID);
// 0, 0, 5, 7, 9.09, 10, 16.67, 20; 0 for any other id.
double VatPercent(int AVatValueID);
// The rate as the transfer document's XML writes it: "без НДС", "0%", "5%", "7%", "10/110",
// "10%", "20/120", "20%"; empty for any other id.
QString VatXmlRate(int AVatValueID);
// The VAT contained in a gross amount, unrounded: the calculated rates 4 and 6 are exactly
// 10/110 and 20/120 of it, the others g - g / (1 + rate / 100).
double VatShare(double AGross, int AVatValueID);
// The fiscal register's tax type of a receipt line whose price holds that VAT (the ids of
// kvtVAT_VALUES): 6 "Без НДС", 5 "0%", 7 "5%", 8 "7%", 4 "расч. 10/110", 2 "10%",
// 3 "расч. 20/120", 1 "20%"; -1 for any other id.
int ReceiptTaxType(int AVatValueID);

} // namespace VatRates
