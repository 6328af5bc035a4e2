#pragma once

// What the order tab's units share about its panels: where their pictures come from, and
// rebuilding the item list and cards once for a run of steps that would each rebuild them (a save
// moving the grid's focus to the saved order twice, for one).

#include "Platform/Html/Html.Panel.h"

#include <QString>

class TFrORDER;

// The pictures of the tab's panels: a bare number names a picture of the image list AList of the
// data model, a path ("svg_vil_32_32/121", "_forms/DMM/svg_vil_20_20/109") names its own list.
Html::THtmlImageResolver OrderPanelPictures(const QString &AList);

// While it lives, UpdateOrderItemsAndCard of its frame only notes that a rebuild is due;
// Finish runs the one rebuild. A scope left without Finish drops the rebuild, so it must not
// outlive the frame.
class TOrderCardsRebuildOnce {
public:
    explicit TOrderCardsRebuildOnce(TFrORDER &AFrame);
    ~TOrderCardsRebuildOnce();
    TOrderCardsRebuildOnce(const TOrderCardsRebuildOnce &) = delete;
    TOrderCardsRebuildOnce &operator=(const TOrderCardsRebuildOnce &) = delete;

    // Ends the deferral and rebuilds when a call came meanwhile.
    void Finish();

    // The frame's UpdateOrderItemsAndCard asks here first: true when a scope took the call.
    static bool Deferred(const TFrORDER *AFrame);

private:
    TFrORDER *FFrame;
    TOrderCardsRebuildOnce *FOuter;
    bool FDue = false;
};
