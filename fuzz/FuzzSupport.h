// What the fuzz targets share: the Qt application they run in, a loopback
// server that plays fuzz bytes to the client's real conversation, zlib
// compression of fuzz bytes, and a check that aborts (a finding) with a text.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

// Creates the QApplication (offscreen platform) once per process; safe to call
// from every LLVMFuzzerInitialize.
void StartApplication();

// A finding: prints Text and aborts, so libFuzzer saves the input.
[[noreturn]] void Fail(const char* Text);
inline void Check(bool Condition, const char* Text)
{
    if (!Condition)
        Fail(Text);
}

// Compresses Plain as one zlib stream (header included) cut into sync-flushed
// blocks of BlockSize plain bytes, as the server sends it. Never finished.
QByteArray Deflate(const QByteArray& Plain, qsizetype BlockSize);

// Sends ServerBytes to a fresh TTalkWithServer over a real loopback socket (in
// pieces of at most PieceSize bytes), then closes the connection, while the
// conversation waits with a one-shot, a standing, a cancelled and a
// callback-free request. Checks the conversation's promises: a one-shot
// callback is called exactly once, a cancelled one never, a standing one ends
// with exactly one failure call, and the conversation is closed at the end.
void TalkThroughLoopback(const QByteArray& ServerBytes, qsizetype PieceSize);

} // namespace FuzzSupport
