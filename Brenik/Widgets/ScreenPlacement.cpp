/*
 * Computes where a window first opens: FirstPlacement shrinks the client size to fit the area less
 * the frame allowance, never below 1x1, and centres it there; PlaceInsideScreen applies that to a
 * window's own or primary screen.
 */
#include "ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect FirstPlacement(const QSize& ClientSize, const QRect& Area)
{
    const QRect room = Area.adjusted(FrameAllowanceSide, FrameAllowanceTop, -FrameAllowanceSide, -FrameAllowanceSide);
    // For example, an 800x600 area at the origin leaves a room of 784x560 at (8, 32), so a
    // 1000x700 client becomes 784x560.
    const QSize size(std::max(1, std::min(ClientSize.width(), room.width())),
        std::max(1, std::min(ClientSize.height(), room.height())));
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(room.center());
    // Centring rounds; the top left stays inside the room.
    placed.moveTopLeft(QPoint(std::max(placed.left(), room.left()), std::max(placed.top(), room.top())));
    return placed;
}

void PlaceInsideScreen(QWidget* Window)
{
    const QScreen* screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    Window->setGeometry(FirstPlacement(Window->size(), screen->availableGeometry()));
}
