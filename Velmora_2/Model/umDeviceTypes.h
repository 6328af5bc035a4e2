#pragma once

#include <QList>
#include <QString>

// The device types a work type allows (its DEVICE_TYPES, a component's DEVICE_TYPES_IDS: "1, 3")
// and the filter of the device lists that follows from them. Shared by the popup window's
// component card, the order tab and the service section.
namespace DeviceTypes {

// The ids of the text (empty parts skipped). Empty, with a line in the error log, when there are
// none or any part is not an integer: such a work type then offers no device.
QList<qint64> ParseDeviceTypeIDs(const QString &AText);
// "PARENT_ID in (1,3)" of the ids; for none a filter that no device passes (never the blank
// filter, which would offer them all).
QString DevicesFilter(const QList<qint64> &ATypeIDs);

} // namespace DeviceTypes
