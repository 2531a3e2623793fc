// The display check before the toolkit starts; see Display.h.
#include "Display.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quimbalet::ui {

namespace {

// A variable that is set but empty counts as not set.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Kept at namespace scope because Qt's message handler is a plain function that takes no data of
// the caller's.
std::string startingProgram;

struct HeldMessage {
    QtMsgType type;
    QString message;
};
// The toolkit's own words while it starts: on a failure they would only bury the one line
// that says what to do, so they are printed only once the start has succeeded.
std::vector<HeldMessage> held;

// Messages that are not fatal are stored without their context, so source positions are lost when
// they are printed later. A fatal one ends the process here, and the held ones are never printed.
void OnToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        held.push_back({type, message});
        return;
    }
    const std::string problem = IsSet("DISPLAY")
                                    ? std::string("cannot connect to the display \"") + std::getenv("DISPLAY") + "\""
                                    : std::string("cannot connect to a display");
    std::fprintf(stderr, "%s\n", NoDisplayMessage(startingProgram, problem).c_str());
    std::fflush(stderr);
    // Returning from a fatal message would let Qt abort. _Exit runs no destructors or exit
    // handlers and need not flush streams, hence the fflush before it.
    std::_Exit(1);
}

}  // namespace

// Looks at the environment only. A display that is named but can't be reached passes this check
// and is caught by OnToolkitMessage.
std::optional<std::string> MissingDisplay() {
    if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return std::nullopt;
    return std::string("no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)");
}

std::string NoDisplayMessage(const std::string& program, const std::string& problem) {
    return program + ": " + problem + "; start it from a desktop session, or under a virtual display: xvfb-run -a " +
           program;
}

void ReportUnreachableDisplay(const std::string& program) {
    if (!program.empty()) {
        // Set before the handler is installed, since the handler puts this name into its message.
        startingProgram = program;
        qInstallMessageHandler(OnToolkitMessage);
        return;
    }
    // The default handler must be back before the loop: otherwise each replayed message would be
    // appended to held while held is being walked.
    qInstallMessageHandler(nullptr);
    for (const auto& message : held) {
        const QByteArray text = message.message.toLocal8Bit();
        switch (message.type) {
            case QtDebugMsg:
                // The text goes in through "%s" so that a percent sign in it isn't taken as a
                // format.
                qDebug("%s", text.constData());
                break;
            case QtInfoMsg:
                qInfo("%s", text.constData());
                break;
            case QtWarningMsg:
                qWarning("%s", text.constData());
                break;
            default:
                qCritical("%s", text.constData());
                break;
        }
    }
    held.clear();
}

}  // namespace quimbalet::ui
