// The program's start; see ProgramStart.h.
#include "ProgramStart.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <string>

#include "Display.h"
#include "MainForm.h"

namespace quimbalet::ui {

int RunProgram(int argc, char** argv, StartObserver* observer) {
    StartObserver none;
    StartObserver& watch = observer ? *observer : none;

    // A closed standard error must not end the program: a run says on it what it keeps of a
    // killed run, and a failed write of a note is no failure of the run.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string program = argc > 0 ? argv[0] : "quimbalet";
    if (auto problem = MissingDisplay()) {
        std::fprintf(stderr, "%s\n", NoDisplayMessage(program, *problem).c_str());
        return 1;
    }
    ReportUnreachableDisplay(program);

    // The program takes no command line: Qt sees the program's name alone.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    ReportUnreachableDisplay({});
    application.setWindowIcon(ProgramIcon());
    watch.ApplicationMade();

    TForm1 Form1;
    watch.FormMade(Form1);
    Form1.show();
    watch.FormShown(Form1);
    return application.exec();
}

}  // namespace quimbalet::ui
