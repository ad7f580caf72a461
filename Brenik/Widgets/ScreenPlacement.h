// Where a window opens the first time, when no saved placement says where:
// wholly inside the screen's available area (QScreen::availableGeometry, the
// desktop's panels left out), frame included, so that no part of it opens
// below the bottom of a small screen.
//
// Pure logic in FirstPlacement; PlaceInsideScreen applies it to a window.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Room kept around the client area for a window frame whose size is not
// known before the window is shown: a title bar above, borders elsewhere.
inline constexpr int FrameAllowanceTop = 32;
inline constexpr int FrameAllowanceSide = 8;

// The client area's rectangle: ClientSize, shrunk where Area is too small,
// centred in Area with the frame allowance inside it.
QRect FirstPlacement(const QSize& ClientSize, const QRect& Area);

// Window's geometry from FirstPlacement on its screen (the primary screen
// before it has one); nothing without a screen.
void PlaceInsideScreen(QWidget* Window);
