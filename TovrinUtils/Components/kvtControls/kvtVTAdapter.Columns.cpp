// The adapter's columns: TDataListVTreeColumn with its lookups, the column and root-node
// collections, the header, deleted-row and new-row settings, and the grid's columns kept in step.

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observable.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <algorithm>

using namespace kvtVTAdapterDetail;

// ---------------------------------------------------------------------------------------------
// TDataListVTreeColumn

TDataListVTreeColumn::TDataListVTreeColumn(TDataListVTreeColumns &ACollection) : FCollection(ACollection) {}

// The subscribed handler captures this column, so it has to be removed before the column's memory
// goes.
TDataListVTreeColumn::~TDataListVTreeColumn() { DropLookupSubscription(); }

TkvtVTAdapter *TDataListVTreeColumn::OwnerAdapter() const { return FCollection.Owner(); }

// Searched on each call, so it stays right after inserts and deletions; -1 if the collection does
// not hold the column.
int TDataListVTreeColumn::Index() const { return FCollection.IndexOf(this); }

// The setters return the column so that calls can be chained. Most just store the value; caption,
// width and alignment reach the grid's header when RebuildTreeColumns or SyncTreeColumns runs
// next.
TDataListVTreeColumn &TDataListVTreeColumn::SetFieldName(const QString &AValue)
{
    FFieldName = AValue;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetCaption(const QString &AValue)
{
    FCaption = AValue;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetWidth(int AValue)
{
    FWidth = AValue;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetAlignment(TkvtTextAlignment AValue)
{
    FAlignment = AValue;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetFormat(const QString &AValue)
{
    FFormat = AValue;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetVisible(bool AValue)
{
    // Unlike the plain setters this one is passed on to the grid at once, and only on a real
    // change.
    if (FVisible != AValue) {
        FVisible = AValue;
        if (TkvtVTAdapter *adapter = OwnerAdapter())
            adapter->ColumnVisibilityChanged(*this);
    }
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetSortField(const QString &AValue)
{
    FSortField = AValue;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetLookupDefault(const QString &AValue)
{
    FLookupDefaultValue = AValue;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetHeaderImage(int AImageIndex, THeaderImagePosition APosition)
{
    FHeaderImageIndex = AImageIndex;
    FHeaderImagePosition = APosition;
    if (TkvtVTAdapter *adapter = OwnerAdapter(); adapter && adapter->Tree())
        adapter->Tree()->Header().Invalidate();
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetImage(const QString &AImageFieldName)
{
    FImageFieldName = AImageFieldName;
    // An empty field name turns the image column back into an ordinary one.
    FIsImageColumn = !AImageFieldName.isEmpty();
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetImageList(Widgets::TImageList *AImageList)
{
    FImageList = AImageList;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetImagePosition(TImagePosition APosition)
{
    FImagePosition = APosition;
    // Image only implies no text. Going back to another position does not turn the text on again;
    // SetShowText or SetTextField does that.
    if (APosition == TImagePosition::ipOnly)
        FShowText = false;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetShowText(bool AValue)
{
    FShowText = AValue;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetTextField(const QString &AFieldName)
{
    FTextFieldName = AFieldName;
    if (!AFieldName.isEmpty()) {
        FShowText = true;
        // A text field makes no sense beside an image-only cell, so the image moves to the left of
        // the text. An empty name changes neither setting.
        if (FImagePosition == TImagePosition::ipOnly)
            FImagePosition = TImagePosition::ipLeft;
    }
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetRowNumber(bool AValue)
{
    FIsRowNumber = AValue;
    return *this;
}

// Sets three things together: the cell shows a centred box and no text. There is no parameter to
// undo it.
TDataListVTreeColumn &TDataListVTreeColumn::SetCheckBox()
{
    FIsCheckColumn = true;
    FShowText = false;
    FAlignment = TkvtTextAlignment::dtaCenter;
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetSortUp()
{
    // The sort field is read at the moment of the call, so in a chain SetFieldName and
    // SetSortField have to come before this. A column without a sort field of its own is marked by
    // its field name.
    if (TkvtVTAdapter *adapter = OwnerAdapter())
        adapter->SetSortMark(FSortField.isEmpty() ? FFieldName : FSortField, TSortDirection::asdAscending);
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetSortDown()
{
    if (TkvtVTAdapter *adapter = OwnerAdapter())
        adapter->SetSortMark(FSortField.isEmpty() ? FFieldName : FSortField, TSortDirection::asdDescending);
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::SetLookup(TkvtDataList *ALookupList, const QString &AKeyField,
                                                      const QString &ADisplayField)
{
    // Has to come first: unsubscribing needs the old table, which the next line replaces.
    DropLookupSubscription();
    FLookupList = ALookupList;
    FLookupKeyField = AKeyField;
    FLookupDisplayField = ADisplayField;
    // Texts cached from the previous table or fields must not be served for the new ones.
    InvalidateLookupCache();
    // A null table leaves the column without a lookup, and GetLookupValue then returns the key's
    // own text.
    if (!ALookupList)
        return *this;
    // The table may be destroyed before the column, which then has to drop its pointer. With an
    // adapter as context the connection also ends with the adapter; without one only
    // DropLookupSubscription or ForgetLookupList ends it.
    const auto gone = [this] { ForgetLookupList(); };
    if (TkvtVTAdapter *adapter = OwnerAdapter())
        FLookupListGone = QObject::connect(ALookupList, &QObject::destroyed, adapter, gone);
    else
        FLookupListGone = QObject::connect(ALookupList, &QObject::destroyed, gone);
    // Not on loads: a load clears the table first, which is heard.
    using enum TObservableEventType;
    FLookupSubscription = GetDataListObservable(ALookupList)->Subscribe(
        {oetRecordAdded, oetRecordDeleted, oetRecordModified, oetFieldChanged, oetDataCleared},
        [this](const TObservableEvent &) {
            // The cache is only marked stale here. It is rebuilt by the first cell that asks for a
            // text, so a hundred changes in a row before a paint cost one rebuild.
            InvalidateLookupCache();
            RepaintOwnerTree();
        });
    return *this;
}

TDataListVTreeColumn &TDataListVTreeColumn::ClearLookup()
{
    // The default value stays set; only the table, its fields and the cached texts go.
    DropLookupSubscription();
    InvalidateLookupCache();
    FLookupKeyField.clear();
    FLookupDisplayField.clear();
    return *this;
}

void TDataListVTreeColumn::DropLookupSubscription()
{
    // Unsubscribed whenever the table is still there, also while the adapter goes away: the
    // handler would otherwise outlive the column.
    if (FLookupSubscription != 0 && FLookupList) {
        // This also runs from the destructor, where an exception that got out would end the
        // program.
        try {
            GetDataListObservable(FLookupList)->Unsubscribe(FLookupSubscription);
        } catch (const std::exception &) {
        }
    }
    // Cleared whether or not the unsubscribe worked, which makes a second call harmless.
    FLookupSubscription = 0;
    QObject::disconnect(FLookupListGone);
    FLookupList = nullptr;
}

// Runs while the table is being destroyed. QObject emits destroyed from its own destructor, when
// the derived parts are already gone, so the table must not be asked to unsubscribe; the id and
// pointer are just dropped.
void TDataListVTreeColumn::ForgetLookupList()
{
    FLookupSubscription = 0;
    QObject::disconnect(FLookupListGone);
    FLookupList = nullptr;
    InvalidateLookupCache();
    RepaintOwnerTree();
}

bool TDataListVTreeColumn::IsLookup() const
{
    // All three parts are needed; with one missing the column shows its plain value.
    return FLookupList && !FLookupKeyField.isEmpty() && !FLookupDisplayField.isEmpty();
}

void TDataListVTreeColumn::InvalidateLookupCache()
{
    FLookupCache.clear();
    FLookupCacheBuilt = false;
    // Clearing the failure as well lets the next cell try again, even within the same paint.
    FLookupBuildFailed = false;
}

// Reads the whole table once into a map from key text to display text, so a cell costs one map
// lookup instead of a search. The caller must have checked IsLookup, since the table is used
// without a test.
void TDataListVTreeColumn::BuildLookupCache()
{
    FLookupCache.clear();
    FLookupCacheBuilt = false;
    TkvtVTAdapter *adapter = OwnerAdapter();
    try {
        // The read lock is held over the whole loop, because the record pointers are only good
        // while no other thread changes the list.
        const Threading::TReadGuard read(FLookupList->Lock());
        for (const TkvtDataRecord *record : FLookupList->GetAll()) {
            const TFieldValue key = record->GetField(FLookupKeyField);
            const QString keyText = key.IsNull() ? QString() : key.AsString();
            // Null and empty keys are left out, as GetLookupValue answers those with the default.
            // If two records share a key, the later one wins.
            if (!keyText.isEmpty())
                FLookupCache.insert(keyText, record->GetField(FLookupDisplayField).AsString());
        }
        FLookupCacheBuilt = true;
        FLookupBuildFailed = false;
    } catch (const std::exception &) {
        // A half-filled map would show some texts and default others, so a failed build leaves
        // none at all.
        FLookupCache.clear();
        FLookupBuildFailed = true;
        // Remembers the paint in which the build failed, for the retry rule in GetLookupValue.
        FLookupFailedInPaint = adapter ? adapter->PaintCycle() : 0;
    }
}

// Turns a key into the text a cell shows. Keys are compared as text, so an integer 7 finds a
// record whose key is the string "7". The default is returned for an empty key, an unknown key and
// a cache that could not be built.
QString TDataListVTreeColumn::GetLookupValue(const TFieldValue &AKey)
{
    if (!IsLookup())
        return AKey.AsString();
    if (!FLookupCacheBuilt) {
        // A build that failed is not tried again in the same paint: every cell would repeat it.
        const TkvtVTAdapter *adapter = OwnerAdapter();
        // If the build fails in paint 12, the remaining cells of paint 12 show the default and the
        // first cell of paint 13 tries again. Without an adapter or a tree there is no paint to go
        // by, so each call retries.
        const bool retry = !FLookupBuildFailed || !adapter || !adapter->Tree() ||
                           adapter->PaintCycle() != FLookupFailedInPaint;
        if (retry)
            BuildLookupCache();
    }
    const QString keyText = AKey.IsNull() ? QString() : AKey.AsString();
    if (keyText.isEmpty())
        return FLookupDefaultValue;
    return FLookupCache.value(keyText, FLookupDefaultValue);
}

const QString &TDataListVTreeColumn::GetEffectiveTextFieldName() const
{
    // Lets an image column take its text from another field than its own.
    return FTextFieldName.isEmpty() ? FFieldName : FTextFieldName;
}

// Copies the stored settings directly, past the setters, so no visibility change is sent to the
// grid. The lookup table with its key and display fields and the image list stay as the target has
// them.
void TDataListVTreeColumn::Assign(const TDataListVTreeColumn &ASource)
{
    if (&ASource == this)
        return;
    FFieldName = ASource.FFieldName;
    FCaption = ASource.FCaption;
    FWidth = ASource.FWidth;
    FAlignment = ASource.FAlignment;
    FFormat = ASource.FFormat;
    FVisible = ASource.FVisible;
    FSortField = ASource.FSortField;
    FLookupDefaultValue = ASource.FLookupDefaultValue;
    FHeaderImageIndex = ASource.FHeaderImageIndex;
    FHeaderImagePosition = ASource.FHeaderImagePosition;
    FIsImageColumn = ASource.FIsImageColumn;
    FImageFieldName = ASource.FImageFieldName;
    FImagePosition = ASource.FImagePosition;
    FShowText = ASource.FShowText;
    FTextFieldName = ASource.FTextFieldName;
    FIsRowNumber = ASource.FIsRowNumber;
    FIsCheckColumn = ASource.FIsCheckColumn;
}

QString TDataListVTreeColumn::DisplayName() const { return FCaption.isEmpty() ? FFieldName : FCaption; }

void TDataListVTreeColumn::RepaintOwnerTree() const
{
    if (const TkvtVTAdapter *adapter = OwnerAdapter())
        adapter->RepaintTree();
}

// ---------------------------------------------------------------------------------------------
// TDataListVTreeColumns

TDataListVTreeColumns::~TDataListVTreeColumns() { FItems.clear(); }

TDataListVTreeColumn &TDataListVTreeColumns::Add() { return Insert(Count()); }

TDataListVTreeColumn &TDataListVTreeColumns::Insert(int AIndex)
{
    // An index out of range is moved to the nearest end: with 3 columns, -1 inserts at 0 and 9
    // appends at 3.
    const int index = std::clamp(AIndex, 0, Count());
    auto column = std::unique_ptr<TDataListVTreeColumn>(new TDataListVTreeColumn(*this));
    // Taken before the move, which empties the local pointer. The reference survives later inserts
    // because the vector holds pointers, and ends when the column is deleted.
    TDataListVTreeColumn &result = *column;
    FItems.insert(FItems.begin() + index, std::move(column));
    return result;
}

int TDataListVTreeColumns::IndexOf(const TDataListVTreeColumn *AColumn) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == AColumn)
            return int(i);
    return -1;
}

void TDataListVTreeColumns::Delete(int AIndex)
{
    // A bad index is ignored. The column is destroyed here, but the grid's own columns are not
    // touched.
    if (AIndex >= 0 && AIndex < Count())
        FItems.erase(FItems.begin() + AIndex);
}

void TDataListVTreeColumns::Clear() { FItems.clear(); }

void TDataListVTreeColumns::Assign(const TDataListVTreeColumns &ASource)
{
    // Without this test the clear below would empty the source as well.
    if (&ASource == this)
        return;
    FItems.clear();
    for (const auto &source : ASource.FItems)
        Add().Assign(*source);
}

// ---------------------------------------------------------------------------------------------
// Settings objects

TkvtHeaderSettings::TkvtHeaderSettings() { FFont.OnChange = [this] { Changed(); }; }

void TkvtHeaderSettings::SetImages(Widgets::TImageList *AValue)
{
    // Setting the same list again raises no change.
    if (FImages == AValue)
        return;
    FImages = AValue;
    Changed();
}

void TkvtHeaderSettings::Assign(const TkvtSettings &ASource)
{
    // Settings of another type are left to the base class to deal with.
    const auto *source = dynamic_cast<const TkvtHeaderSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    FImages = source->FImages;
    AssignFontQuietly(FFont, source->FFont);
    // Comes last, so listeners see the fields, the images and the font all in their new state.
    Changed();
}

TDeletedRecordsSettings::TDeletedRecordsSettings()
    : FFont(QStringLiteral("Segoe UI"), 10, Widgets::RGBColor(0xC04040), Widgets::TFontStyle::fsStrikeOut)
{
    FFont.OnChange = [this] { Changed(); };
}

bool TDeletedRecordsSettings::IsDeleted(const TkvtDataRecord *ARec) const
{
    // The record is asked whether it has the field before the value is read, so a list without the
    // deleted mark simply has no deleted rows.
    return F.Enabled && ARec && !F.FieldName.isEmpty() && ARec->HasField(F.FieldName) &&
           ARec->GetField(F.FieldName).AsBoolean();
}

void TDeletedRecordsSettings::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TDeletedRecordsSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    AssignFontQuietly(FFont, source->FFont);
    Changed();
}

TkvtNewRecords::TkvtNewRecords() : FFont(QStringLiteral("Segoe UI"), 10, Widgets::RGBColor(0x808080))
{
    FFont.OnChange = [this] { Changed(); };
}

void TkvtNewRecords::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtNewRecords *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    AssignFontQuietly(FFont, source->FFont);
    Changed();
}

// ---------------------------------------------------------------------------------------------
// Root nodes

void TRootNode::SetCaption(const QString &AValue)
{
    // Like the other two setters it stays quiet if nothing changes, which spares the owner a
    // needless RootNodesChanged.
    if (FCaption != AValue) {
        FCaption = AValue;
        Changed();
    }
}

void TRootNode::SetImageIndex(int AValue)
{
    if (FImageIndex != AValue) {
        FImageIndex = AValue;
        Changed();
    }
}

void TRootNode::SetTag(qintptr AValue)
{
    if (FTag != AValue) {
        FTag = AValue;
        Changed();
    }
}

int TRootNode::Index() const { return FCollection.IndexOf(this); }

// A node does not reach the adapter itself: the call goes through the collection to its owner.
void TRootNode::Changed() { FCollection.Changed(); }

TRootNode &TRootNodes::Add() { return Insert(Count()); }

TRootNode &TRootNodes::Insert(int AIndex)
{
    const int index = std::clamp(AIndex, 0, Count());
    auto node = std::unique_ptr<TRootNode>(new TRootNode(*this));
    TRootNode &result = *node;
    FItems.insert(FItems.begin() + index, std::move(node));
    // The owner is told before the caller has set a caption, so each setter that follows reports
    // again.
    Changed();
    return result;
}

int TRootNodes::IndexOf(const TRootNode *AItem) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == AItem)
            return int(i);
    return -1;
}

void TRootNodes::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        return;
    // Pointers to this node end here; those to the other nodes stay good, only their indexes
    // shift.
    FItems.erase(FItems.begin() + AIndex);
    Changed();
}

void TRootNodes::Clear()
{
    FItems.clear();
    Changed();
}

void TRootNodes::Assign(const TRootNodes &ASource)
{
    if (&ASource == this)
        return;
    FItems.clear();
    for (const auto &source : ASource.FItems) {
        // Nodes are built directly instead of through Add, so the owner hears of one change and
        // not one for each node.
        auto node = std::unique_ptr<TRootNode>(new TRootNode(*this));
        node->FCaption = source->FCaption;
        node->FImageIndex = source->FImageIndex;
        node->FTag = source->FTag;
        // The grid node is not copied: it belongs to the source's tree.
        node->FData = source->FData;
        FItems.push_back(std::move(node));
    }
    Changed();
}

TRootNode *TRootNodes::FindByCaption(const QString &ACaption) const
{
    // Case is ignored, and of several nodes with the same caption the first is returned.
    for (const auto &item : FItems)
        if (item->FCaption.compare(ACaption, Qt::CaseInsensitive) == 0)
            return item.get();
    return nullptr;
}

TRootNode *TRootNodes::FindByNode(const TreeGrid::TTreeNode *ANode) const
{
    // Without this test a null argument would match an item that has no grid node yet.
    if (!ANode)
        return nullptr;
    for (const auto &item : FItems)
        if (item->FNode == ANode)
            return item.get();
    return nullptr;
}

void TRootNodes::Changed()
{
    // A collection without an owner can be filled freely; nobody is told.
    if (FOwner)
        FOwner->RootNodesChanged();
}

// ---------------------------------------------------------------------------------------------
// The adapter's columns

TDataListVTreeColumn &TkvtVTAdapter::AddColumn(const QString &ACaption, const QString &AFieldName,
                                               const QString &ASortField, int AWidth, TkvtTextAlignment AAlignment)
{
    TDataListVTreeColumn &column = FColumns.Add();
    // The fields are set directly and the grid's columns are rebuilt once afterwards, so the new
    // header appears complete.
    column.FCaption = ACaption;
    column.FFieldName = AFieldName;
    column.FSortField = ASortField;
    column.FWidth = AWidth;
    column.FAlignment = AAlignment;
    RebuildTreeColumns();
    return column;
}

TDataListVTreeColumn &TkvtVTAdapter::AddRowNumberColumn(const QString &ACaption, int AWidth)
{
    TDataListVTreeColumn &column = FColumns.Add();
    column.FCaption = ACaption;
    column.FWidth = AWidth;
    column.FAlignment = TkvtTextAlignment::dtaRight;
    column.FIsRowNumber = true;
    return column;
}

TDataListVTreeColumn &TkvtVTAdapter::AddImageColumn(const QString &ACaption, const QString &AImageFieldName,
                                                    int AWidth)
{
    TDataListVTreeColumn &column = FColumns.Add();
    column.FCaption = ACaption;
    column.FWidth = AWidth;
    column.FAlignment = TkvtTextAlignment::dtaCenter;
    column.SetImage(AImageFieldName);
    // Set after SetImage, which handles only the field name and the image flag. Together with the
    // next line it makes the cell show a picture alone.
    column.FImagePosition = TImagePosition::ipOnly;
    column.FShowText = false;
    RebuildTreeColumns();
    return column;
}

void TkvtVTAdapter::ClearColumns()
{
    FColumns.Clear();
    RebuildTreeColumns();
}

void TkvtVTAdapter::CreateColumnsFromFieldDefs()
{
    // Without definitions the existing columns are kept and not cleared.
    if (!FDataList || FDataList->FieldDefs().IsEmpty())
        return;
    // A text column takes this many pixels per character of its size, up to the widest.
    constexpr int kPixelsPerChar = 7;
    constexpr int kMaxTextWidth = 250;
    constexpr int kUnsizedTextWidth = 120;
    const TkvtFieldDefs &defs = FDataList->FieldDefs();
    // From here on references to the earlier columns, including those AddColumn returned, are no
    // longer valid.
    FColumns.Clear();
    for (int i = 0; i < defs.Count(); ++i) {
        const TkvtFieldDef &def = defs.Items(i);
        int width = 0;
        TkvtTextAlignment alignment = TkvtTextAlignment::dtaLeft;
        QString format;
        switch (def.FieldType()) {
        case TThSafeFieldType::tftInteger:
            width = 80;
            alignment = TkvtTextAlignment::dtaRight;
            break;
        case TThSafeFieldType::tftFloat:
            width = 100;
            alignment = TkvtTextAlignment::dtaRight;
            break;
        case TThSafeFieldType::tftBoolean:
            width = 60;
            alignment = TkvtTextAlignment::dtaCenter;
            break;
        case TThSafeFieldType::tftDateTime:
            width = 130;
            alignment = TkvtTextAlignment::dtaCenter;
            format = QStringLiteral("dd.mm.yyyy hh:nn");
            break;
        case TThSafeFieldType::tftString:
        case TThSafeFieldType::tftNull:
            // A size of 20 gives 7 * 20 = 140 pixels; a size of 40 would give 280 and is cut to
            // 250. No size means 120.
            width = def.Size() > 0 ? std::min(kPixelsPerChar * def.Size(), kMaxTextWidth) : kUnsizedTextWidth;
            break;
        }
        TDataListVTreeColumn &column = FColumns.Add();
        column.FCaption = def.DisplayName().isEmpty() ? def.FieldName() : def.DisplayName();
        column.FFieldName = def.FieldName();
        column.FWidth = width;
        column.FAlignment = alignment;
        column.FFormat = format;
    }
    // Called once after the loop, so the grid is not rebuilt for each field.
    RebuildTreeColumns();
}

TDataListVTreeColumn *TkvtVTAdapter::GetColumnByFieldName(const QString &AFieldName) const
{
    // Case is ignored, and the first match in column order wins if two columns show the same
    // field.
    for (int i = 0; i < FColumns.Count(); ++i)
        if (FColumns[i].FieldName().compare(AFieldName, Qt::CaseInsensitive) == 0)
            return &FColumns[i];
    return nullptr;
}

// The pointers are still owned by the adapter's collection and end when a column is deleted or the
// columns are cleared.
std::vector<TDataListVTreeColumn *> TkvtVTAdapter::GetColumnsArray() const
{
    std::vector<TDataListVTreeColumn *> result;
    result.reserve(size_t(FColumns.Count()));
    for (int i = 0; i < FColumns.Count(); ++i)
        result.push_back(&FColumns[i]);
    return result;
}

namespace {

// Used by both RebuildTreeColumns and SyncTreeColumns, so the two give a header column the same
// settings. The caption is centred whatever the alignment of the cells.
void ApplyToHeaderColumn(TreeGrid::TTreeColumn &AHeaderColumn, const TDataListVTreeColumn &AColumn)
{
    AHeaderColumn.SetText(ColumnPartOf(AColumn.Caption()));
    AHeaderColumn.SetWidth(AColumn.Width());
    AHeaderColumn.SetCaptionAlignment(TreeGrid::TAlignment::Center);
    AHeaderColumn.SetAlignment(ToTreeAlignment(AColumn.Alignment()));
    AHeaderColumn.SetImageIndex(AColumn.HeaderImageIndex());
    AHeaderColumn.SetVisible(AColumn.Visible());
}

} // namespace

void TkvtVTAdapter::RebuildTreeColumns()
{
    // Cleared even without a tree, so no mapping from an earlier grid is left behind.
    FTreeColumnMap.clear();
    if (!FTree)
        return;
    TreeGrid::TTreeColumns &columns = FTree->Header().Columns();
    columns.BeginUpdate();
    columns.Clear();
    for (int i = 0; i < FColumns.Count(); ++i) {
        ApplyToHeaderColumn(columns.Add(), FColumns[i]);
        // The position in the map is the grid column and the value the adapter's column. Both
        // count alike here: three columns give 0, 1, 2.
        FTreeColumnMap.push_back(i);
    }
    columns.EndUpdate();
    // A height of 0 or less leaves the grid's own header height alone.
    if (FHeader.Height() > 0)
        FTree->Header().SetHeight(FHeader.Height());
    // A tree shows one header-less column with the first column's texts.
    if (FUseTreeMode && FTreeEventsInstalled)
        ApplyTreeModeColumns();
}

// Brings the grid in step without dropping its columns as RebuildTreeColumns does: the surplus
// goes, the shortage is filled, and all remaining columns get the adapter's settings.
void TkvtVTAdapter::SyncTreeColumns()
{
    if (!FTree)
        return;
    TreeGrid::TTreeColumns &columns = FTree->Header().Columns();
    columns.BeginUpdate();
    // Removed from the end, so the indexes of the others hold: with 5 in the grid and 3 in the
    // adapter, columns 4 and 3 go.
    while (columns.Count() > FColumns.Count())
        columns.Delete(columns.Count() - 1);
    while (columns.Count() < FColumns.Count())
        columns.Add();
    // The counts are equal by now, which lets the loop below use one index for both sides.
    FTreeColumnMap.clear();
    for (int i = 0; i < FColumns.Count(); ++i) {
        ApplyToHeaderColumn(columns[i], FColumns[i]);
        FTreeColumnMap.push_back(i);
    }
    columns.EndUpdate();
}

void TkvtVTAdapter::InvalidateAllLookupCaches()
{
    for (int i = 0; i < FColumns.Count(); ++i)
        FColumns[i].InvalidateLookupCache();
    // One repaint for all columns; the caches are refilled as its cells ask for their texts.
    RepaintTree();
}

void TkvtVTAdapter::RefreshLookupCache(const QString &AFieldName)
{
    // An unknown field name is ignored, without a repaint.
    if (TDataListVTreeColumn *column = GetColumnByFieldName(AFieldName)) {
        column->InvalidateLookupCache();
        RepaintTree();
    }
}

void TkvtVTAdapter::ColumnVisibilityChanged(const TDataListVTreeColumn &AColumn)
{
    if (!FTree)
        return;
    const int index = AColumn.Index();
    TreeGrid::TTreeColumns &columns = FTree->Header().Columns();
    // The grid may hold fewer columns than the adapter, for instance before a rebuild, so the
    // index is checked against the grid. A column skipped here gets its visibility from the next
    // rebuild.
    if (index >= 0 && index < columns.Count()) {
        columns[index].SetVisible(AColumn.Visible());
        RepaintTree();
    }
}
