// Where a window opens: inside the available area of its screen.
#pragma once

class QWidget;

namespace quarrow::ui {

// For a window about to show for the first time: on the screen of its parent
// (else of the mouse), no larger than that screen's available area leaves
// room for the window frame, and centred in it, so that no edge, the foot
// included, lies beyond the area.
void FitToScreen(QWidget *window);

}  // namespace quarrow::ui
