// One of the board's verbs run for the window on a thread of its own, so
// that the window goes on answering while a board is looked at or flashed
// (a few seconds): its progress is posted to the window as it goes, its
// words kept for the window to show once it is done.
//
// The window lets go of its port first and opens it again afterwards; the
// job opens and closes it as --flash and --check do.
#pragma once

#include <windows.h>

#include <string>

// Posted while --flash writes and reads back: wParam 0 writing, 1 reading;
// lParam the pages done in its low word, the pages in all in its high word.
inline constexpr UINT kJobProgressMessage = WM_APP + 3;
// Posted once the job has ended.
inline constexpr UINT kJobDoneMessage = WM_APP + 4;

class BoardJob {
public:
    enum class Kind {
        LookForBootCode,  // whether a boot code answers on the port (STK500's get-sync at each speed)
        Flash,            // tarvik --flash PORT, with the firmware built in
        Check,            // tarvik --check PORT
    };

    // Starts the job on port ("COM5", or a device name) for window.
    BoardJob(HWND window, Kind kind, std::string port);
    // Waits for the thread to end.
    ~BoardJob();
    BoardJob(const BoardJob&) = delete;
    BoardJob& operator=(const BoardJob&) = delete;

    Kind kind() const { return kind_; }
    // Once kJobDoneMessage came (the thread has ended by then): the verb's
    // exit status (LookForBootCode: 0 when a boot code answered), and all
    // that it said, its failure's line last.
    int Status() const { return status_; }
    const std::string& Said() const { return said_; }

private:
    static unsigned __stdcall Run(void* job);
    void Work();

    HWND window_;
    Kind kind_;
    std::string port_;
    int status_ = -1;
    std::string said_;
    HANDLE thread_ = nullptr;
};
