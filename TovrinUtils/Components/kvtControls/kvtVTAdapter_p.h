#pragma once

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/TreeGrid/TreeGrid.Header.h"

// What every node of an adapter's grid carries.
struct TkvtVTAdapter::TNodeData {
    // The record's RecNo in the bound list; 0 = no record.
    qint32 RecNo;
    // Non-zero when the RecNo is one of a parent table (a group row).
    quint32 ParentFlag;
};

namespace kvtVTAdapterDetail {

inline TreeGrid::TAlignment ToTreeAlignment(TkvtTextAlignment AAlignment)
{
    switch (AAlignment) {
    case TkvtTextAlignment::dtaCenter: return TreeGrid::TAlignment::Center;
    case TkvtTextAlignment::dtaRight: return TreeGrid::TAlignment::Right;
    case TkvtTextAlignment::dtaLeft: break;
    }
    return TreeGrid::TAlignment::Left;
}

// The header text of a caption: the part after the first "|", or all of it.
inline QString ColumnPartOf(const QString &ACaption)
{
    const qsizetype bar = ACaption.indexOf(u'|');
    return bar < 0 ? ACaption : ACaption.mid(bar + 1);
}

} // namespace kvtVTAdapterDetail
