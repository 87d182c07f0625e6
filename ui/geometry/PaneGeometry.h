// The pane arithmetic of the video pane window: the 64-slot pane table, the
// hit test and the inner rectangles handed to the board library. Plain
// integers, no Qt, so it is tested without a window.
//
// Coordinates are client pixels of the pane window. A pane's Right and
// Bottom are the coordinates of its right and bottom border lines, which lie
// inside the client area; neighbouring panes share their border line.
#pragma once

#include <array>
#include <cstdint>

#include "capture/tmsdk_abi.h"

namespace talvane {

// Left, Top, Right, Bottom in client pixels. Converts to and from the board
// library's TMRect, so a pane rectangle can be handed over as it is.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    friend bool operator==(const TRect&, const TRect&) = default;

    // All four values 0: the slot is no pane, contains no point and its
    // outline is invisible.
    bool IsEmptySlot() const { return Left == 0 && Top == 0 && Right == 0 && Bottom == 0; }

    operator TMRect() const { return TMRect{Left, Top, Right, Bottom}; }
    static TRect From(const TMRect& r) { return TRect{r.Left, r.Top, r.Right, r.Bottom}; }
};

// Ordinals are part of the published interface (layouts store them).
enum class TPaneStyle { Pane1 = 0, Pane4, Pane9, Pane16, Pane25, Pane36, Pane49, Pane64 };
enum class TVideoWinStyle { Normal = 0, FullScreen };

// Room in the pane table, and the slots every operation looks at (0 ... 48).
inline constexpr int PaneSlotCount = 64;
inline constexpr int UsedPaneSlots = 49;

// Panes per row and column of a grid style (2 ... 7); 1 for Pane1; 0 for
// Pane64, which builds no grid.
int GridSize(TPaneStyle style);

// True for a slot number the pane window works with (0 ... 48).
inline bool IsUsedSlot(int slot) { return slot >= 0 && slot < UsedPaneSlots; }

class TPaneTable {
public:
    // Rebuilds the table for `style` on a client area of the given size.
    // Pane1 makes `selectedPane` the only pane, filling the client area (an
    // unusable selection leaves every slot empty); Pane64 keeps the table as
    // it is.
    void Build(TPaneStyle style, int clientWidth, int clientHeight, int selectedPane);
    void Clear() { Slots = {}; }

    // The first of slots 0 ... 48 containing the point under the half-open
    // rule Left <= x < Right, Top <= y < Bottom; -1 for none (the last pixel
    // column and row belong to no pane).
    int HitTest(int x, int y) const;

    // The slot's full rectangle (border lines included); all zero for a
    // slot number outside 0 ... 63.
    TRect Slot(int slot) const;

    // The slot's inner rectangle (Left + 1, Top + 1, Right - 1, Bottom - 1):
    // what the board library draws into. All zero above slot 48 (and below
    // 0); an empty slot gives (1, 1, -1, -1).
    TRect GetPaneRect(int slot) const;

private:
    std::array<TRect, PaneSlotCount> Slots{};
};

}  // namespace talvane
