// quimbalet-window-startup: starts the window through the program quimbalet's own start steps
// and exits at its first paint, printing the time from main() to that paint (run-benchmarks.py times the whole process).
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "MainForm.h"
#include "ProgramStart.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point mainEntered;

double MillisecondsSinceMain() {
    return std::chrono::duration<double, std::milli>(Clock::now() - mainEntered).count();
}

// Milliseconds from main() to the end of each step of the start-up.
struct Steps {
    double application = 0;  // QApplication and the program's icon
    double form = 0;         // TForm1 constructed
    double shown = 0;        // show() returned
    double paintStart = 0;   // the form's first Paint event
} steps;

// The form's Paint event comes first in the frame: its children are painted after it and the
// backing store is flushed at the end of the same repaint, so a call queued from that event runs
// once the whole first frame is done.
class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            steps.paintStart = MillisecondsSinceMain();
            QMetaObject::invokeMethod(this, [this] { Finish(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Finish() const {
        std::printf("main_to_first_paint_ms=%.3f application_ms=%.3f form_ms=%.3f shown_ms=%.3f paint_start_ms=%.3f\n",
                    MillisecondsSinceMain(), steps.application, steps.form, steps.shown, steps.paintStart);
        std::fflush(stdout);
        // The start-up is over: tearing the window and the toolkit down is not part of it, and
        // would add to the process time the runner measures.
        std::_Exit(0);
    }

    bool seen_ = false;
};

// Times the program's own start steps.
class StepTimes : public quimbalet::ui::StartObserver {
public:
    void ApplicationMade() override { steps.application = MillisecondsSinceMain(); }
    void FormMade(quimbalet::ui::TForm1& form) override {
        steps.form = MillisecondsSinceMain();
        form.installEventFilter(&firstPaint_);
        // A window that never paints would otherwise hang the benchmark run.
        QTimer::singleShot(30000, [] {
            std::fprintf(stderr, "quimbalet-window-startup: no paint within 30 s\n");
            std::_Exit(1);
        });
    }
    void FormShown(quimbalet::ui::TForm1&) override { steps.shown = MillisecondsSinceMain(); }

private:
    FirstPaint firstPaint_;
};

}  // namespace

int main(int argc, char** argv) {
    mainEntered = Clock::now();
    StepTimes times;
    return quimbalet::ui::RunProgram(argc, argv, &times);
}
