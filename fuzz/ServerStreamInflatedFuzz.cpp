// The server's stream after decompression: the fuzz bytes are compressed into
// a valid zlib stream (header and sync-flushed blocks) before they reach the
// client, so the fuzzer works on frame cutting and dispatch rather than on
// zlib's error path. The first byte picks the block size, which moves the
// points where frames are cut across arrivals.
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
    const qsizetype block = 1 + Data[0] % 64;
    const QByteArray plain(reinterpret_cast<const char*>(Data + 1), qsizetype(Size - 1));
    FuzzSupport::TalkThroughLoopback(FuzzSupport::Deflate(plain, block), 4096);
    return 0;
}
