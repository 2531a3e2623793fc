// quimbalet: the program as users start it; one window, no command line.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Display.h"
#include "MainForm.h"

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "quimbalet";
    if (auto problem = quimbalet::ui::MissingDisplay()) {
        std::fprintf(stderr, "%s\n", quimbalet::ui::NoDisplayMessage(program, *problem).c_str());
        return 1;
    }
    quimbalet::ui::ReportUnreachableDisplay(program);

    // The program takes no command line: Qt sees the program's name alone.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    quimbalet::ui::ReportUnreachableDisplay({});
    application.setWindowIcon(quimbalet::ui::ProgramIcon());

    quimbalet::ui::TForm1 Form1;
    Form1.show();
    return application.exec();
}
