// The wire's headers as the firmware's compiler builds them (avr-g++ 5.4: the
// avr preset's C++14, the Arduino IDE's C++11): every inline function of
// theirs compiled.
#include "Framer.h"
#include "Wire.h"

uint8_t Framed(const uint8_t* bytes, uint8_t n, uint8_t request, uint8_t features)
{
    wire::Framer framer(request, features);
    for (uint8_t i = 0; i < n && framer.Feed(bytes[i]) == wire::Framing::More; ++i) {
    }
    wire::Report r = wire::DecodeExtendedReport(bytes);
    uint8_t out[wire::kExtendedReportSize];
    wire::EncodeExtendedReport(r, out);
    return static_cast<uint8_t>(framer.Remaining() + framer.Length() + static_cast<uint8_t>(framer.Kind()) +
                                wire::FrameCheck(n, bytes) + out[0]);
}
