#pragma once

// Rebuilding an order tab's item list and cards once for a run of steps that would each rebuild
// them (a save moving the grid's focus to the saved order twice, for one).

class TFrORDER;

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
