// The uploader on a port, for scripts/bench-upload.sh: writes (or with
// --verify only compares) an Intel hex file and says how long each part took.
//
//   tarvik-upload-tool [--verify] PORT FILE.hex
//
// Prints the result's line, then "seconds found=F written=W verified=V
// total=T": from the open to the boot code in sync and in programming mode
// (the first page begun), to the last page written, to the last page read
// back, and to the end. Exit status 0 when done, 1 on a failure, 2 on a bad
// command line or file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "HexFlash.h"
#include "app/board/upload/SerialBootLine.h"
#include "app/board/upload/Uploader.h"

int main(int argc, char** argv)
{
    const bool verify = argc == 4 && std::strcmp(argv[1], "--verify") == 0;
    if (argc != 3 && !verify) {
        std::fprintf(stderr, "usage: %s [--verify] PORT FILE.hex\n", argv[0]);
        return 2;
    }
    const HexFlash hex = ReadHexFlash(argv[argc - 1]);
    if (!hex.error.empty()) {
        std::fprintf(stderr, "%s\n", hex.error.c_str());
        return 2;
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    double found = 0, written = 0, verified = 0;
    auto line = upload::SerialBootLine::Open(argv[argc - 2]);
    if (!line) {
        std::fprintf(stderr, "%s cannot be opened\n", argv[argc - 2]);
        return 2;
    }
    upload::Uploader uploader(*line, [&](const upload::Progress& p) {
        const bool first = p.pagesDone == 0, last = p.pagesDone == p.pagesTotal;
        if (first && (p.phase == upload::Progress::Phase::Writing || verify))
            found = since();
        if (last)
            (p.phase == upload::Progress::Phase::Writing ? written : verified) = since();
    });
    const auto r = verify ? uploader.Verify(hex.Image(), hex.low) : uploader.Upload(hex.Image(), hex.low);
    line.reset();
    std::printf("%s\nseconds found=%.3f written=%.3f verified=%.3f total=%.3f\n", r.text.c_str(), found, written,
                verified, since());
    return r.Ok() ? 0 : 1;
}
