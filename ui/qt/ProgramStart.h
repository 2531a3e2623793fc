// The program's start, step by step: the program quimbalet runs it as it is, and the start-up
// benchmark runs the same steps, watching each.
#pragma once

namespace quimbalet::ui {

class TForm1;

// Told of each step of the start as it ends (all on the user-interface thread).
class StartObserver {
public:
    virtual ~StartObserver() = default;
    virtual void ApplicationMade() {}
    virtual void FormMade(TForm1& /*form*/) {}
    virtual void FormShown(TForm1& /*form*/) {}
};

// Checks for a display (without one, says in one line how to run the program and returns 1),
// makes the application with the program's name alone (it takes no command line), makes and
// shows Form1, and runs the message loop until the window is closed; returns the exit status.
int RunProgram(int argc, char** argv, StartObserver* observer = nullptr);

}  // namespace quimbalet::ui
