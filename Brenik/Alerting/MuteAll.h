// Mute all: one switch for the whole program that silences the sounds and
// the speech of every alert window, whatever each window's own settings say,
// until it is switched off. Notifications, rows and titles go on; the
// windows' settings do not change. A sound the user asks for with "Test
// sound" still plays: it is asked for by hand.
//
// The main window's "Mute all" check box on the Windows tab (and Ctrl+M from
// any of the program's windows) sets it; the main window keeps it in the
// registry file as "Main"/"MuteAll" (REG_DWORD 0/1). GUI thread only.
#pragma once

bool AllMuted();
void SetAllMuted(bool Muted);
