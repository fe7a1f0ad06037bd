#pragma once
// The decoder and digest of the stream being received. Only one file transfer runs
// at a time, on the run's thread.

#include "platform/Md5.h"

#include <bzlib.h>

#include <exception>

class TDownloaderThread;

struct TransferState {
    TransferState()
    {
        // Default allocators, no user data.
        strm.bzalloc = nullptr;
        strm.bzfree = nullptr;
        strm.opaque = nullptr;
    }
    ~TransferState()
    {
        if (decoderActive)
            BZ2_bzDecompressEnd(&strm);
    }
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

    bz_stream strm{};
    bool decoderActive = false;
    platform::Md5 md5;
    // An error raised inside the write callback; libcurl must never see it, so the
    // callback aborts the transfer and the caller raises it again after the perform.
    std::exception_ptr callbackError;
};

// After a perform: raises the error the write callback caught, if any.
void RethrowCallbackError(TDownloaderThread& run);
// Closes the destination file left open by a failed transfer, if any.
void CloseTransferFile(TDownloaderThread& run);
