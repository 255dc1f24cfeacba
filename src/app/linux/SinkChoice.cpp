#include "SinkChoice.h"

SinkFactories SystemSinkFactories()
{
    SinkFactories f;
    f.uinput = [] { return UinputSink::Create(); };
    f.x11 = [](bool needXTest) -> Made<XServer> { return XDisplay::Open(needXTest); };
    return f;
}

Made<PointerSink> ChoosePointerSink(const std::string& forced, Session session, const SinkFactories& factories)
{
    if (!forced.empty() && forced != "uinput" && forced != "xtest")
        return {nullptr, "TARVIK_SINK is \"" + forced + "\"; it must be \"uinput\" or \"xtest\""};

    std::string x11Error = "not tried (TARVIK_SINK=uinput)";
    if (forced.empty() && session == Session::Wayland)
        x11Error = "not used in a Wayland session (XTest there does not move the desktop's pointer)";
    else if (forced != "uinput") {
        Made<XServer> server = factories.x11(true);
        if (server)
            return std::make_unique<X11Sink>(std::move(server.value));
        x11Error = std::move(server.error);
    }

    std::string uinputError = "not tried (TARVIK_SINK=xtest)";
    if (forced != "xtest") {
        Made<UinputSink> mouse = factories.uinput();
        if (mouse) {
            std::string node = mouse.value->DeviceNode();
            // No X server: the position is simply not known.
            std::unique_ptr<XServer> server = session == Session::Desktop ? factories.x11(false).value : nullptr;
            return std::make_unique<UinputOnX>(std::move(mouse.value), std::move(node), std::move(server));
        }
        uinputError = std::move(mouse.error);
    }

    return {nullptr, "Tarvik cannot act as the mouse on this desktop. uinput: " + uinputError + ". XTest: " +
                         x11Error + ". Give this user write access to /dev/uinput, or run Tarvik in an X11 session."};
}

Made<PointerSink> ChoosePointerSink(const std::string& forced, bool wayland, const SinkFactories& factories)
{
    return ChoosePointerSink(forced, wayland ? Session::Wayland : Session::Desktop, factories);
}
