// The main window on Linux and other Qt 6 desktops: TForm1, the Qt view of the window logic.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ConvertPages.h"
#include "MainWindowLogic.h"
#include "MainWindowView.h"

class QFileDialog;
class QLabel;
class QPushButton;

namespace quimbalet::ui {

// Installed Japanese Gothic faces that stand in for the window's face where it is missing,
// proportional ones first.
QStringList JapaneseGothicFaces();

// The window's face, 12 pixels high, with the stand-ins registered.
QFont WindowFont();

// The program's icon, in every size it is drawn at.
QIcon ProgramIcon();

// A QDialog, because only a dialog gives push buttons the default-button behaviour of the
// platform (Enter presses Browse); it is shown as an ordinary top-level window.
class TForm1 : public QDialog, public MainWindowView {
    Q_OBJECT

public:
    // `convert` runs one conversion (by default into pages.wbx beside the executable);
    // `applicationTitle` is the error box's caption.
    explicit TForm1(ConvertFunction convert = &quimbalet::ConvertPages,
                    std::string applicationTitle = DefaultApplicationTitle(), QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button1 = nullptr;  // Convert
    QPushButton* Button2 = nullptr;  // Browse
    QFileDialog* dlgOpen = nullptr;  // made at the first Browse

    const MainWindowLogic& Logic() const { return logic_; }

    void EnableConvert(bool enabled) override;
    void EnableWindow(bool enabled) override;
    std::optional<std::filesystem::path> AskForPageDataFile(const std::filesystem::path& lastChoice) override;
    void ShowBox(std::string_view text, std::string_view caption, BoxIcon icon) override;

    static std::string DefaultApplicationTitle();

public slots:
    void Button1Click();
    void Button2Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void CreateOpenDialog();

    MainWindowLogic logic_;
    QPointer<QWidget> focusBeforeRun_;
};

}  // namespace quimbalet::ui
