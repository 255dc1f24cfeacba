#include "Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kUsage = R"(Usage: tarvik-adapter-sim [--tty PATH] [--link PATH] [--log FILE]
                          [--firmware FILE.elf] [--board uno|nano-old]
                          [--script FILE | --demo] [--control FIFO]
                          [--duration SECONDS] [--tty-defaults]

Plays the mouse adapter on a new pseudo-terminal. The first line on stdout is
"pty: /dev/pts/N"; open that device as the serial port. Each 0x73 ("s") byte
from the host is a poll and gets the next scripted reply, written at once;
any other byte is logged and not answered.

With --firmware the adapter's real firmware answers instead: it runs in
simavr at wall-clock speed behind a PS/2 device, and the script and the
control FIFO say what happens at the PS/2 socket (see "PS/2 script" below).
With --board the firmware's board is one as it is bought: its boot code
starts each time a program opens the pty, and avrdude can flash the
firmware through it (see "Boards" below).

Options:
  --tty PATH         play the adapter on this existing tty instead (the far
                     end of an emulated serial adapter, or one side of a pty
                     pair), in raw mode; the first line is then "tty: PATH",
                     and the run ends with status 1 when the tty hangs up
  --link PATH        also make PATH a symlink to the pty (an old symlink is
                     replaced, a real file is refused); removed at exit
  --log FILE         log events to FILE ("-" for stderr), one per line:
                     "<seconds since start, 6 decimals> <event>"; the first
                     line is "0.000000 start monotonic=<CLOCK_MONOTONIC secs>";
                     events: poll ("poll D0": the session's other poll
                     byte), rx XX, reply XX XX .., reply none, speed N,
                     error <message>; with --firmware also "step <PS/2 step>",
                     "packet end=<simulated seconds> dx= dy= wheel= buttons="
                     (and hwheel= for a tilt) for each mouse packet, buttons
                     4 and 5 in bits 3 and 4 (simulated time runs with the
                     wall clock from the log's start), "mouse reporting" and
                     "mouse not reporting" when the device starts or stops
                     streaming (the firmware's enable, a reset), and each
                     reply is logged once the firmware sent it
  --firmware FILE.elf
                     run this firmware (the avr preset's
                     build/avr/firmware/tarvik-adapter.elf) as the adapter, an
                     ATmega328P at 16 MHz, with a standard mouse plugged in
  --board NAME       run a bought board: an ATmega328P with the boot code of
                     NAME ("uno": optiboot, 115200 bit/s; "nano-old":
                     ATmegaBOOT, 57600 bit/s) and its fuses; the flash holds
                     nothing else unless --firmware (.elf or .hex) puts an
                     application in it; each open of the pty resets the
                     board into its boot code (log: "open", "reset pin",
                     "close"; "reset watchdog" when the boot code hands over
                     that way); bytes at another line speed than the
                     board's UART is set to arrive as that UART reads them
  --script FILE      answer polls with the steps in FILE (with --firmware or
                     --board: do the PS/2 steps in FILE)
  --demo             the pointer draws a slow circle, forever (never clicks);
                     with --firmware the mouse draws it
  --control FIFO     create FIFO; each line written to it is one more step,
                     appended to the queue (a bad line is logged and ignored)
  --duration SECONDS exit after this long (default: run until SIGTERM/SIGINT)
  --tty-defaults     leave the pty's line settings as the kernel makes them
                     (XON/XOFF flow control, echo, line editing) instead of
                     raw: a port whose defaults the host must override
  --help             show this text

Script: one step per line, "#" starts a comment.
  <reply> [*N | hold]
    *N     answer N polls with this reply (default: 1 poll)
    hold   answer every poll until a newer step is queued (from the control
           FIFO; a hold followed by more steps in the script gives way at once)
  Replies:
    m  i  k  d  n          that code byte alone
    code <byte>            any one byte, e.g. code 0xE1
    motion [dx=N] [dy=N] [wheel=N] [buttons=<byte>] [type=<byte>]
                           a 9-byte motion report; dx, dy, wheel are
                           -32768..32767 (default 0), buttons default 0 (bit 0
                           left, bit 1 right, bit 2 middle), type default m
    silence                no answer to this poll
    raw <hex> <hex> ...    exactly these bytes, e.g. raw 61 6d 03 (cut short)
  A <byte> is 0xNN, a decimal 0..255, or one non-digit character.
  When the steps run out the simulator stays silent.

Example:
  n *3
  m
  motion dx=3 dy=-2 buttons=1
  motion dx=-5 wheel=1 type=i *10
  silence hold

PS/2 script (with --firmware or --board): one step per line, "#" starts a
comment; each step happens at once, as soon as the steps before it, unless a
wait holds it back. Lines from the control FIFO queue behind the script's.
  plug mouse|wheel|explorer|tilt|trackpoint|keyboard|other|nothing
                         pull out what is plugged in and plug in a standard
                         mouse, a wheel mouse, a five-button wheel mouse (ID 4
                         after 200-200-80), one whose wheel also tilts (as the
                         last; 200-80-40 then turns the tilt on), an IBM
                         TrackPoint (a three-button mouse that answers E1 and
                         keeps its sensitivity and press-to-select), a
                         keyboard, some other device (an unknown ID) or
                         nothing; it announces itself and the firmware
                         detects it anew
  unplug                 pull the device out (plug nothing)
  move [dx=N] [dy=N] [wheel=N] [hwheel=N]
                         the mouse moves, in counts as it sends them whatever
                         its resolution (-32768..32767 each; dy > 0 is away
                         from the user, wheel > 0 toward the user, hwheel > 0
                         tilted to the left); what does not fit one PS/2
                         packet follows in the next ones
  hand [dx=N] [dy=N]     the hand moves the mouse N/8 mm (-32768..32767 each):
                         the mouse counts it at the resolution it was set to
                         (4 counts/mm from power-on and reset, up to 8), and
                         what makes no whole count yet adds to the next move
  wheel N                the wheel turns N notches
  hwheel N               the wheel tilts N notches (> 0 to the left); only a
                         tilt mouse with its tilt turned on sends it
  buttons <byte>         the three buttons held from now on (bit 0 left,
                         1 right, 2 middle)
  press BUTTON           BUTTON is left, right, middle, back or forward (the
                         last two are buttons 4 and 5, which only a mouse
                         that said 4 sends)
  release BUTTON
  click BUTTON           pressed and released at once: the host gets the press
                         and then the release
  tap                    a tap on a TrackPoint's stick: with press-to-select
                         on, a left click; otherwise nothing
  personality NAME       the device behaves as another real one (the kind
                         plugged in stays): plain (by the book), no-ack (the
                         ID without its FA), two-acks (FA FA before the ID),
                         late (queued bytes go out ahead of an FA), deaf (hears
                         nothing until it has announced itself after power-up),
                         refuses-fe, refuses-fc (the rate 80 refused with FE or
                         FC), slow-clock (10 kHz), fast-clock (16.7 kHz),
                         slow-self-test (750 ms), e1-garbage (Read Secondary
                         ID answered with bytes that name no stick's maker),
                         e1-silent (Read Secondary ID not answered at all),
                         rate-100 (takes any rate, sends at most 100 packets a
                         second)
  kvm standard|announced|silent
                         a KVM switch goes to another computer and back: the
                         mouse comes back reset and streaming three-byte
                         packets without a word, reset with AA 00, or reset
                         and silent (not reporting)
  lose N                 the firmware's next N replies to polls do not reach
                         the host, as on a line that drops them (logged as
                         "lost XX XX .." in place of "reply")
  wait MS                the steps after it come MS milliseconds later

Boards (--board): as on the real board, the boot code runs after each reset
from the reset pin, which the DTR line pulls when a program opens the port;
it waits for a programmer (avrdude -c arduino) and then starts the
application. Debian's arduino-core-avr holds both boot codes; the Uno's is
built without its start-up LED flashes, which a real Uno shows for about
0.4 s first. The pty stays until the simulator ends, so one run can be
flashed, closed, and opened again by Tarvik.

Example (--firmware):
  plug wheel
  wait 1500              # the firmware finds it
  move dx=10 dy=-200
  press left
  wait 100
  unplug                 # pulled out mid-drag

Exit status: 0 on SIGTERM/SIGINT or after --duration; 2 on bad arguments, a
bad script line or a firmware that cannot be run; 1 when the pty, the tty or
the FIFO cannot be set up, the tty hangs up, or the firmware stops.
)";

}  // namespace

int Usage(const std::string& message)
{
    std::fprintf(stderr, "tarvik-adapter-sim: %s\nTry 'tarvik-adapter-sim --help'.\n", message.c_str());
    return 2;
}

std::optional<int> ParseArgs(int argc, char** argv, Options& opts)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--demo") {
            opts.demo = true;
            continue;
        }
        if (arg == "--tty-defaults") {
            opts.ttyDefaults = true;
            continue;
        }
        std::string* target = arg == "--tty"       ? &opts.tty
                              : arg == "--link"    ? &opts.link
                              : arg == "--log"     ? &opts.log
                              : arg == "--script"  ? &opts.script
                              : arg == "--control" ? &opts.control
                              : arg == "--firmware" ? &opts.firmware
                              : arg == "--board"    ? &opts.board
                                                   : nullptr;
        if (!target && arg != "--duration")
            return Usage("unknown argument '" + arg + "'");
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
            return Usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (target) {
            *target = value;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const double seconds = std::strtod(value.c_str(), &end);
        if (errno != 0 || end == value.c_str() || *end != '\0' || !(seconds > 0) || seconds > 1e9)
            return Usage("--duration needs a positive number of seconds, got '" + value + "'");
        opts.duration = seconds;
    }
    if (opts.demo && !opts.script.empty())
        return Usage("--script and --demo exclude each other");
    if (!opts.board.empty() && !opts.tty.empty())
        return Usage("--board needs the simulator's own pty, not --tty: it resets when the pty is opened");
    return std::nullopt;
}
