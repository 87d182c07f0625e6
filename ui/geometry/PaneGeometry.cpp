#include "ui/geometry/PaneGeometry.h"

namespace talvane {

int GridSize(TPaneStyle style) {
    switch (style) {
    case TPaneStyle::Pane1: return 1;
    case TPaneStyle::Pane4: return 2;
    case TPaneStyle::Pane9: return 3;
    case TPaneStyle::Pane16: return 4;
    case TPaneStyle::Pane25: return 5;
    case TPaneStyle::Pane36: return 6;
    case TPaneStyle::Pane49: return 7;
    case TPaneStyle::Pane64: return 0;
    }
    return 0;
}

void TPaneTable::Build(TPaneStyle style, int clientWidth, int clientHeight, int selectedPane) {
    // The last pixel column and row carry the closing border lines.
    const int w = clientWidth - 1;
    const int h = clientHeight - 1;

    if (style == TPaneStyle::Pane64) return;

    if (style == TPaneStyle::Pane1) {
        Clear();
        // The enlarged pane keeps its slot number, so the owner's
        // slot-to-channel mapping holds while zoomed.
        if (IsUsedSlot(selectedPane)) Slots[selectedPane] = TRect{0, 0, w, h};
        return;
    }

    const int n = GridSize(style);
    const int cellWidth = w / n;
    const int widerColumns = w % n;
    const int cellHeight = h / n;
    const int tallerRows = h % n;

    Clear();
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            TRect r;
            r.Left = j == 0 ? 0 : Slots[i * n + j - 1].Right;
            r.Top = i == 0 ? 0 : Slots[(i - 1) * n + j].Bottom;
            // The remainder pixels go to the first rows and columns, so the
            // last line lands exactly on W and H.
            r.Bottom = r.Top + cellHeight + (i < tallerRows ? 1 : 0);
            r.Right = r.Left + cellWidth + (j < widerColumns ? 1 : 0);
            Slots[i * n + j] = r;
        }
    }
}

int TPaneTable::HitTest(int x, int y) const {
    for (int slot = 0; slot < UsedPaneSlots; ++slot) {
        const TRect& r = Slots[slot];
        if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) return slot;
    }
    return -1;
}

TRect TPaneTable::Slot(int slot) const {
    if (slot < 0 || slot >= PaneSlotCount) return {};
    return Slots[slot];
}

TRect TPaneTable::GetPaneRect(int slot) const {
    if (!IsUsedSlot(slot)) return {};
    const TRect& r = Slots[slot];
    return TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
}

}  // namespace talvane
