// Whether the program has a display to open its window on, and the one line it prints when not.
#pragma once

#include <optional>
#include <string>

namespace quimbalet::ui {

// What keeps the window from opening, judged from the environment before the toolkit starts
// (the toolkit would abort instead): nothing when a platform is named (QT_QPA_PLATFORM) or a
// display is set (DISPLAY, WAYLAND_DISPLAY).
std::optional<std::string> MissingDisplay();

// One line: what is missing, and how to run the program without a desktop.
std::string NoDisplayMessage(const std::string& program, const std::string& problem);

// Called with the program's name before the toolkit starts: its fatal "cannot connect" report
// then becomes NoDisplayMessage and exit status 1 instead of an abort, and its other messages
// wait. Called with an empty name once it has started: they are printed, and messages go back
// to the toolkit's own handler.
void ReportUnreachableDisplay(const std::string& program);

}  // namespace quimbalet::ui
