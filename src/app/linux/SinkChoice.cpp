#include "SinkChoice.h"

SinkFactories SystemSinkFactories()
{
    SinkFactories f;
    f.uinput = [](std::string& error) { return UinputSink::Create(error); };
    f.x11 = [](bool needXTest, std::string& error) -> std::unique_ptr<XServer> {
        return XDisplay::Open(needXTest, error);
    };
    return f;
}

std::unique_ptr<PointerSink> ChoosePointerSink(const std::string& forced, Session session,
                                               const SinkFactories& factories, std::string& error)
{
    if (!forced.empty() && forced != "uinput" && forced != "xtest") {
        error = "TARVIK_SINK is \"" + forced + "\"; it must be \"uinput\" or \"xtest\"";
        return nullptr;
    }

    std::string x11Error = "not tried (TARVIK_SINK=uinput)";
    if (forced.empty() && session == Session::Wayland)
        x11Error = "not used in a Wayland session (XTest there does not move the desktop's pointer)";
    else if (forced.empty() && session == Session::Headless)
        x11Error = "not used without a window";
    else if (forced != "uinput") {
        if (auto server = factories.x11(true, x11Error))
            return std::make_unique<X11Sink>(std::move(server));
    }

    std::string uinputError = "not tried (TARVIK_SINK=xtest)";
    if (forced != "xtest") {
        if (auto mouse = factories.uinput(uinputError)) {
            std::string node = mouse->DeviceNode();
            std::string ignored;  // no X server: the position is simply not known
            auto server = session == Session::Desktop ? factories.x11(false, ignored) : nullptr;
            return std::make_unique<UinputOnX>(std::move(mouse), std::move(node), std::move(server));
        }
    }

    error = "Tarvik cannot act as the mouse on this desktop. uinput: " + uinputError + ". XTest: " + x11Error +
            ". Give this user write access to /dev/uinput, or run Tarvik in an X11 session.";
    return nullptr;
}

std::unique_ptr<PointerSink> ChoosePointerSink(const std::string& forced, bool wayland,
                                               const SinkFactories& factories, std::string& error)
{
    return ChoosePointerSink(forced, wayland ? Session::Wayland : Session::Desktop, factories, error);
}
