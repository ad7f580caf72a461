// The part that a window's filter dialogs share below their fields.
#pragma once

#include <QString>

#include <functional>

class QDialog;
class QLabel;
class QVBoxLayout;

// Adds to Layout, owned by Dialog: Hint in plain words; a problem line in red
// (named "ProblemLabel", hidden until OK finds something it cannot use; plain
// text, as it quotes what was typed); and OK and Cancel. Cancel rejects the
// dialog; OK calls Ok, which decides whether to accept. Returns the problem
// line.
QLabel* AddFilterDialogEnd(QDialog& Dialog, QVBoxLayout& Layout, const QString& Hint, std::function<void()> Ok);
