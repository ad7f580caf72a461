// The server's raw stream, as it arrives: arbitrary bytes in front of the
// client's decompressor, frame cutting, dispatch and close path. The first
// byte picks the size of the pieces the bytes arrive in.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const qsizetype piece = 1 + Data[0] * 16;
    FuzzSupport::TalkThroughLoopback(QByteArray(reinterpret_cast<const char*>(Data + 1), qsizetype(Size - 1)), piece);
    return 0;
}
