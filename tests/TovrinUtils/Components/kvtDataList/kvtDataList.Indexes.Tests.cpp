/*
 * Checks the integer list, text map, hash index and two B-trees that back record lookup, comparing
 * them with hand-worked lists or with a plain std::map or full scan kept beside them. The hash
 * index tests build rows in a shared fixture table, feed them to an index and expect RecNos back
 * in the order they were added. Tests common to both trees are written once and reach each tree
 * through a small adapter that supplies its types, keys and comparison. The later tests cover what
 * is particular to one tree, such as comparing variants of different kinds or Russian text order.
 * Random runs use fixed seeds, and the trees are often built with a small degree so that few keys
 * already give many nodes.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Indexes.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;
using Rtl::TVariant;

namespace {

// Lets a braced list stand inside an EXPECT macro: the preprocessor splits arguments at commas
// within bare braces, but not within the parentheses of this call.
QList<qint32> L(std::initializer_list<qint32> AValues) { return QList<qint32>(AValues); }

// ---------------------------------------------------------------------------------------------
// TkvtIntList

TEST(IntList, KeepsInsertionOrderAcrossInlineAndHeapStorage)
{
    struct TCase {
        const char *Name;
        std::vector<qint32> Values;
    };
    const TCase cases[] = {
        {"empty", {}},
        {"inline", {7, 3}},
        {"ascending on the heap", {1, 2, 5, 9, 12, 40}},
        {"unordered on the heap", {9, 1, 9, 4, 2, 8, 3}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtIntList list;
        for (const qint32 value : c.Values)
            list.Append(value);
        ASSERT_EQ(list.Count(), qsizetype(c.Values.size()));
        EXPECT_TRUE(std::equal(list.begin(), list.end(), c.Values.begin(), c.Values.end()));
        // The probes fall below, between, on and above the stored values. For 1, 2, 5, 9, 12, 40
        // that means 0 below, 3, 4 and 6 in gaps, and 41 past the end, where a search that relies
        // on ascending order could stop wrongly.
        for (const qint32 probe : {0, 1, 3, 4, 6, 9, 40, 41}) {
            const bool expected = std::find(c.Values.begin(), c.Values.end(), probe) != c.Values.end();
            EXPECT_EQ(list.Contains(probe), expected) << probe;
        }
        // The copy is taken before the move, so it also shows that emptying the source does not
        // disturb a copy. The standard promises only a valid state for moved-from library types;
        // this list has to end up empty.
        const TkvtIntList copy = list;
        TkvtIntList moved = std::move(list);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(copy.ToList(), moved.ToList());
        EXPECT_EQ(moved.ToList(), QList<qint32>(c.Values.begin(), c.Values.end()));
    }
}

TEST(IntList, RemoveFirst_TakesOnlyTheFirstOccurrence)
{
    TkvtIntList list;
    for (const qint32 value : {5, 2, 5, 7, 5})
        list.Append(value);
    EXPECT_TRUE(list.RemoveFirst(5));
    EXPECT_EQ(list.ToList(), L({2, 5, 7, 5}));
    // 4 lies between values that are present, so the miss has to come from a real comparison, and
    // a failed removal must leave the order as it was.
    EXPECT_FALSE(list.RemoveFirst(4));
    EXPECT_EQ(list.ToList(), L({2, 5, 7, 5}));

    TkvtIntList ascending;
    for (const qint32 value : {1, 3, 5, 7, 9})
        ascending.Append(value);
    EXPECT_TRUE(ascending.RemoveFirst(5));
    EXPECT_FALSE(ascending.RemoveFirst(5));
    EXPECT_FALSE(ascending.Contains(5));
    EXPECT_EQ(ascending.ToList(), L({1, 3, 7, 9}));
    // The list is now 1, 3, 7, 9, 2. A binary search for 2 would look between 1 and 3 and miss it,
    // so the append has to end any shortcut based on ascending order.
    ascending.Append(2);
    EXPECT_TRUE(ascending.Contains(2)) << "a list that stopped ascending is searched in full";
}

// ---------------------------------------------------------------------------------------------
// TkvtTextMap

TEST(TextMap, AgreesWithAPlainMapThroughAddsAndRemoves)
{
    TkvtTextMap map;
    // Maps each live key to the entry number the map gave it, so that a number that changes later
    // is noticed.
    std::map<QString, qint32> model;
    std::mt19937 random(3);
    // Keys of different lengths, so that removals leave enough dead text to compact.
    auto keyOf = [](int ANumber) { return u"ключ"_s + QString::number(ANumber) + QString(ANumber % 23, u'x'); };
    for (int step = 0; step < 30000; ++step) {
        // 2500 possible keys over 30000 steps bring the same keys back many times, so entries are
        // removed and added again rather than only piling up.
        const int number = int(random() % 2500);
        const QString key = keyOf(number);
        const auto known = model.find(key);
        if (random() % 3 == 0) {
            // Remove takes an entry number, not a key, so the key is looked up first; a negative
            // result means it is absent and there is nothing to remove.
            const qint32 id = map.Find(key);
            ASSERT_EQ(id >= 0, known != model.end()) << step;
            if (id >= 0) {
                map.Remove(id);
                model.erase(known);
            }
            continue;
        }
        bool added = false;
        const qint32 id = map.FindOrAdd(key, added);
        ASSERT_EQ(added, known == model.end()) << step;
        if (added) {
            // The number is appended only when the entry is new, so a live entry holds exactly one
            // value. If a key added again after a removal came back with its old values, the count
            // of 1 checked at the end would fail.
            map.Values(id).Append(number);
            model.emplace(key, id);
        } else {
            ASSERT_EQ(id, known->second) << "an entry keeps its number while it lives";
        }
    }
    ASSERT_EQ(map.Count(), qsizetype(model.size()));
    qsizetype live = 0;
    // IdBound is an exclusive upper limit on entry numbers, not a count. Numbers freed by removals
    // may lie below it, so walking the entries needs IsLive to skip them.
    for (qint32 id = 0; id < map.IdBound(); ++id)
        live += map.IsLive(id);
    EXPECT_EQ(live, map.Count());
    for (const auto &[key, id] : model) {
        ASSERT_EQ(map.Find(key), id);
        EXPECT_EQ(map.Key(id), key);
        ASSERT_EQ(map.Values(id).Count(), 1);
        // Rebuilding the key from the stored number proves that the values still belong to this
        // key, and not to another entry whose place was moved or reused.
        EXPECT_EQ(keyOf(map.Values(id)[0]), key);
    }

    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Find(keyOf(1)), -1);
}

TEST(TextMap, TheEmptyTextIsAKeyLikeAnyOther)
{
    TkvtTextMap map;
    // Reserved room must not look like content: the lookup that follows still has to miss.
    map.Reserve(1000);
    EXPECT_EQ(map.Find(QString()), -1);
    bool added = false;
    const qint32 empty = map.FindOrAdd(QString(), added);
    EXPECT_TRUE(added);
    const qint32 text = map.FindOrAdd(u"a"_s, added);
    EXPECT_EQ(map.Find(u""_s), empty);
    EXPECT_TRUE(map.Key(empty).isEmpty());
    map.Remove(empty);
    EXPECT_EQ(map.Find(QString()), -1);
    // Removing one entry must neither renumber its neighbour nor cut off the lookup path to it.
    EXPECT_EQ(map.Find(u"a"_s), text);
}

// ---------------------------------------------------------------------------------------------
// TkvtHashIndex

class HashIndexTest : public ::testing::Test {
protected:
    // A null value loads no field at all, so the index meets a record without "Name" rather than
    // one holding a null. Tests keep the returned pointers while adding more rows, so they count
    // on FTable leaving earlier records in place.
    TkvtDataRecord *Row(const TFieldValue &AValue)
    {
        TkvtDataRecord *record = FTable.Add();
        if (!AValue.IsNull())
            record->LoadField(u"Name"_s, AValue);
        return record;
    }

    // GoogleTest builds a new fixture for each test, so the table starts empty and RecNos begin at
    // 1 again.
    TkvtDataList FTable;
};

TEST_F(HashIndexTest, Find_FoldsCaseUnlessCaseSensitive)
{
    struct TCase {
        const char *Name;
        bool CaseSensitive;
        QString Stored;
        QString Sought;
        bool Found;
    };
    const TCase cases[] = {
        {"insensitive, Latin", false, u"Abc"_s, u"aBC"_s, true},
        {"insensitive, Cyrillic", false, u"Иванов"_s, u"иВАНОВ"_s, true},
        {"sensitive, same spelling", true, u"Abc"_s, u"Abc"_s, true},
        {"sensitive, other case", true, u"Abc"_s, u"aBC"_s, false},
        {"sensitive, Cyrillic other case", true, u"Иванов"_s, u"иванов"_s, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The index is new for each case although the rows pile up in FTable, so a hit can come
        // only from this case's record.
        TkvtHashIndex index(u"Name"_s, c.CaseSensitive, 0);
        const TkvtDataRecord *record = Row(c.Stored);
        index.AddRecord(record);
        EXPECT_EQ(index.ContainsKey(c.Sought), c.Found);
        EXPECT_EQ(index.Find(c.Sought), c.Found ? L({record->RecNo()}) : L({}));
        // FindFirst answers 0 for a miss, which works because RecNos start at 1.
        EXPECT_EQ(index.FindFirst(c.Sought), c.Found ? record->RecNo() : 0);
    }
}

TEST_F(HashIndexTest, Keys_NullAndEmptyTextShareOneKeyAndEqualTextsOfOtherKindsToo)
{
    // The rows are loaded under "Name" while the index is given "NAME", so the field must be found
    // whatever the case of its name.
    TkvtHashIndex index(u"NAME"_s, false, 16);
    const qint32 nullRec = Row(TFieldValue::Null())->RecNo();
    const qint32 emptyRec = Row(u""_s)->RecNo();
    const qint32 intRec = Row(5)->RecNo();
    const qint32 textRec = Row(u"5"_s)->RecNo();
    for (qint32 recNo = 1; recNo <= FTable.Count(); ++recNo)
        index.AddRecordFast(FTable.FindByRecNo(recNo));

    EXPECT_EQ(index.Find(TFieldValue::Null()), L({nullRec, emptyRec}));
    EXPECT_EQ(index.Find(u""_s), L({nullRec, emptyRec}));
    EXPECT_EQ(index.Find(5), L({intRec, textRec}));
    EXPECT_EQ(index.Find(u"5"_s), L({intRec, textRec}));
    // Four records give two keys: the empty text for RecNos 1 and 2, and "5" for RecNos 3 and 4.
    // GetTotalCount counts RecNos, GetKeyCount distinct keys.
    EXPECT_EQ(index.GetKeyCount(), 2);
    EXPECT_EQ(index.GetTotalCount(), 4);
    EXPECT_EQ(index.FindFirst(u"absent"_s), 0);
    EXPECT_FALSE(index.ContainsKey(u"absent"_s));
    EXPECT_TRUE(index.Find(u"absent"_s).isEmpty());
}

// Keys are built without copies where they can be; they must be the value's text lower-cased as a
// whole, whatever the kind and however the text folds.
TEST_F(HashIndexTest, NormalizeKey_IsTheTextLowerCasedAsAWhole)
{
    kvtDataListTest::TClientFormatScope format(u',');
    // Values where a shortcut can go wrong. The smallest qint64 has no positive counterpart, so
    // its digits can't be made by negating it. U+10400 takes two UTF-16 units and lower-cases only
    // as a pair, and "İ" may change the length of the text when lowered.
    const TFieldValue values[] = {
        0, -7, qint64(1234567890123), std::numeric_limits<qint64>::min(), 1.5, 1e20, true, false,
        Rtl::TDateTime(45000.5), u"abc"_s, u"ABC Def"_s, u"Ёлка ПАЛКА"_s, u"İstanbul"_s, u"x\U00010400y"_s,
        u"\U00010428"_s, u"ΣΑΣ"_s, u"ǅ"_s,
    };
    for (const bool caseSensitive : {false, true}) {
        const TkvtHashIndex index(u"NAME"_s, caseSensitive, 0);
        for (const TFieldValue &value : values) {
            SCOPED_TRACE(value.AsString().toStdString());
            // The expected key comes from the value's own text, so any faster way of building keys
            // has to match AsString, with toLower applied only when case is ignored.
            EXPECT_EQ(index.NormalizeKey(value), caseSensitive ? value.AsString() : value.AsString().toLower());
        }
    }
    TkvtHashIndex index(u"NAME"_s, false, 0);
    const qint32 upper = Row(u"İSTANBUL \U00010400"_s)->RecNo();
    index.AddRecord(FTable.FindByRecNo(upper));
    // The sought text is already lower-cased and is folded again by the lookup, so folding twice
    // must give the same key as folding the stored upper-case text once.
    EXPECT_EQ(index.FindFirst(u"İSTANBUL \U00010400"_s.toLower()), upper);
    EXPECT_EQ(index.FindFirst(std::numeric_limits<qint64>::min()), 0);
}

TEST_F(HashIndexTest, AddRecord_ListsARecNoOnceWhileAddRecordFastAppendsBlindly)
{
    const TkvtDataRecord *record = Row(u"x"_s);
    TkvtHashIndex checked(u"name"_s, false, 0);
    checked.AddRecord(record);
    // The second call must find the RecNo already under its key and leave the list alone.
    checked.AddRecord(record);
    EXPECT_EQ(checked.Find(u"x"_s), L({record->RecNo()}));
    EXPECT_EQ(checked.GetTotalCount(), 1);

    TkvtHashIndex fast(u"name"_s, false, 0);
    fast.AddRecordFast(record);
    // Without that check the RecNo is listed twice and counted twice, so a caller of AddRecordFast
    // must hand over each record once only.
    fast.AddRecordFast(record);
    EXPECT_EQ(fast.Find(u"x"_s), L({record->RecNo(), record->RecNo()}));
    EXPECT_EQ(fast.GetTotalCount(), 2);
}

// A batch of cells, grown from nothing and from a presized map, lists every key as the cells
// added one by one do: repeated keys, nulls, other kinds and folded case across the groups.
TEST_F(HashIndexTest, AddValuesFast_AgreesWithAddValueFast)
{
    std::vector<TFieldValue> values;
    std::vector<qint32> recNos;
    for (int i = 0; i < 1000; ++i) {
        // The kinds take turns so that equal keys arrive far apart and in different forms. i = 5
        // gives the integer 5 and i = 116 the text "5"; i = 2 gives "Заказ 2" and i = 507 gives
        // "заКАЗ 2", the same key once case is folded.
        switch (i % 5) {
        case 0: values.emplace_back(qint64(i % 37)); break;
        case 1: values.emplace_back(QString::number(i % 37)); break;
        case 2: values.emplace_back(i % 3 ? u"Заказ %1"_s.arg(i % 101) : u"заКАЗ %1"_s.arg(i % 101)); break;
        case 3: values.emplace_back(i % 2 ? TFieldValue::Null() : TFieldValue(u""_s)); break;
        default: values.emplace_back(1.5 * (i % 11)); break;
        }
        recNos.push_back(i + 1);
    }
    for (const int capacity : {0, 1000}) {
        SCOPED_TRACE(capacity);
        TkvtHashIndex single(u"NAME"_s, false, capacity);
        TkvtHashIndex batch(u"NAME"_s, false, capacity);
        for (size_t i = 0; i < values.size(); ++i)
            single.AddValueFast(recNos[i], values[i]);
        // Uneven pieces, so that groups end inside and at the ends of each call.
        for (size_t from = 0, size = 1; from < values.size(); from += size, size = size * 3 % 47 + 1) {
            // The pieces run 1, 4, 13, 40, 27 and so on, never above 47. The last one is cut to
            // what remains, because subspan past the end is undefined; the cut also makes the loop
            // end exactly at the last value.
            size = std::min(size, values.size() - from);
            batch.AddValuesFast(std::span(recNos).subspan(from, size), std::span(values).subspan(from, size));
        }
        EXPECT_EQ(batch.GetKeyCount(), single.GetKeyCount());
        EXPECT_EQ(batch.GetTotalCount(), 1000);
        // Comparing whole lists checks the order of the RecNos under each key, not only which ones
        // are there.
        for (const TFieldValue &value : values)
            EXPECT_EQ(batch.Find(value), single.Find(value)) << value.AsString().toStdString();
    }
}

TEST_F(HashIndexTest, RemoveRecord_DropsTheKeyWithItsLastRecNoAndIgnoresAbsentOnes)
{
    TkvtHashIndex index(u"name"_s, false, 0);
    TkvtDataRecord *first = Row(u"a"_s);
    TkvtDataRecord *second = Row(u"A"_s);
    TkvtDataRecord *other = Row(u"b"_s);
    for (const TkvtDataRecord *record : {first, second, other})
        index.AddRecord(record);

    index.RemoveRecord(first);
    EXPECT_EQ(index.Find(u"a"_s), L({second->RecNo()}));
    // The first record still carries the text "a", and that key still exists for the second one,
    // so the RecNo itself has to be looked for in the list before anything is taken out.
    index.RemoveRecord(first);
    EXPECT_EQ(index.Find(u"a"_s), L({second->RecNo()})) << "removing twice changes nothing";
    EXPECT_EQ(index.GetKeyCount(), 2);
    index.RemoveRecord(second);
    // A key whose list has become empty must go as well, or GetKeyCount and ContainsKey would
    // still report it.
    EXPECT_FALSE(index.ContainsKey(u"a"_s));
    EXPECT_EQ(index.GetKeyCount(), 1);
    EXPECT_EQ(index.GetTotalCount(), 1);

    index.Clear();
    EXPECT_EQ(index.GetKeyCount(), 0);
    EXPECT_EQ(index.GetTotalCount(), 0);
}

TEST_F(HashIndexTest, UpdateRecord_MovesTheRecNoToTheNewKeyOnlyWhenTheKeyChanged)
{
    TkvtHashIndex index(u"name"_s, false, 0);
    TkvtDataRecord *moving = Row(u"Old"_s);
    TkvtDataRecord *staying = Row(u"old"_s);
    index.AddRecord(moving);
    index.AddRecord(staying);

    moving->LoadField(u"name"_s, u"OLD"_s);
    // The order of calls matters: the record is loaded with its new value first, then the index
    // gets the old one. The index reads the new key from the record and can't learn the old key
    // from it any more.
    index.UpdateRecord(moving, u"Old"_s);
    // Removing and appending again would give 2, 1 here, so an update whose folded key stays the
    // same must leave the list untouched.
    EXPECT_EQ(index.Find(u"old"_s), L({moving->RecNo(), staying->RecNo()})) << "same key: the order is kept";

    moving->LoadField(u"name"_s, u"New"_s);
    // The old value is passed as "OLD" although the record was indexed as "Old"; both fold to the
    // same key, so the spelling last stored is good enough.
    index.UpdateRecord(moving, u"OLD"_s);
    EXPECT_EQ(index.Find(u"old"_s), L({staying->RecNo()}));
    EXPECT_EQ(index.Find(u"new"_s), L({moving->RecNo()}));
    EXPECT_EQ(index.GetTotalCount(), 2);

    staying->LoadField(u"name"_s, u"new"_s);
    index.UpdateRecord(staying, u"old"_s);
    EXPECT_FALSE(index.ContainsKey(u"old"_s)) << "the old key leaves with its last RecNo";
    // A RecNo that changes keys goes to the end of its new key's list, so the one that moved
    // earlier comes first.
    EXPECT_EQ(index.Find(u"new"_s), L({moving->RecNo(), staying->RecNo()}));
}

// ---------------------------------------------------------------------------------------------
// Both trees: shape after splits and the structural invariants

struct TValueTreeKind {
    using TTree = TkvtBTreeIndex;
    using TNode = TBTreeNode;
    // Both adapters must offer TTree, TNode, Key and Compare with the same meaning, since the
    // shared tests use nothing else to tell the trees apart. Key has to grow with AValue.
    static TVariant Key(int AValue) { return TVariant(qint64(AValue)); }
    static int Compare(const TNode &ANode, int A, int B)
    {
        return TkvtBTreeIndex::CompareKeys(ANode.Key(A), ANode.Key(B));
    }
};

// Zero-padded, so that the collation order is the numeric order.
struct TTextTreeKind {
    using TTree = TkvtStringBTreeIndex;
    using TNode = TStringBTreeNode;
    // 42 becomes "ключ000042"; unpadded, "ключ10" would sort before "ключ9". Six digits are just
    // enough for 100000, the largest value used here.
    static QString Key(int AValue) { return u"ключ"_s + QString::number(AValue).rightJustified(6, u'0'); }
    // Compares code units instead of using the tree's collation. The two agree because these keys
    // share one prefix and one width and differ only in digits.
    static int Compare(const TNode &ANode, int A, int B) { return ANode.Keys()[A].compare(ANode.Keys()[B]); }
};

template <typename TKind>
class BTreeShapeTest : public ::testing::Test {
protected:
    using TTree = typename TKind::TTree;
    using TNode = typename TKind::TNode;

    // Every node within 2t-1 keys, keys ascending, inner nodes with one child more than keys, all
    // leaves at one depth. Returns the depth.
    static int CheckNode(const TNode &ANode, int ADepth, int &ALeafDepth)
    {
        // The limit is 5 keys for degree 3 and 7 for degree 4. A node above it would mean that a
        // split was missed.
        EXPECT_LE(ANode.KeyCount(), 2 * ANode.MinDegree() - 1);
        // The comparison is strict, so two equal keys side by side in a node fail as well.
        for (int i = 1; i < ANode.KeyCount(); ++i)
            EXPECT_LT(TKind::Compare(ANode, i - 1, i), 0);
        if (ANode.IsLeaf()) {
            EXPECT_EQ(ANode.ChildCount(), 0);
            // The caller passes -1. The first leaf reached fixes the depth, and later leaves must
            // match it, because the reference is handed on through the whole recursion.
            if (ALeafDepth < 0)
                ALeafDepth = ADepth;
            EXPECT_EQ(ADepth, ALeafDepth);
            return ADepth;
        }
        // The loop below takes the number of children from the node itself, so this count is
        // checked before going down.
        EXPECT_EQ(ANode.ChildCount(), ANode.KeyCount() + 1);
        for (int i = 0; i < ANode.ChildCount(); ++i)
            CheckNode(ANode.Child(i), ADepth + 1, ALeafDepth);
        return ALeafDepth;
    }
};

using TTreeKinds = ::testing::Types<TValueTreeKind, TTextTreeKind>;
class TreeKindNames {
public:
    template <typename T>
    static std::string GetName(int)
    {
        // Whatever is not the value tree is called "TextTree", so a third kind in TTreeKinds needs
        // its own branch here to keep the test names apart.
        return std::is_same_v<T, TValueTreeKind> ? "ValueTree" : "TextTree";
    }
};
// Each TYPED_TEST below is compiled once per kind, with TypeParam standing for the adapter.
TYPED_TEST_SUITE(BTreeShapeTest, TTreeKinds, TreeKindNames);

TYPED_TEST(BTreeShapeTest, Insert_127KeysFillTheRootLeafAndThe128thSplitsIt)
{
    struct TCase {
        const char *Name;
        bool Ascending;
        int LeftKeys;
        int RightKeys;
        int Middle;
    };
    // The full root splits around its 64th key before the last key goes in. Ascending, keys 0 to
    // 126 leave 63 on each side of key 63, and 127 joins the right. Descending, keys 1 to 127
    // split around 64, and 0 joins the left.
    const TCase cases[] = {
        {"ascending", true, 63, 64, 63},
        {"descending", false, 64, 63, 64},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        typename TypeParam::TTree tree(u"F"_s, kBTreeMinDegree);
        for (int n = 0; n < 128; ++n) {
            const int value = c.Ascending ? n : 127 - n;
            // The RecNo is the key plus one, so the root's single RecNo tells which key moved up:
            // 64 for key 63, 65 for key 64.
            tree.Insert(TypeParam::Key(value), value + 1);
            if (n == 126) {
                EXPECT_TRUE(tree.Root().IsLeaf());
                EXPECT_EQ(tree.Root().KeyCount(), 127);
            }
        }
        const auto &root = tree.Root();
        ASSERT_FALSE(root.IsLeaf());
        ASSERT_EQ(root.KeyCount(), 1);
        ASSERT_EQ(root.ChildCount(), 2);
        EXPECT_EQ(root.RecNos(0).ToList(), L({c.Middle + 1}));
        EXPECT_EQ(root.Child(0).KeyCount(), c.LeftKeys);
        EXPECT_EQ(root.Child(1).KeyCount(), c.RightKeys);
        EXPECT_TRUE(root.Child(0).IsLeaf());
        EXPECT_TRUE(root.Child(1).IsLeaf());
        EXPECT_EQ(tree.Count(), 128);

        QList<qint32> expected;
        for (int recNo = 1; recNo <= 128; ++recNo)
            expected.append(recNo);
        EXPECT_EQ(tree.GetAllAscending(), expected);
        // A plain reversal is right only because each key holds one RecNo here; within a key the
        // list is not reversed.
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(tree.GetAllDescending(), expected);
    }
}

TYPED_TEST(BTreeShapeTest, Insert_ManyKeysInRandomOrderKeepTheTreeBalancedAndOrdered)
{
    typename TypeParam::TTree tree(u"F"_s, 3);
    std::vector<int> values(3000);
    for (int i = 0; i < int(values.size()); ++i)
        values[size_t(i)] = i;
    std::shuffle(values.begin(), values.end(), std::mt19937(42));
    for (const int value : values) {
        tree.Insert(TypeParam::Key(value), value);
        // Every key gets a second RecNo. For key 0 both are 0, so the 6000 expected below also
        // shows that Insert doesn't drop a RecNo the key already holds.
        tree.Insert(TypeParam::Key(value), -value);
    }
    int leafDepth = -1;
    // At degree 3 a tree of depth 3 holds at most 6^4 - 1 = 1295 keys, so 3000 keys need depth 4
    // at least, and part-filled nodes add a level. The call needs this-> because the fixture is a
    // dependent base class.
    EXPECT_GE(this->CheckNode(tree.Root(), 0, leafDepth), 5) << "degree 3 makes a deep tree";
    EXPECT_EQ(tree.Count(), 3000);
    const QList<qint32> all = tree.GetAllAscending();
    ASSERT_EQ(all.size(), 6000);
    for (int i = 0; i < 3000; ++i) {
        EXPECT_EQ(all[2 * i], i);
        EXPECT_EQ(all[2 * i + 1], -i);
    }
}

TYPED_TEST(BTreeShapeTest, Remove_TakesOneRecNoAndLeavesOtherKeysReachable)
{
    typename TypeParam::TTree tree(u"F"_s, 3);
    for (int value = 0; value < 500; ++value)
        tree.Insert(TypeParam::Key(value), value);
    for (int value = 0; value < 500; value += 2)
        tree.Remove(TypeParam::Key(value), value);
    EXPECT_EQ(tree.Count(), 250);
    // Two different misses: key 1 exists but doesn't hold RecNo 999, and key 100000 isn't in the
    // tree at all.
    tree.Remove(TypeParam::Key(1), 999);
    tree.Remove(TypeParam::Key(100000), 1);
    EXPECT_EQ(tree.Count(), 250) << "absent RecNos and keys change nothing";
    QList<qint32> odd;
    for (int value = 1; value < 500; value += 2)
        odd.append(value);
    EXPECT_EQ(tree.GetAllAscending(), odd);
    int leafDepth = -1;
    // The shape rules must still hold after 250 removals, with emptied keys counted as ordinary
    // keys of their nodes.
    this->CheckNode(tree.Root(), 0, leafDepth);

    // Emptied keys of inner nodes stay in place; taking a RecNo again makes them keys again.
    for (int value = 0; value < 500; value += 2)
        tree.Insert(TypeParam::Key(value), value);
    // Count covers only keys that hold a RecNo: 250 after the removals and 500 once the even keys
    // are filled again, whether or not they had stayed in a node.
    EXPECT_EQ(tree.Count(), 500);
    EXPECT_EQ(tree.GetAllAscending().size(), 500);
}

TYPED_TEST(BTreeShapeTest, Walks_KeepTheListOrderOfDuplicatesInBothDirections)
{
    typename TypeParam::TTree tree(u"F"_s, kBTreeMinDegree);
    // The RecNos 3, 1, 2 arrive out of numeric order on purpose, so a list that was sorted would
    // show. InsertWasDuplicate speaks of the latest Insert only.
    tree.Insert(TypeParam::Key(5), 3);
    EXPECT_FALSE(tree.InsertWasDuplicate());
    tree.Insert(TypeParam::Key(5), 1);
    EXPECT_TRUE(tree.InsertWasDuplicate());
    tree.Insert(TypeParam::Key(5), 2);
    tree.Insert(TypeParam::Key(9), 20);
    tree.Insert(TypeParam::Key(9), 21);
    tree.Insert(TypeParam::Key(1), 10);
    EXPECT_EQ(tree.Count(), 3);
    EXPECT_EQ(tree.GetAllAscending(), L({10, 3, 1, 2, 20, 21}));
    // The keys run 9, 5, 1 but each key's list keeps its own order, so the descending walk is not
    // the ascending one reversed: 20 still comes before 21.
    EXPECT_EQ(tree.GetAllDescending(), L({20, 21, 3, 1, 2, 10}));

    tree.Clear();
    EXPECT_EQ(tree.Count(), 0);
    // Root must still return a usable empty leaf after Clear.
    EXPECT_TRUE(tree.Root().IsLeaf());
    EXPECT_TRUE(tree.GetAllAscending().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// TkvtBTreeIndex

TEST(BTreeIndex, CompareKeys_OrdersMixedKinds)
{
    // The comma has to be in force before the comparisons run, because "2,5" reads as 2.5 only
    // with that separator.
    kvtDataListTest::TClientFormatScope format(u',');
    const TVariant date1 = TVariant(Rtl::TDateTime(45000.0));
    const TVariant date2 = TVariant(Rtl::TDateTime(45001.5));
    struct TCase {
        const char *Name;
        TVariant A;
        TVariant B;
        int Sign;
    };
    // 9007199254740993 is 2^53 + 1 and would round to its neighbour as a double, so integers must
    // be compared as integers. Currency holds ten-thousandths, hence 25000 for 2.5. The rule
    // depends on the pair: text "10" is below text "9" but above the integer 9, and true, below
    // false among integers as -1, is above it among Booleans.
    const TCase cases[] = {
        {"null below an integer", TVariant::Null(), TVariant(0), -1},
        {"null below the empty text", TVariant::Null(), TVariant(u""_s), -1},
        {"null equals empty", TVariant::Null(), TVariant::Empty(), 0},
        {"integer above null", TVariant(-5), TVariant::Null(), 1},
        {"integers beyond double precision", TVariant(qint64(9007199254740993)), TVariant(qint64(9007199254740992)), 1},
        {"integer kinds mix", TVariant::Byte(200), TVariant::Smallint(-3), 1},
        {"integer 10 above float 9.5", TVariant(10), TVariant(9.5), 1},
        {"integer 3 equals float 3.0", TVariant(3), TVariant(3.0), 0},
        {"currency as a float", TVariant::Currency(25000), TVariant(2.5), 0},
        {"text 10 below text 9", TVariant(u"10"_s), TVariant(u"9"_s), -1},
        {"texts by code units", TVariant(u"ABC"_s), TVariant(u"abc"_s), -1},
        {"Cyrillic by code units", TVariant(u"Я"_s), TVariant(u"а"_s), -1},
        {"text against an integer reads as a number", TVariant(u"10"_s), TVariant(9), 1},
        {"text with the client's separator", TVariant(u"2,5"_s), TVariant(2.4), 1},
        {"false below true", TVariant(false), TVariant(true), -1},
        {"Boolean against text", TVariant(true), TVariant(u"True"_s), 0},
        {"true is -1 against an integer", TVariant(true), TVariant(0), -1},
        {"dates by value", date2, date1, 1},
        {"date against a float", date1, TVariant(45000.0), 0},
        {"date against an integer", date1, TVariant(45001), -1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const int order = TkvtBTreeIndex::CompareKeys(c.A, c.B);
        // Only the sign of the result carries meaning, so it is reduced to -1, 0 or 1 before the
        // check.
        EXPECT_EQ((order > 0) - (order < 0), c.Sign);
        const int reverse = TkvtBTreeIndex::CompareKeys(c.B, c.A);
        // Swapping the operands must flip the sign; otherwise the place of a key would depend on
        // which side of the comparison it stood.
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.Sign);
    }
}

TEST(BTreeIndex, CompareKeys_RaisesWhenAKindDoesNotConvert)
{
    struct TCase {
        const char *Name;
        TVariant A;
        TVariant B;
        const char *Message;
    };
    const TCase cases[] = {
        {"text against a number", TVariant(u"abc"_s), TVariant(5),
         "Could not convert variant of type (UnicodeString) into type (Double)"},
        {"text against a Boolean", TVariant(u"yes"_s), TVariant(true),
         "Could not convert variant of type (UnicodeString) into type (Boolean)"},
        {"text against a date", TVariant(u"soon"_s), TVariant(Rtl::TDateTime(45000.0)),
         "Could not convert variant of type (UnicodeString) into type (Date)"},
        {"Boolean against a date", TVariant(true), TVariant(Rtl::TDateTime(45000.0)),
         "Could not convert variant of type (Boolean) into type (Date)"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Written out instead of using EXPECT_THROW because the message, which names the source
        // and target types, is checked too.
        try {
            TkvtBTreeIndex::CompareKeys(c.A, c.B);
            ADD_FAILURE() << "no exception";
        } catch (const Rtl::EVariantTypeCastError &e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message));
        }
    }
}

TEST(BTreeIndex, Insert_ComparisonErrorsSurfaceAndLeaveTheTreeAsItWas)
{
    TkvtBTreeIndex tree(u"Amount"_s, kBTreeMinDegree);
    // This tree lower-cases the field name it is given, while the string tree keeps the spelling.
    EXPECT_EQ(tree.FieldName(), u"amount"_s);
    tree.Insert(TVariant(5), 1);
    tree.Insert(TVariant(9), 2);

    // "abc" can't be turned into a number to compare with 5 or 9, so the search for its place
    // throws. The error must come before any node is changed, which the count and the walk below
    // confirm.
    EXPECT_THROW(tree.Insert(TVariant(u"abc"_s), 3), Rtl::EVariantTypeCastError);
    EXPECT_THROW(tree.Remove(TVariant(u"abc"_s), 1), Rtl::EVariantTypeCastError);
    EXPECT_THROW(tree.FindEqual(TVariant(u"abc"_s)), Rtl::EVariantTypeCastError);
    EXPECT_THROW(tree.FindGreater(TVariant(u"abc"_s), true), Rtl::EVariantTypeCastError);
    EXPECT_EQ(tree.Count(), 2);
    EXPECT_EQ(tree.GetAllAscending(), L({1, 2}));

    tree.Insert(TVariant(u"7"_s), 3);
    EXPECT_EQ(tree.GetAllAscending(), L({1, 3, 2})) << "a text that reads as a number sorts among the numbers";
    EXPECT_EQ(tree.FindEqual(TVariant(u"7"_s)), L({3}));
}

TEST(BTreeIndex, FindRange_HonoursEachBoundFlag)
{
    TkvtBTreeIndex tree(u"n"_s, kBTreeMinDegree);
    // The RecNo is ten times the key, so the expected lists read directly as keys.
    for (const int key : {4, 5, 6, 7})
        tree.Insert(TVariant(key), key * 10);
    struct TCase {
        const char *Name;
        int Min;
        int Max;
        bool IncludeMin;
        bool IncludeMax;
        QList<qint32> Expected;
    };
    // A range of 6 to 6 yields its key only when both flags are set, and bounds the wrong way
    // round give an empty list, not an error.
    const TCase cases[] = {
        {"min included, max excluded", 5, 7, true, false, L({50, 60})},
        {"both included", 5, 7, true, true, L({50, 60, 70})},
        {"both excluded", 5, 7, false, false, L({60})},
        {"min excluded, max included", 5, 7, false, true, L({60, 70})},
        {"one key", 6, 6, true, true, L({60})},
        {"one key, excluded", 6, 6, true, false, L({})},
        {"bounds outside the keys", 0, 100, false, false, L({40, 50, 60, 70})},
        {"inverted bounds", 7, 5, true, true, L({})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(tree.FindRange(TVariant(c.Min), TVariant(c.Max), c.IncludeMin, c.IncludeMax), c.Expected);
    }
    EXPECT_EQ(tree.FindGreater(TVariant(5), true), L({50, 60, 70}));
    EXPECT_EQ(tree.FindGreater(TVariant(5), false), L({60, 70}));
    EXPECT_EQ(tree.FindLess(TVariant(6), true), L({40, 50, 60}));
    EXPECT_EQ(tree.FindLess(TVariant(6), false), L({40, 50}));
    EXPECT_EQ(tree.FindGreater(TVariant(5.5), false), L({60, 70})) << "a float bound against integer keys";
    EXPECT_TRUE(tree.FindLess(TVariant(4), false).isEmpty());
}

TEST(BTreeIndex, FindRange_AcrossManyNodesMatchesAFullScan)
{
    // Degree 4 allows 7 keys a node, so up to 1500 keys spread over several levels and a range has
    // to cross node borders.
    TkvtBTreeIndex tree(u"n"_s, 4);
    std::map<int, QList<qint32>> model;
    std::mt19937 random(7);
    for (qint32 recNo = 1; recNo <= 4000; ++recNo) {
        const int key = int(random() % 1500);
        tree.Insert(TVariant(key), recNo);
        model[key].append(recNo);
    }
    // Removals leave emptied keys in inner nodes, which must contribute nothing.
    for (auto &[key, recNos] : model) {
        if (key % 3 == 0) {
            for (const qint32 recNo : recNos)
                tree.Remove(TVariant(key), recNo);
            // The model keeps the key with an empty list, so it adds nothing to the expected
            // result, just as an emptied key in the tree must not.
            recNos.clear();
        }
    }
    for (int round = 0; round < 300; ++round) {
        // a runs from -50 to 1549 and b lies 0 to 199 above it, so ranges may start below the
        // smallest key, end past the largest or shrink to a single key.
        const int a = int(random() % 1600) - 50;
        const int b = a + int(random() % 200);
        // Parity and divisibility by 3 together go through all four flag combinations every six
        // rounds.
        const bool includeMin = round % 2 == 0;
        const bool includeMax = round % 3 == 0;
        QList<qint32> expected;
        for (const auto &[key, recNos] : model)
            if ((key > a || (includeMin && key == a)) && (key < b || (includeMax && key == b)))
                expected.append(recNos);
        ASSERT_EQ(tree.FindRange(TVariant(a), TVariant(b), includeMin, includeMax), expected)
            << a << ".." << b << " " << includeMin << includeMax;
    }
}

TEST(BTreeIndex, FindEqual_ReturnsTheKeysListOrNothing)
{
    TkvtBTreeIndex tree(u"n"_s, kBTreeMinDegree);
    // The first key goes into an empty tree with nothing to compare against, and the later ones
    // meet text only, so words that are no numbers are accepted here.
    tree.Insert(TVariant(u"x"_s), 4);
    tree.Insert(TVariant(u"x"_s), 2);
    tree.Insert(TVariant(u"y"_s), 9);
    EXPECT_EQ(tree.FindEqual(TVariant(u"x"_s)), L({4, 2}));
    EXPECT_EQ(tree.FindEqual(TVariant(u"y"_s)), L({9}));
    EXPECT_TRUE(tree.FindEqual(TVariant(u"X"_s)).isEmpty()) << "texts compare case-sensitively";
}

TEST(BTreeIndex, GetTopN_CountsRecNosNotKeys)
{
    TkvtBTreeIndex tree(u"n"_s, kBTreeMinDegree);
    for (const qint32 recNo : {7, 8, 9})
        tree.Insert(TVariant(1), recNo);
    tree.Insert(TVariant(2), 5);
    struct TCase {
        const char *Name;
        int Count;
        bool Ascending;
        QList<qint32> Expected;
    };
    // Descending with a count of 2 takes 5 from key 2, then 7 from key 1: the keys run backwards,
    // but a cut list is still read from its front, so 9 isn't chosen.
    const TCase cases[] = {
        {"cut inside a key's list", 2, true, L({7, 8})},
        {"descending", 2, false, L({5, 7})},
        {"more than there are", 10, true, L({7, 8, 9, 5})},
        {"none", 0, true, L({})},
        {"negative", -1, true, L({})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(tree.GetTopN(c.Count, c.Ascending), c.Expected);
    }
}

TEST(BTreeIndex, GetMinAndGetMax_AreNullForAnEmptyTree)
{
    TkvtBTreeIndex tree(u"n"_s, kBTreeMinDegree);
    EXPECT_TRUE(tree.GetMin().IsNull());
    EXPECT_TRUE(tree.GetMax().IsNull());
    tree.Insert(TVariant(3.5), 1);
    tree.Insert(TVariant(-2), 2);
    tree.Insert(TVariant(10), 3);
    // The smallest key comes back as the integer it was inserted as, although the tree's first key
    // was a float; keys aren't converted to a common kind.
    EXPECT_EQ(tree.GetMin().VarType(), Rtl::TVarType::varInteger);
    EXPECT_EQ(tree.GetMin().ToInt64(), -2);
    EXPECT_EQ(tree.GetMax().ToInt64(), 10);

    TkvtBTreeIndex single(u"n"_s, kBTreeMinDegree);
    single.Insert(TVariant(1), 1);
    single.Insert(TVariant(1), 2);
    single.Remove(TVariant(1), 1);
    single.Remove(TVariant(1), 1);
    EXPECT_EQ(single.Count(), 1) << "a RecNo the list no longer holds changes nothing";
    single.Remove(TVariant(1), 2);
    EXPECT_EQ(single.Count(), 0);
    // When the last RecNo goes, the key leaves the root leaf as well, so GetMin is null again.
    EXPECT_EQ(single.Root().KeyCount(), 0);
    EXPECT_TRUE(single.GetMin().IsNull());
}

TEST(BTreeIndex, Keys_GiveBackEveryVariantKindUnchanged)
{
    // Listed in ascending order, so that position i in the node matches keys[i]. Currency 95000 is
    // 9.5 and therefore stands between 8.5 and 9.75.
    const TVariant keys[] = {
        TVariant::Null(), TVariant::Smallint(-7), TVariant(int(-6)), TVariant::ShortInt(-5), TVariant::Byte(4),
        TVariant::Word(5), TVariant::LongWord(6), TVariant(qint64(7)), TVariant::UInt64(8),
        TVariant::Single(8.5f), TVariant::Currency(95000), TVariant(9.75),
    };
    TkvtBTreeIndex tree(u"n"_s, kBTreeMinDegree);
    for (qint32 i = 0; i < qint32(std::size(keys)); ++i)
        tree.Insert(keys[i], i);
    // All keys fit into one root leaf, so the loop below can read them there without going down
    // the tree.
    ASSERT_EQ(tree.Root().KeyCount(), qsizetype(std::size(keys)));
    for (int i = 0; i < tree.Root().KeyCount(); ++i) {
        const TVariant key = tree.Root().Key(i);
        // The kind is checked apart from the value, because numbers of different kinds can be
        // equal, as 3 and 3.0 are for CompareKeys.
        EXPECT_EQ(key.VarType(), keys[i].VarType()) << i;
        EXPECT_TRUE(key == keys[i]) << i;
    }

    // Booleans get a tree of their own, since against numbers true counts as -1 and would fall in
    // among the negative keys.
    TkvtBTreeIndex others(u"n"_s, kBTreeMinDegree);
    others.Insert(TVariant(true), 1);
    others.Insert(TVariant(false), 2);
    EXPECT_EQ(others.GetAllAscending(), L({2, 1}));
    EXPECT_EQ(others.GetMax().VarType(), Rtl::TVarType::varBoolean);
    EXPECT_TRUE(others.GetMax().ToBool());
}

// ---------------------------------------------------------------------------------------------
// TkvtStringBTreeIndex

TEST(StringBTreeIndex, Order_IsRussianAndIgnoresCase)
{
    TkvtStringBTreeIndex tree(u"Name"_s, kBTreeMinDegree);
    EXPECT_EQ(tree.FieldName(), u"Name"_s);
    const QString words[] = {u"груша"_s, u"арбуз"_s, u"вишня"_s, u"банан"_s, u"ёлка"_s, u"дыня"_s, u"жёлудь"_s};
    for (qint32 i = 0; i < qint32(std::size(words)); ++i)
        tree.Insert(words[i], i + 1);
    // Seven keys stay in the root leaf, so its key list is the whole order. By code units "ё"
    // comes after "я" and "ёлка" would be last; the Russian order puts it before "ж".
    EXPECT_EQ(tree.Root().Keys(), QStringList({u"арбуз"_s, u"банан"_s, u"вишня"_s, u"груша"_s, u"дыня"_s,
                                               u"ёлка"_s, u"жёлудь"_s}));

    tree.Insert(u"Арбуз"_s, 10);
    EXPECT_TRUE(tree.InsertWasDuplicate()) << "texts equal ignoring case are one key";
    EXPECT_EQ(tree.Count(), 7);
    // RecNo 2 came with "арбуз" and 10 with "Арбуз"; one key holds both in insertion order, and a
    // third spelling finds them.
    EXPECT_EQ(tree.Search(u"АРБУЗ"_s), L({2, 10}));
    EXPECT_TRUE(tree.Search(u"арбузы"_s).isEmpty());
}

TEST(StringBTreeIndex, Remove_LowerCasesAsciiOnce)
{
    TkvtStringBTreeIndex tree(u"code"_s, kBTreeMinDegree);
    tree.Insert(u"abc"_s, 1);
    tree.Insert(u"abd"_s, 2);
    // The removal has to find the key the way Search does, ignoring case, or RecNo 1 would stay
    // listed under "abc".
    tree.Remove(u"ABC"_s, 1);
    EXPECT_TRUE(tree.Search(u"abc"_s).isEmpty());
    EXPECT_EQ(tree.Count(), 1);
    tree.Remove(u"abd"_s, 3);
    EXPECT_EQ(tree.Search(u"abd"_s), L({2})) << "a RecNo the key does not hold changes nothing";
    EXPECT_EQ(tree.Count(), 1);
}

} // namespace
